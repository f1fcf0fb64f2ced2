/*
 * Draws a level bar from dBFS readings. setLevels stores the latest peak and RMS and updates a
 * held peak, then asks for a repaint; paintEvent maps all three to widths through fraction().
 */
#include "ui/LevelMeter.h"

#include "ui/Style.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QSize LevelMeter::sizeHint() const {
    return QSize(160, 6);
}

double LevelMeter::fraction(float dbfs) {
    // Written as a negated comparison so that NaN also gives 0. Half of kMinDbfs maps to 0.5, and
    // levels above 0 dBFS are capped at 1.
    if (!(dbfs > kMinDbfs))
        return 0.0;
    return std::min(1.0, double(dbfs - kMinDbfs) / double(-kMinDbfs));
}

void LevelMeter::setLevels(float peakDbfs, float rmsDbfs) {
    m_peakDbfs = peakDbfs;
    m_rmsDbfs = rmsDbfs;
    // An equal or higher peak restarts the hold. Lower ones are counted, and once the count passes
    // kHoldReadings the mark drops to the current peak.
    if (peakDbfs >= m_heldDbfs || ++m_heldFor > kHoldReadings) {
        m_heldDbfs = peakDbfs;
        m_heldFor = 0;
    }
    update();
}

void LevelMeter::clear() {
    m_peakDbfs = m_rmsDbfs = m_heldDbfs = kMinDbfs;
    m_heldFor = 0;
    update();
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect());
    const qreal radius = track.height() / 2;
    QPainterPath clip;
    clip.addRoundedRect(track, radius, radius);
    p.setClipPath(clip);
    QColor trackColor = Style::secondary(this);
    trackColor.setAlphaF(0.2);
    p.fillRect(track, trackColor);

    // Green up to -12 dBFS, orange to -3, red above: near full scale is where clipping starts.
    const auto tint = [](float dbfs) {
        return dbfs > -3.0f ? Style::red() : dbfs > -12.0f ? Style::orange() : Style::green();
    };
    const qreal w = track.width();
    const qreal peakX = w * fraction(m_peakDbfs);
    const qreal rmsX = w * fraction(m_rmsDbfs);
    QColor peakColor = tint(m_peakDbfs);
    peakColor.setAlphaF(0.45);
    // The translucent peak goes first, so the solid RMS bar covers its lower part.
    p.fillRect(QRectF(0, 0, peakX, track.height()), peakColor);
    p.fillRect(QRectF(0, 0, rmsX, track.height()), tint(m_rmsDbfs));
    if (m_heldDbfs > kMinDbfs) {
        // At least 2, so the 2px mark never starts left of the track.
        const qreal holdX = std::max<qreal>(2.0, w * fraction(m_heldDbfs));
        p.fillRect(QRectF(holdX - 2.0, 0, 2.0, track.height()), tint(m_heldDbfs));
    }
}
