#pragma once

#include <QWidget>

// Text on at most maxLines lines; what does not fit loses its middle, so both ends of a long
// path stay readable. The full text is the tooltip. Main thread.
class MiddleElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit MiddleElidedLabel(int maxLines = 2, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    // What is drawn at the current width.
    QString displayedText() const;

    // The longest start + "…" + end of text that fits in maxLines lines of width px.
    static QString elideMiddle(const QString& text, const QFont& font, int width, int maxLines);
    static int lineCount(const QString& text, const QFont& font, int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int m_maxLines;
    QString m_text;
};
