#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

class UserDefaults;
class Workspace;
class LoginItemService;
class FilePanels;
class Pasteboard;
class SystemAudioCapture;
class MicrophoneCapture;
class AssetWriterFactory;
class PermissionProvider;
class BookmarkService;
class VolumeInfo;
class ScriptHost;
class LanguageModelProbe;
class NotesAutomation;
class DesktopNotifications;
class TrayHostMonitor;
class SoundServer;
class AppControlService;

// The process's platform services: the one registry. The composition root fills it in before it
// builds the shared instances; nothing else writes it, and nothing falls back to a real service
// when one is missing. Tests that use it install their own fakes and restore it afterwards.
struct Services {
    std::shared_ptr<UserDefaults> userDefaults;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<LoginItemService> loginItems;
    std::shared_ptr<FilePanels> filePanels;
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<SystemAudioCapture> systemAudio;
    std::shared_ptr<MicrophoneCapture> microphone;
    std::shared_ptr<AssetWriterFactory> assetWriters;
    std::shared_ptr<PermissionProvider> permissions;
    // The subscribed view of the sound server (devices, defaults, other programs' recordings).
    std::shared_ptr<SoundServer> soundServer;
    std::shared_ptr<BookmarkService> bookmarks;
    std::shared_ptr<VolumeInfo> volumes;
    std::shared_ptr<ScriptHost> scriptHost;
    std::shared_ptr<LanguageModelProbe> languageModel;
    // Installed with the permission manager; absent, automation reads as notDetermined.
    std::shared_ptr<NotesAutomation> notesAutomation;
    // Absent in a process without a desktop session.
    std::shared_ptr<DesktopNotifications> notifications;
    // The StatusNotifier watcher on the session bus; absent without a desktop session.
    std::shared_ptr<TrayHostMonitor> trayHosts;
    // The app's single-instance and remote control; absent in a process without a desktop.
    std::shared_ptr<AppControlService> appControl;
};

// The installed services. Main thread at start-up; read-only afterwards.
Services& services();

// The installed service in `member`; a missing one is a wiring fault of the composition root,
// so it stops the process with the service's name instead of standing in a default.
template <class T>
std::shared_ptr<T> installedService(std::shared_ptr<T> Services::*member, const char* name) {
    std::shared_ptr<T> service = services().*member;
    if (!service) {
        std::fprintf(stderr, "Parlotte: the %s service was used before it was installed\n", name);
        std::abort();
    }
    return service;
}
