/*
 * Compares the stored device choices with the sound server's current lists and words one line for
 * each chosen device that is missing. lines() reads both preferences and keeps the lines that are
 * not empty, so no line means nothing to report.
 */
#include "DeviceNotices.h"

#include "base/OutsideText.h"
#include "platform/DeviceChoice.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

namespace DeviceNotices {

QString microphoneLine(const SoundServerState& state, const std::string& chosenSource) {
    // A server that is not ready may list no devices at all, which would make each chosen one look
    // unplugged.
    if (chosenSource.empty() || state.status != SoundServerStatus::ready ||
        state.source(chosenSource))
        return {};
    // Shows the stored name, because a missing source has no entry in the state to take a
    // friendlier one from.
    return QCoreApplication::translate("DeviceNotices",
                                       "Using the default microphone: %1 is not connected.")
        .arg(OutsideText::name(QString::fromStdString(chosenSource)));
}

QString systemAudioLine(const SoundServerState& state, const std::string& chosenSink) {
    if (chosenSink.empty() || state.status != SoundServerStatus::ready || state.sink(chosenSink))
        return {};
    return QCoreApplication::translate("DeviceNotices",
                                       "Using the default system audio: %1 is not connected.")
        .arg(OutsideText::name(QString::fromStdString(chosenSink)));
}

QStringList lines(const SoundServerState& state, const UserDefaults& defaults) {
    QStringList out;
    const QString mic = microphoneLine(
        state, defaults.stringValue(DeviceChoice::kMicrophoneDeviceKey).value_or(std::string()));
    const QString system = systemAudioLine(
        state, defaults.stringValue(DeviceChoice::kSystemAudioDeviceKey).value_or(std::string()));
    if (!mic.isEmpty())
        out << mic;
    if (!system.isEmpty())
        out << system;
    return out;
}

} // namespace DeviceNotices
