/*
 * Paints a symbol into an image and passes clicks on to a delegate. The setters only store their
 * value and emit needsDisplay(); the picture is made when render() is called, which prepares a
 * transparent image and hands it to draw(). draw() places the symbol with symbolRect() and gets
 * coloured copies from tintedImage(). Nothing is cached, so a render shows the fields as they are
 * at that moment.
 */
#include "shell/StatusItemView.h"

#include <QMenu>
#include <QPainter>

#include <cmath>

StatusItemView::StatusItemView(QSizeF frameSize, QObject* parent)
    : QObject(parent), m_frameSize(frameSize) {}

void StatusItemView::setDelegate(StatusItemViewDelegate* delegate, QObject* delegateObject) {
    m_delegate = delegate;
    m_delegateObject = delegateObject;
}

StatusItemViewDelegate* StatusItemView::delegate() const {
    // The QPointer turns null when the guarding object is destroyed, so the raw pointer is not
    // handed out after that. A delegate set with a null object counts as no delegate.
    return m_delegateObject ? m_delegate : nullptr;
}

void StatusItemView::setImage(const QImage& image, const QString& accessibilityDescription) {
    m_image = image;
    m_accessibilityDescription = accessibilityDescription;
    emit needsDisplay();
}

void StatusItemView::setContentTintColor(std::optional<QColor> color) {
    m_contentTintColor = std::move(color);
    emit needsDisplay();
}

void StatusItemView::setOutlineColor(std::optional<QColor> color) {
    m_outlineColor = std::move(color);
    emit needsDisplay();
}

void StatusItemView::setFrameSize(QSizeF size) {
    m_frameSize = size;
    emit needsDisplay();
}

QSizeF StatusItemView::intrinsicContentSize() const {
    return {statusItemLength, m_frameSize.height()};
}

QRectF StatusItemView::symbolRect(const QRectF& bounds) {
    // Bounds of 24 x 22 give a side of 13.2, with margins of 5.4 left and right and 4.4 above and
    // below.
    const qreal side = std::min(bounds.width(), bounds.height()) * 0.6;
    const qreal x = (bounds.width() - side) * 0.5;
    const qreal y = (bounds.height() - side) * 0.5;
    return {bounds.x() + x, bounds.y() + y, side, side};
}

QImage StatusItemView::tintedImage(const QImage& image, const QColor& color) {
    // The symbol's shape filled with the colour: source-atop keeps only the covered pixels.
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, and source-atop goes by the alpha already there, so
    // the image is cleared first.
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage(QPoint(0, 0), image);
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(out.rect(), color);
    return out;
}

void StatusItemView::draw(QPainter& painter, const QRectF& bounds) const {
    if (m_image.isNull())
        return;
    const QRectF target = symbolRect(bounds);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    if (m_outlineColor) {
        // The outline is the symbol's shape stamped around a circle (two rings, so no gaps
        // open at small sizes), beneath the symbol itself.
        const QImage outline = tintedImage(m_image, *m_outlineColor);
        // A symbol side of 13.2 gives a width of about 1.19: one ring of stamps at that radius and
        // one at about 0.59, with 22.5 degrees between stamps.
        const qreal width = target.width() * outlineShare;
        constexpr int kSteps = 16;
        for (qreal radius : {width, width * 0.5}) {
            for (int i = 0; i < kSteps; ++i) {
                const qreal angle = 2.0 * M_PI * i / kSteps;
                painter.drawImage(
                    target.translated(radius * std::cos(angle), radius * std::sin(angle)), outline);
            }
        }
    }
    // Painted last, so that it covers the middle of the stamps and leaves just their rim showing.
    painter.drawImage(target,
                      m_contentTintColor ? tintedImage(m_image, *m_contentTintColor) : m_image);
    painter.restore();
}

QImage StatusItemView::render(qreal devicePixelRatio) const {
    // A frame of 24 x 22 at a ratio of 2 becomes 48 x 44 pixels. The floor of 1 x 1 below keeps an
    // empty frame from giving a null image, which a painter cannot open.
    const QSize px = (m_frameSize * devicePixelRatio).toSize();
    QImage out(px.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // Set before the painter opens, so that it scales by the ratio and draw() can work in frame
    // units, not pixels.
    out.setDevicePixelRatio(devicePixelRatio);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, QRectF(QPointF(0, 0), m_frameSize));
    return out;
}

void StatusItemView::mouseDown(int buttonNumber) {
    if (buttonNumber != 0)
        return;
    if (StatusItemViewDelegate* d = delegate())
        d->statusItemViewTogglePopover();
}

QMenu* StatusItemView::rightMouseDown() {
    StatusItemViewDelegate* d = delegate();
    if (!d)
        return nullptr;
    QMenu* menu = d->makeContextMenu();
    if (menu) {
        // popup() returns at once and the menu deletes itself on closing, so the returned pointer
        // must not be kept beyond that.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(QCursor::pos());
    }
    return menu;
}
