/*
 * Builds the preview dialog in its constructor and keeps the text in a member as well as in the
 * text widget. Copy takes the member, so the pasteboard gets the string that was passed in,
 * whatever the widget does to line breaks or special spaces. The pasteboard is shared with the
 * caller and may be null, in which case Copy does nothing.
 */
#include "PreviewSheet.h"

#include "platform/Pasteboard.h"
#include "ui/Style.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

PreviewSheet::PreviewSheet(QString content, std::shared_ptr<Pasteboard> pasteboard, QWidget* parent)
    : QDialog(parent), m_content(std::move(content)), m_pasteboard(std::move(pasteboard)) {
    setWindowTitle(QCoreApplication::translate("PreviewSheet", "Template Preview"));
    setModal(true);
    setFixedSize(500, 450);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);

    auto* heading =
        new QLabel(QCoreApplication::translate("PreviewSheet", "Template Preview"), this);
    heading->setFont(Style::headline());
    stack->addWidget(heading, 0, Qt::AlignHCenter);

    // Plain text on purpose: the Markdown is shown as the note will hold it.
    auto* text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("previewText"));
    text->setReadOnly(true);
    // Must follow setReadOnly, which resets these flags to selection by mouse alone; in the other
    // order keyboard selection would be lost.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFont(Style::monospaced(Style::body()));
    // A scroll area takes all the height it may: here its 300-point limit.
    text->setFixedHeight(300);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 4px; }")
            .arg(Style::css(Style::secondary(this), 0.3)));
    text->setPlainText(m_content);
    stack->addWidget(text);
    stack->addStretch(1);

    auto* buttons = new QHBoxLayout;
    auto* copy = new QPushButton(QCoreApplication::translate("PreviewSheet", "Copy"), this);
    copy->setObjectName(QStringLiteral("copyButton"));
    // Push buttons in a dialog are auto-default, so with the focus on Copy, Return would press it
    // instead of Done.
    copy->setAutoDefault(false);
    auto* done = new QPushButton(QCoreApplication::translate("PreviewSheet", "Done"), this);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setDefault(true);
    buttons->addWidget(copy);
    buttons->addStretch(1);
    buttons->addWidget(done);
    stack->addLayout(buttons);

    connect(copy, &QPushButton::clicked, this, &PreviewSheet::copyToPasteboard);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
}

void PreviewSheet::copyToPasteboard() {
    if (!m_pasteboard)
        return;
    // The old contents go first, then the text is written as UTF-8, the encoding toStdString
    // yields.
    m_pasteboard->clearContents();
    m_pasteboard->setString(m_content.toStdString());
}
