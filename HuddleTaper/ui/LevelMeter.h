#pragma once

#include <QWidget>

// One source's level on a -60…0 dBFS scale: the RMS as a solid bar, the peak as a lighter bar
// beyond it and a short peak hold as a thin mark. Each reading is one step of the hold, so the
// hold needs no timer of its own. Main thread.
class LevelMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr float kMinDbfs = -60.0f;
    // Readings a peak is held for (about a second at 15 readings a second).
    static constexpr int kHoldReadings = 15;

    explicit LevelMeter(QWidget* parent = nullptr);

    void setLevels(float peakDbfs, float rmsDbfs);
    // Back to silence, hold included.
    void clear();

    float peakDbfs() const { return m_peakDbfs; }
    float rmsDbfs() const { return m_rmsDbfs; }
    float heldPeakDbfs() const { return m_heldDbfs; }
    // Where dbfs sits on the scale, 0 (-60 dBFS or below) to 1 (0 dBFS).
    static double fraction(float dbfs);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_peakDbfs = kMinDbfs;
    float m_rmsDbfs = kMinDbfs;
    float m_heldDbfs = kMinDbfs;
    int m_heldFor = 0;
};
