/*
 * Shortens the combo box's label to the width of its edit field, for drawing only. Painting and
 * the tool tip check both go through displayedText(), so the tip appears exactly when the drawn
 * text differs from the real one; currentText() and the items are never altered.
 */
#include "ui/ElidingComboBox.h"

#include "base/OutsideText.h"

#include <QHelpEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>

ElidingComboBox::ElidingComboBox(QWidget* parent) : QComboBox(parent) {}

bool ElidingComboBox::event(QEvent* event) {
    // When the text fits, the event goes to the base class, so an ordinary tool tip still works.
    if (event->type() == QEvent::ToolTip && displayedText() != currentText()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                           OutsideText::toolTip(currentText()), this);
        return true;
    }
    return QComboBox::event(event);
}

QString ElidingComboBox::displayedText() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Asks the style for the text area, since frame and arrow widths differ between styles.
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    return fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width());
}

void ElidingComboBox::paintEvent(QPaintEvent*) {
    // QComboBox::paintEvent with the label elided; the styles only clip it.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // Replaced only after the frame is drawn, and only in this local option.
    option.currentText = displayedText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
