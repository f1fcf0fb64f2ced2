/*
 * Turns mostly vertical wheel movement into horizontal scrolling by passing the base class a copy
 * of the event with its axes swapped.
 */
#include "ui/HorizontalScrollArea.h"

#include <QWheelEvent>

HorizontalScrollArea::HorizontalScrollArea(QWidget* parent) : QScrollArea(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void HorizontalScrollArea::wheelEvent(QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    // Movement that is already sideways, or equal on both axes, passes unchanged. A plain wheel
    // step of (0, 120) goes on and becomes (120, 0).
    if (qAbs(angle.y()) <= qAbs(angle.x())) {
        QScrollArea::wheelEvent(event);
        return;
    }
    QWheelEvent sideways(event->position(), event->globalPosition(),
                         event->pixelDelta().transposed(), angle.transposed(), event->buttons(),
                         event->modifiers(), event->phase(), event->inverted(), event->source(),
                         event->pointingDevice());
    QScrollArea::wheelEvent(&sideways);
    // The base class judged the copy, so its verdict is carried back; an ignored event can then
    // still reach the parent widget.
    event->setAccepted(sideways.isAccepted());
}
