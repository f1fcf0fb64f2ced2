#pragma once

// The devices the user chose, stored by the sound server's device name; absent or empty means
// the system default (followed as it changes).
namespace DeviceChoice {
constexpr const char* kMicrophoneDeviceKey = "quillwork.huddle-taper.microphoneDevice";
constexpr const char* kSystemAudioDeviceKey = "quillwork.huddle-taper.systemAudioDevice";
} // namespace DeviceChoice
