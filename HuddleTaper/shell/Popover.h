#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QWidget>

class PopoverFrame;

// A transient window under the tray icon that closes when the user clicks elsewhere.
// Main thread.
class Popover : public QWidget {
    Q_OBJECT
public:
    explicit Popover(QSize contentSize, QWidget* parent = nullptr);

    void setContentWidget(QWidget* content);
    QWidget* contentWidget() const { return m_content; }
    QSize contentSize() const { return m_contentSize; }
    // The edge drawn over the content, so the window reads on a window of its own colour.
    PopoverFrame* frame() const { return m_frame; }

    // Shown, or closed by a click outside so recently that the same click is landing on the
    // tray icon now (that click means "close", not "open again").
    bool isShown() const;
    // Opens below the anchor (above it when the anchor sits at the bottom of its screen).
    void showRelativeTo(const QRect& anchorGlobal);
    void performClose();

signals:
    void shown();

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QSize m_contentSize;
    QWidget* m_content = nullptr;
    PopoverFrame* m_frame = nullptr;
    QElapsedTimer m_sinceHidden;
};
