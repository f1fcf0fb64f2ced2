#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

class QMenu;
class QPainter;

class StatusItemViewDelegate {
public:
    virtual ~StatusItemViewDelegate() = default;
    virtual void statusItemViewTogglePopover() = 0;
    // A fresh menu for this opening; the caller owns it.
    virtual QMenu* makeContextMenu() = 0;
};

// Draws the tray icon: the symbol at 60 % of the smaller side, centred, optionally filled with a
// tint colour and ringed by an outline colour (so a light glyph still reads on a light panel).
// The tray shows what render() paints; needsDisplay() asks for a repaint.
// Main thread.
class StatusItemView : public QObject {
    Q_OBJECT
public:
    static constexpr qreal statusItemLength = 24.0;

    explicit StatusItemView(QSizeF frameSize, QObject* parent = nullptr);

    void setDelegate(StatusItemViewDelegate* delegate, QObject* delegateObject);
    StatusItemViewDelegate* delegate() const;

    const QImage& image() const { return m_image; }
    QString accessibilityDescription() const { return m_accessibilityDescription; }
    // A null image draws nothing.
    void setImage(const QImage& image, const QString& accessibilityDescription = {});
    const std::optional<QColor>& contentTintColor() const { return m_contentTintColor; }
    void setContentTintColor(std::optional<QColor> color);
    const std::optional<QColor>& outlineColor() const { return m_outlineColor; }
    void setOutlineColor(std::optional<QColor> color);
    // The outline's width as a share of the symbol's side.
    static constexpr qreal outlineShare = 0.09;

    QSizeF frameSize() const { return m_frameSize; }
    void setFrameSize(QSizeF size);
    QSizeF intrinsicContentSize() const;
    // The square the symbol occupies inside bounds.
    static QRectF symbolRect(const QRectF& bounds);

    void draw(QPainter& painter, const QRectF& bounds) const;
    // The view painted at its frame size and the given device pixel ratio.
    QImage render(qreal devicePixelRatio = 2.0) const;
    static QImage tintedImage(const QImage& image, const QColor& color);

    // Button 0 is the primary button.
    void mouseDown(int buttonNumber);
    // Returns the menu that was shown (for tests), or null.
    QMenu* rightMouseDown();

signals:
    void needsDisplay();

private:
    QSizeF m_frameSize;
    QImage m_image;
    QString m_accessibilityDescription;
    std::optional<QColor> m_contentTintColor;
    std::optional<QColor> m_outlineColor;
    StatusItemViewDelegate* m_delegate = nullptr;
    QPointer<QObject> m_delegateObject; // guards m_delegate: weak
};
