/*
 * Paints a row of progress dots: setState stores count and step and schedules the repaint, where
 * dotColor picks each dot's fill.
 */
#include "OnboardingProgressDots.h"

#include "ui/Style.h"

#include <QPainter>

#include <algorithm>

OnboardingProgressDots::OnboardingProgressDots(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void OnboardingProgressDots::setState(int dotCount, int currentStep) {
    dotCount = std::max(0, dotCount);
    if (dotCount == m_dotCount && currentStep == m_currentStep)
        return;
    const bool sizeChanged = dotCount != m_dotCount;
    m_dotCount = dotCount;
    m_currentStep = currentStep;
    // The fixed size policy holds the widget to sizeHint, so a new count needs a new layout; a
    // step change only repaints.
    if (sizeChanged)
        updateGeometry();
    update();
}

int OnboardingProgressDots::filledCount() const {
    // Steps count from zero: step 2 of 5 fills 3 dots, step -1 none, and step 9 is capped at 5.
    return std::clamp(m_currentStep + 1, 0, m_dotCount);
}

QColor OnboardingProgressDots::dotColor(int index) const {
    if (m_currentStep >= index)
        return Style::accent();
    QColor grey(Qt::gray);
    grey.setAlphaF(0.3);
    return grey;
}

QSize OnboardingProgressDots::sizeHint() const {
    // Gaps lie only between dots; without the zero case, no dots would still subtract one gap.
    const int width = m_dotCount > 0 ? m_dotCount * kDotSidePx + (m_dotCount - 1) * kSpacingPx : 0;
    return QSize(width, kDotSidePx);
}

void OnboardingProgressDots::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < m_dotCount; ++i) {
        painter.setBrush(dotColor(i));
        painter.drawEllipse(QRectF(i * (kDotSidePx + kSpacingPx), 0, kDotSidePx, kDotSidePx));
    }
}
