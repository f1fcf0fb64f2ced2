#pragma once

#include <QLabel>

// A label that shows its text on at most maxLines lines at the width it is given, eliding what
// does not fit; the whole text stays in the tool tip. Main thread.
class MenuElidedLabel : public QLabel {
    Q_OBJECT
public:
    MenuElidedLabel(int maxLines, Qt::TextElideMode mode, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();

    int m_maxLines;
    Qt::TextElideMode m_mode;
    QString m_fullText;
};
