#pragma once

#include "platform/SoundServerState.h"

#include <QString>
#include <QStringList>

#include <string>

class UserDefaults;

// The popover's lines for chosen devices the server does not have right now: the recorder
// stands in the default for them until they return. Derived from the published server state and
// the two device preferences, so it needs nothing from the capture itself. Any thread.
namespace DeviceNotices {

// "Using the default microphone: ‹name› is not connected." while the server is ready and lacks
// the chosen source; empty for the default, or while the server's answer is unknown.
QString microphoneLine(const SoundServerState& state, const std::string& chosenSource);
// The same for the chosen sink ("Using the default system audio: …").
QString systemAudioLine(const SoundServerState& state, const std::string& chosenSink);
// Both lines that apply, microphone first, with the choices read from the preferences.
QStringList lines(const SoundServerState& state, const UserDefaults& defaults);

} // namespace DeviceNotices
