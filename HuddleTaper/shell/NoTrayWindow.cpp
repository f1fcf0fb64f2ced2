/*
 * Stacks a word-wrapped explanation above a widget handed in by the caller, in a plain top-level
 * window. The constructor does all the layout, and afterwards only closeEvent acts: it reports an
 * accepted close through closed() and leaves what follows to whoever is connected.
 */
#include "shell/NoTrayWindow.h"

#include <algorithm>

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

NoTrayWindow::NoTrayWindow(QWidget* content, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint),
      m_content(content) {
    setWindowTitle(QStringLiteral("Parlotte"));
    setObjectName(QStringLiteral("noTrayWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    m_explanation = new QLabel(this);
    m_explanation->setObjectName(QStringLiteral("noTrayExplanation"));
    m_explanation->setWordWrap(true);
    m_explanation->setTextFormat(Qt::PlainText);
    m_explanation->setText(
        tr("Your desktop shows no system tray, so Parlotte keeps its controls in this window.\n\n"
           "To have Parlotte in the panel, add a system tray: on GNOME, install the "
           "\u201cAppIndicator and KStatusNotifierItem Support\u201d extension; elsewhere, add "
           "the panel\u2019s system tray or status notifier applet. Then start Parlotte again.\n\n"
           "Closing this window quits Parlotte."));
    // The text may grow as wide as the content's hint, with 280 as the floor: a hint of 200 gives
    // 280, one of 340 gives 340. Without content the limit is 360.
    m_explanation->setMaximumWidth(content ? std::max(content->sizeHint().width(), 280) : 360);
    layout->addWidget(m_explanation);
    if (content) {
        content->setParent(this);
        layout->addWidget(content, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
}

void NoTrayWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // An ignored close leaves the window open, so closed() must not fire then.
    if (event->isAccepted())
        emit closed();
}
