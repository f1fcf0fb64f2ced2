#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>

class QParallelAnimationGroup;

// Holds the step views and shows one at a time. A change while on screen slides the new step in
// over 0.3 s on an ease-in-out curve (from the right going forwards, from the left going back);
// off screen, or when not animated, it switches at once. Main thread.
class OnboardingStepStack : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTransitionDuration{300};

    explicit OnboardingStepStack(QWidget* parent = nullptr);

    // Takes ownership; the page stays hidden until shown.
    void addPage(QWidget* page);
    QWidget* currentPage() const { return m_current; }
    void setCurrentPage(QWidget* page, bool forwards, bool animated);
    bool isAnimating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void finishTransition();

    QPointer<QWidget> m_current;
    QPointer<QWidget> m_leaving;
    QPointer<QParallelAnimationGroup> m_transition;
};
