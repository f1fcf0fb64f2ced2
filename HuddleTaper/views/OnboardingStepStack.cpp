/*
 * Pages are plain child widgets laid over one another, and m_current names the one on display.
 * setCurrentPage either swaps pages at once or starts a pair of position animations, whose end
 * runs finishTransition to hide the old page and settle the new one. A new page change or a resize
 * also runs finishTransition first, so two slides don't overlap.
 */
#include "OnboardingStepStack.h"

#include <QEasingCurve>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QResizeEvent>

namespace {
// The usual ease-in-out timing curve, control points (0.42, 0) and (0.58, 1).
QEasingCurve easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}
} // namespace

OnboardingStepStack::OnboardingStepStack(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void OnboardingStepStack::addPage(QWidget* page) {
    page->setParent(this);
    page->setGeometry(rect());
    page->hide();
}

bool OnboardingStepStack::isAnimating() const {
    return m_transition != nullptr;
}

void OnboardingStepStack::setCurrentPage(QWidget* page, bool forwards, bool animated) {
    // This comes before the equality test, so asking for the page already current still ends a
    // running slide at once.
    if (m_transition)
        finishTransition();
    if (page == m_current)
        return;
    QWidget* previous = m_current;
    m_current = page;
    if (!page) {
        if (previous)
            previous->hide();
        return;
    }
    // A slide needs an old page to push out and a real width to travel.
    const bool slide = animated && previous && isVisible() && width() > 0;
    if (!slide) {
        if (previous)
            previous->hide();
        page->setGeometry(rect());
        page->show();
        return;
    }

    // With a width of 480, going forwards starts the new page at x = 480 and sends the old one to
    // -480; going back mirrors both.
    const int offset = forwards ? width() : -width();
    page->setGeometry(rect().translated(offset, 0));
    page->show();
    page->raise();
    m_leaving = previous;

    auto* group = new QParallelAnimationGroup(this);
    auto* enter = new QPropertyAnimation(page, "pos", group);
    enter->setStartValue(QPoint(offset, 0));
    enter->setEndValue(QPoint(0, 0));
    auto* leave = new QPropertyAnimation(previous, "pos", group);
    leave->setStartValue(QPoint(0, 0));
    leave->setEndValue(QPoint(-offset, 0));
    for (QPropertyAnimation* animation : {enter, leave}) {
        animation->setDuration(int(kTransitionDuration.count()));
        animation->setEasingCurve(easeInOut());
    }
    group->addAnimation(enter);
    group->addAnimation(leave);
    QPointer<OnboardingStepStack> weak(this);
    connect(group, &QAbstractAnimation::finished, this, [weak] {
        if (weak)
            weak->finishTransition();
    });
    m_transition = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void OnboardingStepStack::finishTransition() {
    // The member is cleared and the signal disconnected before stop(), so stopping can't lead back
    // into this function.
    QParallelAnimationGroup* group = m_transition;
    m_transition = nullptr;
    if (group) {
        group->disconnect(this);
        group->stop(); // deletes it
    }
    if (m_leaving && m_leaving != m_current)
        m_leaving->hide();
    m_leaving = nullptr;
    if (m_current)
        m_current->setGeometry(rect());
}

QSize OnboardingStepStack::sizeHint() const {
    QSize size(0, 0);
    // Hidden pages count too, so the hint stays the same whichever step is showing.
    for (const QObject* child : children())
        if (auto* page = qobject_cast<const QWidget*>(child))
            size = size.expandedTo(page->sizeHint());
    return size;
}

QSize OnboardingStepStack::minimumSizeHint() const {
    QSize size(0, 0);
    for (const QObject* child : children())
        if (auto* page = qobject_cast<const QWidget*>(child))
            size = size.expandedTo(page->minimumSizeHint());
    return size;
}

void OnboardingStepStack::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The running animations hold end points worked out from the old width, so the slide is ended
    // rather than carried on.
    if (m_transition)
        finishTransition();
    if (m_current)
        m_current->setGeometry(rect());
}
