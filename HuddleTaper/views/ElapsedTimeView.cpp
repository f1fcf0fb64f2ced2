/*
 * Works out a recording's running time from dates on each tick instead of counting ticks, so a
 * late tick causes no drift. The timer and setPauses both go through tick, which reads the clock,
 * has elapsedString take the pauses off, and touches the label and emits the signal only when the
 * text has changed.
 */
#include "views/ElapsedTimeView.h"

#include "views/MenuStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace {

// The 6 × 6 red dot in front of the time.
class RecordingDot : public QWidget {
public:
    explicit RecordingDot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Style::red());
        p.drawEllipse(rect());
    }
};

} // namespace

// The initializers run in the order the class declares its members: m_clock must be ready before
// m_now calls it.
ElapsedTimeView::ElapsedTimeView(const QDateTime& startDate, Clock clock, QWidget* parent)
    : QWidget(parent), m_startDate(startDate),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })),
      m_now(m_clock()), m_timeLabel(new QLabel(this)), m_timer(new QTimer(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new RecordingDot(this), 0, Qt::AlignVCenter);
    m_timeLabel->setFont(Style::withMonospacedDigits(Style::caption(MenuStyle::body())));
    Style::setTextColor(m_timeLabel, Style::secondary());
    m_timeLabel->setText(elapsedString());
    layout->addWidget(m_timeLabel, 0, Qt::AlignVCenter);

    // The timer is a child: it stops with the view, so a tick never outlives it.
    m_timer->setInterval(kTickIntervalMs);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &ElapsedTimeView::tick);
    m_timer->start();
}

QString ElapsedTimeView::elapsedString() const {
    // A start date ahead of the clock (the clock was set back) reads as zero, not "0:-5".
    const QDateTime end = m_pausedSince.isValid() ? std::min(m_pausedSince, m_now) : m_now;
    // Started at 10:00:00, paused since 10:01:30, with 20,000 ms of earlier pauses: 90 − 20 = 70
    // s, shown as "1:10". The division drops the part of a second.
    const qint64 total =
        std::max<qint64>(0, (m_startDate.msecsTo(end) - m_pausedMilliseconds) / 1000);
    return format(total);
}

QString ElapsedTimeView::format(qint64 totalSeconds) {
    // 125 gives "2:05" and 3725 gives "1:02:05"; minutes are padded only when hours stand before
    // them.
    if (totalSeconds < 3600)
        return QString::asprintf("%lld:%02lld", totalSeconds / 60, totalSeconds % 60);
    return QString::asprintf("%lld:%02lld:%02lld", totalSeconds / 3600, (totalSeconds / 60) % 60,
                             totalSeconds % 60);
}

void ElapsedTimeView::setPauses(qint64 pausedMilliseconds, const QDateTime& pausedSince) {
    m_pausedMilliseconds = pausedMilliseconds;
    m_pausedSince = pausedSince;
    // Shows the new pauses at once instead of at the next timer tick.
    tick();
}

void ElapsedTimeView::tick() {
    m_now = m_clock();
    const QString text = elapsedString();
    if (text == m_timeLabel->text())
        return;
    m_timeLabel->setText(text);
    emit elapsedStringChanged(text);
}
