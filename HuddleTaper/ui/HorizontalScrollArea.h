#pragma once

#include <QScrollArea>

// A scroll area for one row of content: a vertical mouse wheel scrolls it sideways, since a
// plain wheel has no horizontal direction. Main thread.
class HorizontalScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit HorizontalScrollArea(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};
