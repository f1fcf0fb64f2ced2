/*
 * Places a fixed-size popup beside an anchor rectangle and keeps track of how recently it was
 * hidden. The show and hide events clear and start one timer, which isShown() reads, so a popup
 * dismissed a moment ago still counts as shown.
 */
#include "shell/Popover.h"

#include "shell/PopoverFrame.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

Popover::Popover(QSize contentSize, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), m_contentSize(contentSize) {
    setFixedSize(contentSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new PopoverFrame(this);
}

void Popover::setContentWidget(QWidget* content) {
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    if (content)
        layout()->addWidget(content);
    m_frame->raise();
}

bool Popover::isShown() const {
    return isVisible() || (m_sinceHidden.isValid() && m_sinceHidden.elapsed() < 250);
}

void Popover::showRelativeTo(const QRect& anchorGlobal) {
    QScreen* screen = QGuiApplication::screenAt(anchorGlobal.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    QPoint pos(anchorGlobal.center().x() - width() / 2, anchorGlobal.bottom() + 4);
    if (anchorGlobal.center().y() > avail.center().y())
        pos.setY(anchorGlobal.top() - height() - 4);
    // Keeps the popup on the screen: with 0 to 1279 available and a width of 300, x = 1120 becomes
    // 979. The inner max stops the upper bound falling below the lower one, which std::clamp does
    // not allow, when the popup is larger than the screen.
    pos.setX(std::clamp(pos.x(), avail.left(), std::max(avail.left(), avail.right() - width())));
    pos.setY(std::clamp(pos.y(), avail.top(), std::max(avail.top(), avail.bottom() - height())));
    move(pos);
    show();
    raise();
    activateWindow();
}

void Popover::performClose() {
    hide();
    // Must follow hide(), whose hideEvent starts the timer; otherwise isShown() would stay true
    // for 250 ms after a deliberate close.
    m_sinceHidden.invalidate();
}

void Popover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_sinceHidden.invalidate();
    emit shown();
}

void Popover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_sinceHidden.start();
}
