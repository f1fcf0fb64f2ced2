/*
 * Lays a dimmed sheet with a card over the parent widget and turns the user's answer into one of
 * two signals. present fills in the texts, picks which button is the prominent one, fits the panel
 * to the parent and takes the focus; mouse and keyboard answers both end in a button's click.
 * Answering does not hide the panel: whoever receives the signal calls dismiss.
 */
#include "views/MenuAlertPanel.h"

#include "app/AppAlert.h"
#include "base/OutsideText.h"
#include "views/MenuStyle.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

// The parent must not be null, since its event filter is installed below. The labels and buttons
// are created with m_card as their parent, so m_card has to stay declared before them in the
// class.
MenuAlertPanel::MenuAlertPanel(QWidget* parent)
    : QWidget(parent), m_card(new QFrame(this)), m_titleLabel(new QLabel(m_card)),
      m_messageLabel(new QLabel(m_card)),
      m_openSettingsButton(new QPushButton(
          QCoreApplication::translate("MenuAlertPanel", "Open Notes Folder"), m_card)),
      m_okButton(new QPushButton(QCoreApplication::translate("MenuAlertPanel", "OK"), m_card)) {
    setObjectName(QStringLiteral("alertPanel"));
    // Without a background of its own, the panel lets the widgets beneath show through the
    // translucent fill of paintEvent.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->addStretch(1);
    outer->addWidget(m_card);
    outer->addStretch(1);

    const QPalette palette = QApplication::palette();
    const bool dark = Style::isDark();
    m_card->setObjectName(QStringLiteral("alertCard"));
    m_card->setStyleSheet(
        QStringLiteral("#alertCard { background: %1; border: 1px solid %2;"
                       " border-radius: 10px; }")
            .arg(palette.color(QPalette::Window).lighter(dark ? 130 : 103).name(),
                 dark ? QStringLiteral("rgba(255,255,255,40)") : QStringLiteral("rgba(0,0,0,40)")));

    auto* card = new QVBoxLayout(m_card);
    card->setContentsMargins(16, 14, 16, 14);
    card->setSpacing(6);

    m_titleLabel->setFont(Style::headline(MenuStyle::body()));
    m_titleLabel->setObjectName(QStringLiteral("alertTitle"));
    m_titleLabel->setAlignment(Qt::AlignHCenter);
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setTextFormat(Qt::PlainText);
    card->addWidget(m_titleLabel);

    m_messageLabel->setFont(Style::caption(MenuStyle::body()));
    m_messageLabel->setObjectName(QStringLiteral("alertMessage"));
    m_messageLabel->setAlignment(Qt::AlignHCenter);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setTextFormat(Qt::PlainText);
    card->addWidget(m_messageLabel);
    card->addSpacing(6);

    // Stacked, the default on top, as narrow alerts are.
    for (QPushButton* button : {m_openSettingsButton, m_okButton}) {
        button->setFont(MenuStyle::body());
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        card->addWidget(button);
    }
    m_openSettingsButton->setObjectName(QStringLiteral("alertOpenSettingsButton"));
    m_okButton->setObjectName(QStringLiteral("alertOkButton"));
    connect(m_openSettingsButton, &QPushButton::clicked, this,
            &MenuAlertPanel::openSettingsClicked);
    connect(m_okButton, &QPushButton::clicked, this, &MenuAlertPanel::okClicked);

    // No layout of the parent places this panel, so it watches the parent's resize events to keep
    // covering it.
    parent->installEventFilter(this);
    fitToParent();
    hide();
}

void MenuAlertPanel::present(const AppAlert& alert) {
    // Alerts may quote paths and errors from outside.
    m_titleLabel->setText(OutsideText::message(alert.title));
    m_messageLabel->setText(OutsideText::message(alert.message));
    m_messageLabel->setVisible(!alert.message.isEmpty());
    m_openSettingsButton->setVisible(alert.isAutomationDenied);
    // Both buttons are restyled here because the panel is reused: "OK" is prominent when it stands
    // alone and plain when the other button is the default.
    if (alert.isAutomationDenied) {
        Style::applyProminentBordered(m_openSettingsButton, Style::accent(), 4);
        Style::applyBordered(m_okButton, 4);
    } else {
        Style::applyProminentBordered(m_okButton, Style::accent(), 4);
    }
    // The order matters: the size is brought up to date before the panel appears, raise puts it
    // above its siblings, and the focus goes to a button that is already visible.
    fitToParent();
    show();
    raise();
    defaultButton()->setFocus(Qt::OtherFocusReason);
}

void MenuAlertPanel::dismiss() {
    hide();
}

QString MenuAlertPanel::title() const {
    return m_titleLabel->text();
}

QString MenuAlertPanel::message() const {
    return m_messageLabel->text();
}

QPushButton* MenuAlertPanel::defaultButton() const {
    // isVisibleTo asks whether the button would show if the panel did, so the answer is also right
    // while the panel itself is hidden; isVisible would then pick "OK" for each alert.
    return m_openSettingsButton->isVisibleTo(this) ? m_openSettingsButton : m_okButton;
}

void MenuAlertPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 90));
}

void MenuAlertPanel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A click, not a direct emit, so the key takes the same path as the mouse.
        defaultButton()->click();
        break;
    case Qt::Key_Escape:
        // "OK" is the cancel button; taking Escape here also keeps the popup from closing.
        m_okButton->click();
        break;
    default:
        // Returns before accept, so that keys not handled here keep the base class's treatment and
        // can travel on to the parent.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool MenuAlertPanel::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed; the base class's result lets the parent handle its resize as
    // usual.
    if (watched == parent() && event->type() == QEvent::Resize)
        fitToParent();
    return QWidget::eventFilter(watched, event);
}

void MenuAlertPanel::fitToParent() {
    if (auto* p = parentWidget())
        setGeometry(p->rect());
}
