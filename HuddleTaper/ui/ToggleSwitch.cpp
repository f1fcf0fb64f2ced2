/*
 * Paints a checkable button as a switch and leaves pressing, toggling and the keyboard to
 * QAbstractButton. paintEvent reads the checked, enabled, pressed and focus state afresh on each
 * repaint, so nothing is stored here that could fall out of step.
 */
#include "ToggleSwitch.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    setText(accessibleName);
    setAccessibleName(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const {
    // With the fixed size policy a layout keeps to this size; the track is then 38 × 20, its
    // radius 10 and the knob 16 wide.
    return {40, 22};
}

bool ToggleSwitch::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;

    QColor trackColor =
        isChecked() ? palette().color(QPalette::Highlight) : palette().color(QPalette::WindowText);
    if (!isChecked())
        trackColor.setAlphaF(0.22);
    // Multiplied rather than set, so a disabled switch stays readable as on or off: off fades from
    // 0.22 to about 0.1, on to 0.45.
    if (!isEnabled())
        trackColor.setAlphaF(trackColor.alphaF() * 0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor);
    p.drawRoundedRect(track, radius, radius);

    const qreal inset = 2;
    const qreal knobSide = track.height() - 2 * inset;
    // At 40 × 22 the knob's left edge is at 3 when off and at 21 when on.
    const qreal x = isChecked() ? track.right() - inset - knobSide : track.left() + inset;
    const QRectF knob(x, track.top() + inset, knobSide, knobSide);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawEllipse(knob.translated(0, 0.6));
    p.setBrush(isDown() ? QColor(236, 236, 236) : QColor(Qt::white));
    p.drawEllipse(knob);

    if (hasFocus()) {
        QPen focus(palette().color(QPalette::Highlight), 1.5);
        p.setPen(focus);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), radius, radius);
    }
}
