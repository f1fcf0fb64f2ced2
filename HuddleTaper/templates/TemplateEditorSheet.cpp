/*
 * Lays out the template editor and hands the result to its owner through two callbacks, without
 * touching any store itself. Text comes in through setName and setContent; content() gives back
 * the loaded string as long as the editor still shows it, and otherwise the edited text with the
 * loaded style of line break. Saving leaves the dialog open, and rejecting it runs the cancel
 * action, so an owner that closes it with reject() after a save triggers that action too.
 */
#include "TemplateEditorSheet.h"

#include "TemplateManager.h"
#include "ui/HorizontalScrollArea.h"
#include "ui/Style.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>

#include <QVBoxLayout>
#include <algorithm>

TemplateEditorSheet::TemplateEditorSheet(const QString& title, SaveAction onSave,
                                         CancelAction onCancel, QWidget* parent)
    : QDialog(parent), m_onSave(std::move(onSave)), m_onCancel(std::move(onCancel)) {
    setWindowTitle(title);
    setModal(true);
    setFixedSize(500, 450);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("titleLabel"));
    heading->setFont(Style::headline());
    stack->addWidget(heading, 0, Qt::AlignHCenter);

    m_nameField = new QLineEdit(this);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    m_nameField->setPlaceholderText(
        QCoreApplication::translate("TemplateEditorSheet", "Template Name"));
    stack->addWidget(m_nameField);

    auto* placeholders = new QVBoxLayout;
    placeholders->setSpacing(4);
    placeholders->addWidget(
        Style::label(QCoreApplication::translate("TemplateEditorSheet", "Placeholders"),
                     Style::caption(), Style::secondary(this), this));
    placeholders->addWidget(makePlaceholderRow());
    stack->addLayout(placeholders);

    m_contentEditor = new QPlainTextEdit(this);
    m_contentEditor->setObjectName(QStringLiteral("contentEditor"));
    m_contentEditor->setFont(Style::monospaced(Style::body()));
    m_contentEditor->setMinimumHeight(200);
    m_contentEditor->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 4px; }")
            .arg(Style::css(Style::secondary(this), 0.3)));
    // The only stretching item in the column, so the editor takes the height the other rows leave
    // over.
    stack->addWidget(m_contentEditor, 1);

    auto* buttons = new QHBoxLayout;
    auto* cancel =
        new QPushButton(QCoreApplication::translate("TemplateEditorSheet", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Without this, Return would press Cancel while it has the focus, instead of Save.
    cancel->setAutoDefault(false);
    m_saveButton =
        new QPushButton(QCoreApplication::translate("TemplateEditorSheet", "Save"), this);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setDefault(true);
    // The name starts empty and textChanged fires only on a change, so the first state has to be
    // set by hand.
    m_saveButton->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_saveButton);
    stack->addLayout(buttons);

    // Escape and the window's close button reject the dialog; both mean Cancel.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Calling an empty std::function throws, hence the test; without a cancel action the dialog
    // just closes.
    connect(this, &QDialog::rejected, this, [this] {
        if (m_onCancel)
            m_onCancel();
    });
    connect(m_saveButton, &QPushButton::clicked, this, &TemplateEditorSheet::save);
    // No trimming: a name of one space is a name.
    connect(m_nameField, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_saveButton->setEnabled(!text.isEmpty()); });

    m_nameField->setFocus();
}

// Builds the chips as one row that scrolls sideways with no visible bar. Qt parents own it all:
// the chips belong to their container, the container to the scroll area and that to this sheet.
QWidget* TemplateEditorSheet::makePlaceholderRow() {
    auto* scroll = new HorizontalScrollArea(this);
    scroll->setObjectName(QStringLiteral("placeholderRow"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);

    auto* chips = new QWidget(scroll);
    auto* row = new QHBoxLayout(chips);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QFont font = Style::caption();
    // Half of the chip's height, which is the text plus 3 px of padding above and below. A font
    // height of 15 gives (15 + 6) / 2 = 10 in whole numbers, so the ends come out round.
    const int radius = (QFontMetrics(font).height() + 6) / 2;
    const QString style =
        QStringLiteral("QPushButton { border: none; border-radius: %1px; padding: 3px 6px; "
                       "background-color: %2; }")
            .arg(radius)
            .arg(Style::css(Style::secondary(this), 0.2));
    for (const TemplateManager::PlaceholderSuggestion& s :
         TemplateManager::placeholderSuggestions()) {
        auto* chip = new QPushButton(s.placeholder, chips);
        chip->setObjectName(QStringLiteral("placeholderChip"));
        chip->setFlat(true);
        // Keeps a focused chip from taking Return away from Save.
        chip->setAutoDefault(false);
        chip->setFont(font);
        chip->setStyleSheet(style);
        chip->setToolTip(s.description);
        connect(chip, &QPushButton::clicked, this,
                [this, p = s.placeholder] { insertPlaceholder(p); });
        row->addWidget(chip);
    }
    row->addStretch(1);
    scroll->setWidget(chips);
    scroll->setFixedHeight(chips->sizeHint().height());
    return scroll;
}

QString TemplateEditorSheet::name() const {
    return m_nameField->text();
}

// Compares the texts instead of asking whether anything was typed, so adding a character and
// deleting it again still returns the loaded string unchanged, with its original line breaks and
// mixture of styles.
QString TemplateEditorSheet::content() const {
    if (m_contentEditor->document()->toRawText() == m_loadedRawText)
        return m_loadedContent;
    return editedContent();
}

QString TemplateEditorSheet::editedContent() const {
    // Raw text keeps no-break spaces and U+2028; each paragraph separator is a line break the
    // user sees, written back in the loaded text's most common style.
    QString text = m_contentEditor->document()->toRawText();
    // After a load with CR LF, two edited lines a and b come out as "a\r\nb". Once edited, a text
    // that mixed CR LF and LF gets one style throughout.
    text.replace(QChar::ParagraphSeparator, m_lineBreak);
    return text;
}

void TemplateEditorSheet::setName(const QString& name) {
    // When the text differs this fires textChanged, which brings the Save button's state up to
    // date.
    m_nameField->setText(name);
}

namespace {
// The line break the text uses most: CR LF, CR, LF or U+2029; LF when it has none.
QString dominantLineBreak(const QString& text) {
    int crlf = 0, cr = 0, lf = 0, paragraph = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r') {
            if (i + 1 < text.size() && text.at(i + 1) == u'\n') {
                ++crlf;
                // Steps over the LF of the pair, which would otherwise be counted again as a lone
                // LF.
                ++i;
            } else {
                ++cr;
            }
        } else if (c == u'\n') {
            ++lf;
        } else if (c == QChar::ParagraphSeparator) {
            ++paragraph;
        }
    }
    // The order of the tests below settles ties: LF, then CR LF, then CR. One CR LF and one LF
    // give "\n"; two CR LF and one LF give "\r\n".
    const int most = std::max({crlf, cr, lf, paragraph});
    if (most == 0 || most == lf)
        return QStringLiteral("\n");
    if (most == crlf)
        return QStringLiteral("\r\n");
    if (most == cr)
        return QStringLiteral("\r");
    return QString(QChar::ParagraphSeparator);
}
} // namespace

// The raw text is read back after setPlainText because content() compares against the editor's own
// version of the text. Taken earlier, it would be that of the previous text, and untouched content
// would count as edited.
void TemplateEditorSheet::setContent(const QString& content) {
    m_contentEditor->setPlainText(content);
    m_loadedContent = content;
    m_loadedRawText = m_contentEditor->document()->toRawText();
    m_lineBreak = dominantLineBreak(content);
}

void TemplateEditorSheet::insertPlaceholder(const QString& placeholder) {
    // A cursor of our own, so the user's cursor and selection stay where they were.
    QTextCursor end(m_contentEditor->document());
    end.movePosition(QTextCursor::End);
    // Inserting through a cursor keeps the undo history, which setPlainText would clear, so a
    // chip's text can be undone.
    end.insertText(placeholder);
}

void TemplateEditorSheet::save() {
    // Repeats the button's rule, so the save action does not receive an empty name, and skips a
    // missing action.
    if (name().isEmpty() || !m_onSave)
        return;
    m_onSave(name(), content());
}
