#pragma once

#include <QAbstractButton>

// An on/off switch: a rounded track with a sliding knob. Its text is not drawn (the row beside
// it shows the label) but names it for accessibility. Main thread.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(const QString& accessibleName, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};
