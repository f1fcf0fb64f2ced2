/*
 * Holds the alert to be shown and signals when it is set or cleared. The show functions supply
 * translated texts to raise(), which builds a new alert and passes it to setActiveAlert(), where
 * the previous one is replaced.
 */
#include "app/RecorderUIModel.h"

#include <QCoreApplication>

RecorderUIModel& RecorderUIModel::shared() {
    // Created on first use and owned by the application object, so the first call must come after
    // that object exists, on its thread, and none may come after it is destroyed.
    static RecorderUIModel* instance = new RecorderUIModel(QCoreApplication::instance());
    return *instance;
}

RecorderUIModel::RecorderUIModel(QObject* parent) : QObject(parent) {}

void RecorderUIModel::setActiveAlert(std::optional<AppAlert> alert) {
    m_activeAlert = std::move(alert);
    // Sent on each call, even when an empty alert is cleared again, so listeners must cope with a
    // signal that brings no change.
    emit activeAlertChanged();
}

void RecorderUIModel::raise(const QString& title, const QString& message, bool isAutomationDenied) {
    // A new AppAlert brings its own id, so raising the same texts twice gives two alerts that
    // compare unequal.
    AppAlert alert;
    alert.title = title;
    alert.message = message;
    alert.isAutomationDenied = isAutomationDenied;
    setActiveAlert(alert);
}

void RecorderUIModel::showDiskFull() {
    raise(QCoreApplication::translate("RecorderUIModel", "Not Enough Space"),
          QCoreApplication::translate(
              "RecorderUIModel",
              "There isn\u2019t enough free disk space to save the recording. Free some "
              "space and try again."),
          false);
}

void RecorderUIModel::showPermissionDenied() {
    raise(QCoreApplication::translate("RecorderUIModel", "Permission Required"),
          QCoreApplication::translate(
              "RecorderUIModel",
              "Screen capture and microphone access are required to record. Check "
              "that the sound server is running and a microphone is connected, then "
              "try again."),
          false);
}

// Alone among these in setting isAutomationDenied, which lets whoever shows the alert tell it from
// the rest.
void RecorderUIModel::showNotesAutomationDenied() {
    raise(QCoreApplication::translate("RecorderUIModel", "Notes Access Not Allowed"),
          QCoreApplication::translate(
              "RecorderUIModel",
              "Parlotte cannot write to the notes folder. Check that it exists and "
              "that you can write to it."),
          true);
}

void RecorderUIModel::showAppleScriptFailure() {
    raise(QCoreApplication::translate("RecorderUIModel", "Could Not Create Note"),
          QCoreApplication::translate("RecorderUIModel",
                                      "The recording was saved, but a note could not be created. "
                                      "You can open the recordings folder from the menu."),
          false);
}

void RecorderUIModel::showRecoveryNotice(const QString& message) {
    // The message is shown as passed in, so the caller has to translate it; just the title is
    // translated here.
    raise(QCoreApplication::translate("RecorderUIModel", "Interrupted Recording"), message, false);
}
