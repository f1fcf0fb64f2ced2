#pragma once

#include <QComboBox>

// A combo box that ends a current text too long for its field with "…" instead of cutting it;
// the whole text is then its tool tip. Main thread.
class ElidingComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ElidingComboBox(QWidget* parent = nullptr);

    // The current text as drawn at the field's width.
    QString displayedText() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
