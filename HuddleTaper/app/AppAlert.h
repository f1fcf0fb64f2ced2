#pragma once

#include <QString>
#include <QUuid>

// One pending user alert. Every alert gets a fresh id, so two with the same texts are distinct.
struct AppAlert {
    QUuid id = QUuid::createUuid();
    QString title;
    QString message;
    bool isAutomationDenied = false;

    friend bool operator==(const AppAlert& a, const AppAlert& b) { return a.id == b.id; }
};
