/*
 * Builds one row of the templates list and reports its clicks through callbacks, without touching
 * any template data. The constructor lays out the select button, the name with its badges and the
 * icon buttons, and gives each button its own copy of its callback. After that only the selection
 * changes: setSelected stores the flag, swaps the select icon and repaints, and paintEvent reads
 * the same flag to tint the background. The name and badges are fixed once built, so showing a
 * changed template takes a new row.
 */
#include "TemplateRowView.h"
#include "base/OutsideText.h"

#include "ui/Style.h"
#include "ui/Symbols.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kIconSide = 16;

// Runs an action held by value, so a row rebuilt from inside the action stays safe.
void run(const std::function<void()>& action) {
    // Calling an empty std::function throws, so a callback that was left unset makes its button do
    // nothing instead.
    if (action)
        action();
}
} // namespace

// Takes the template and callbacks by value and moves them in, so the row keeps its own copies and
// depends on nothing of the caller's. Layout order is select button, texts, stretch, icon buttons.
TemplateRowView::TemplateRowView(MeetingTemplate t, bool isSelected, Actions actions,
                                 QWidget* parent)
    : QWidget(parent), m_template(std::move(t)), m_isSelected(isSelected),
      m_actions(std::move(actions)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);

    m_selectButton = new QToolButton(this);
    m_selectButton->setObjectName(QStringLiteral("selectButton"));
    m_selectButton->setAutoRaise(true);
    m_selectButton->setIconSize(QSize(kIconSide, kIconSide));
    m_selectButton->setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
    connect(m_selectButton, &QToolButton::clicked, this,
            [action = m_actions.onSelect] { run(action); });
    row->addWidget(m_selectButton, 0, Qt::AlignVCenter);
    // Needs m_selectButton to exist already, and reads m_isSelected as set in the initializer
    // list, so the first icon is right without a call to setSelected, which would return early on
    // an equal value.
    updateSelectIcon();

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(4);
    // Imported templates name themselves.
    auto* name = new QLabel(OutsideText::name(m_template.name), this);
    name->setObjectName(QStringLiteral("nameLabel"));
    // A QLabel guesses the format by default and would render a name that looks like HTML as rich
    // text; plain text shows it literally.
    name->setTextFormat(Qt::PlainText);
    name->setFont(Style::withWeight(Style::subheadline(), QFont::Medium));
    nameLine->addWidget(name);
    if (m_template.isDefault) {
        auto* badge = new QLabel(QCoreApplication::translate("TemplateRowView", "Default"), this);
        badge->setObjectName(QStringLiteral("defaultBadge"));
        badge->setFont(Style::caption2());
        // Half the badge's height, which is the text plus 1px padding above and below, gives fully
        // rounded ends. A font height of 14 gives (14 + 2) / 2 = 8, and 15 also gives 8 by integer
        // division.
        const int radius = (badge->fontMetrics().height() + 2) / 2;
        badge->setStyleSheet(QStringLiteral("QLabel { color: white; background-color: %1; "
                                            "border-radius: %2px; padding: 1px 4px; }")
                                 .arg(Style::css(Style::blue()))
                                 .arg(radius));
        // As tall as its text, not stretched to the row like a button.
        badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        nameLine->addWidget(badge, 0, Qt::AlignVCenter);
    }
    if (m_template.isBuiltIn) {
        auto* builtIn = Style::label(QCoreApplication::translate("TemplateRowView", "Built-in"),
                                     Style::caption2(), Style::secondary(this), this);
        builtIn->setObjectName(QStringLiteral("builtInLabel"));
        nameLine->addWidget(builtIn);
    }
    texts->addLayout(nameLine);
    row->addLayout(texts);
    // Takes up the spare width, which keeps the name at the left and the icon buttons at the right
    // edge.
    row->addStretch(1);

    // Must be created before the first addIconButton call, which uses it as the parent of each
    // button.
    m_buttons = new QWidget(this);
    auto* buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(4);
    const QColor plain = palette().color(QPalette::ButtonText);
    buttons->addWidget(addIconButton(QStringLiteral("previewButton"), QStringLiteral("eye"),
                                     QCoreApplication::translate("TemplateRowView", "Preview"),
                                     plain, m_actions.onPreview));
    // For a built-in template these three buttons are never created, so its edit, export and
    // delete callbacks are not connected to anything.
    if (!m_template.isBuiltIn) {
        buttons->addWidget(addIconButton(QStringLiteral("editButton"), QStringLiteral("pencil"),
                                         QCoreApplication::translate("TemplateRowView", "Edit"),
                                         plain, m_actions.onEdit));
        buttons->addWidget(addIconButton(
            QStringLiteral("exportButton"), QStringLiteral("square.and.arrow.up"),
            QCoreApplication::translate("TemplateRowView", "Export"), plain, m_actions.onExport));
        buttons->addWidget(addIconButton(QStringLiteral("deleteButton"), QStringLiteral("trash"),
                                         QCoreApplication::translate("TemplateRowView", "Delete"),
                                         Style::red(), m_actions.onDelete));
    }
    row->addWidget(m_buttons, 0, Qt::AlignVCenter);
}

// Creates the button but leaves placing it to the caller, which adds it to the layout of
// m_buttons. The callback is captured by copy, so the reference passed in need not outlive the
// call.
QToolButton* TemplateRowView::addIconButton(const QString& objectName, const QString& symbol,
                                            const QString& toolTip, const QColor& color,
                                            const std::function<void()>& action) {
    auto* button = new QToolButton(m_buttons);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon(symbol, color));
    button->setIconSize(QSize(kIconSide, kIconSide));
    button->setToolTip(toolTip);
    // The button has an icon and no text, so the tool tip also serves as the name that assistive
    // tools read out.
    button->setAccessibleName(toolTip);
    connect(button, &QToolButton::clicked, this, [action] { run(action); });
    return button;
}

void TemplateRowView::setSelected(bool selected) {
    // The page calls this on all its rows at each selection change; returning here means only rows
    // whose state really changed are repainted.
    if (m_isSelected == selected)
        return;
    m_isSelected = selected;
    updateSelectIcon();
    // Setting the icon repaints just the button; the tinted background belongs to the row itself
    // and needs its own repaint.
    update();
}

// The icon is made with a fixed colour at the time of the call, so this must run again whenever
// the flag or the palette changes.
void TemplateRowView::updateSelectIcon() {
    if (m_isSelected)
        m_selectButton->setIcon(
            Symbols::icon(QStringLiteral("checkmark.circle.fill"), Style::blue()));
    else
        m_selectButton->setIcon(Symbols::icon(QStringLiteral("circle"), Style::secondary(this)));
}

void TemplateRowView::paintEvent(QPaintEvent*) {
    if (!m_isSelected)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = Style::accent(this);
    // One tenth opacity keeps the name and icons readable on top of the highlight colour.
    fill.setAlphaF(0.1f);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(shape, fill);
}

void TemplateRowView::changeEvent(QEvent* event) {
    // The unselected icon takes its colour from this widget's palette, so a switch between light
    // and dark would otherwise leave it in the old colour.
    if (event->type() == QEvent::PaletteChange)
        updateSelectIcon();
    QWidget::changeEvent(event);
}
