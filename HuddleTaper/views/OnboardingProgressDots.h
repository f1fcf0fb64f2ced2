#pragma once

#include <QColor>
#include <QWidget>

// A row of 8 × 8 dots, 8 apart: dot i is filled with the accent colour once the flow has reached
// step i, else grey at 30 % opacity. Main thread.
class OnboardingProgressDots : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDotSidePx = 8;
    static constexpr int kSpacingPx = 8;

    explicit OnboardingProgressDots(QWidget* parent = nullptr);

    void setState(int dotCount, int currentStep);
    int dotCount() const { return m_dotCount; }
    int filledCount() const;
    // The colour dot i is painted in.
    QColor dotColor(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_dotCount = 0;
    int m_currentStep = 0;
};
