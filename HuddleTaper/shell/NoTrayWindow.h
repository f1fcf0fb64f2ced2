#pragma once

#include <QWidget>

class QLabel;

// Shown when the desktop has no system tray: says so, names what to install, and holds the
// popover's content so recording still works. Closing it is closing the app (closed() is the
// caller's cue), because without a tray nothing else would show that it runs. Main thread.
class NoTrayWindow : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of content (the menu view); null shows the explanation alone.
    explicit NoTrayWindow(QWidget* content, QWidget* parent = nullptr);

    QWidget* contentWidget() const { return m_content; }
    QLabel* explanationLabel() const { return m_explanation; }

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* m_content = nullptr;
    QLabel* m_explanation = nullptr;
};
