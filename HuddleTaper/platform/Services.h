#pragma once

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

// The process's real platform services. The composition root (main.cpp, tools/) fills it in
// before any shared() instance is built; shared() reads it. Tests never fill it: they construct
// managers with their own fakes.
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
    std::shared_ptr<BookmarkService> bookmarks;
    std::shared_ptr<VolumeInfo> volumes;
    std::shared_ptr<ScriptHost> scriptHost;
    std::shared_ptr<LanguageModelProbe> languageModel;
};

// The installed services. Main thread at start-up; read-only afterwards.
Services& services();
