#pragma once

#include <QWidget>

// A 1 px line round the edge of its parent, drawn above the parent's content in the palette's
// mid colour: a frameless window has no edge of its own, and without one the popover melts into
// a window of the same colour behind it. Clicks go through it. Main thread.
class PopoverFrame : public QWidget {
    Q_OBJECT
public:
    explicit PopoverFrame(QWidget* parent);

    QColor color() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
