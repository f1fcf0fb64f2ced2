#pragma once

#include "platform/PermissionStatus.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// One missing right in the popover: its name and an "Allow" button that runs the action.
// The status is kept for the caller; the row looks the same whatever it is. Main thread.
class PermissionRow : public QWidget {
    Q_OBJECT
public:
    PermissionRow(const QString& title, PermissionStatus status, std::function<void()> action,
                  QWidget* parent = nullptr);

    QString title() const;
    PermissionStatus status() const { return m_status; }
    void setStatus(PermissionStatus status) { m_status = status; }
    QPushButton* allowButton() const { return m_allowButton; }

private:
    QLabel* m_titleLabel;
    QPushButton* m_allowButton;
    PermissionStatus m_status;
    std::function<void()> m_action;
};
