#pragma once

#include <QWidget>

struct AppAlert;
class QLabel;
class QPushButton;

// The popover's alert: a card over a dimmed backdrop, drawn inside the popover so that
// answering it never closes the popup window (a separate dialog window would take the click
// outside the popup and close it). Covers its parent and takes every click while shown.
// Main thread.
class MenuAlertPanel : public QWidget {
    Q_OBJECT
public:
    explicit MenuAlertPanel(QWidget* parent);

    // Shows the alert's texts; the automation alert also gets "Open Notes Folder".
    void present(const AppAlert& alert);
    void dismiss();

    QString title() const;
    QString message() const;
    // "Open Notes Folder", shown only for the automation alert.
    QPushButton* openSettingsButton() const { return m_openSettingsButton; }
    QPushButton* okButton() const { return m_okButton; }
    // The button that Return presses.
    QPushButton* defaultButton() const;

signals:
    void openSettingsClicked();
    void okClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitToParent();

    QWidget* m_card;
    QLabel* m_titleLabel;
    QLabel* m_messageLabel;
    QPushButton* m_openSettingsButton;
    QPushButton* m_okButton;
};
