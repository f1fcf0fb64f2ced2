/*
 * Draws a thin outline over its parent and follows it through an event filter, since no layout
 * manages this widget. Resizes update the geometry; new children and shows put it back on top.
 */
#include "shell/PopoverFrame.h"

#include <QEvent>
#include <QPainter>

PopoverFrame::PopoverFrame(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(parent->rect());
    parent->installEventFilter(this);
    raise();
}

QColor PopoverFrame::color() const {
    return palette().color(QPalette::Mid);
}

bool PopoverFrame::eventFilter(QObject* watched, QEvent* event) {
    // Stays the parent's size and above whatever content it is given.
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        else if (event->type() == QEvent::ChildAdded || event->type() == QEvent::Show)
            raise();
    }
    return QWidget::eventFilter(watched, event);
}

void PopoverFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(color(), 1));
    painter.setBrush(Qt::NoBrush);
    // Moving in by half a pixel centres the pen on the outermost pixels: at a width of 100 the
    // line runs from 0.5 to 99.5.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
