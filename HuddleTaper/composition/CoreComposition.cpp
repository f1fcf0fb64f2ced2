/*
 * Fills the shared services() registry with parts that work without a desktop session, then builds
 * the recording objects from that registry. installCoreServices has to run first, since
 * buildRecordingGraph looks up each part it needs through installedService. Preferences are the
 * state most parts share: one defaults object is captured by the functions that find the notes
 * folder and the devices, so those parts read the current value when they ask. The file manager is
 * created before the engine, which takes a pointer to it.
 */
#include "CoreComposition.h"

#include "app/RecorderUIModel.h"
#include "capture/AudioCaptureEngine.h"
#include "notes/NoteIntegrator.h"
#include "platform/DeviceChoice.h"
#include "platform/Services.h"
#include "platform/ffmpegmodule/LazyAssetWriterFactory.h"
#include "platform/localnotes/LocalNotesLibrary.h"
#include "platform/localnotes/LocalNotesScriptHost.h"
#include "platform/pulse/PulseMicrophoneCapture.h"
#include "platform/pulse/PulsePermissionProvider.h"
#include "platform/pulse/PulseSoundServer.h"
#include "platform/pulse/PulseSystemAudioCapture.h"
#include "platform/system/DesktopLanguageModelProbe.h"
#include "platform/system/FsBookmarkService.h"
#include "platform/system/HeadlessWorkspace.h"
#include "platform/system/SettingsUserDefaults.h"
#include "platform/system/StatvfsVolumeInfo.h"
#include "platform/system/XdgLoginItemService.h"
#include "storage/RecordingFileManager.h"

#include <QCoreApplication>

#include <functional>

void installCoreServices(const CoreDeviceChoice& devices) {
    Services& s = services();
    auto defaults = SettingsUserDefaults::standard();
    s.userDefaults = defaults;
    // A function instead of a fixed path: each call reads the preference again, so a changed notes
    // folder is seen without building the services anew. The captured shared pointer keeps the
    // preferences alive for as long as the function exists.
    auto notesRoot = [defaults] {
        return LocalNotesLibrary::rootPathFromPreferences(defaults.get());
    };
    s.workspace = std::make_shared<HeadlessWorkspace>(
        [notesRoot] { return LocalNotesLibrary(notesRoot()).isUsable(); });
    s.scriptHost = std::make_shared<LocalNotesScriptHost>(notesRoot);
    s.loginItems = std::make_shared<XdgLoginItemService>(QCoreApplication::applicationFilePath());
    // Makes the function that names a device. A name given to this process wins even when it is
    // empty: given "" the result is always "", the default device, and the preference is not read.
    // With nothing given, each call reads the preference, and a missing one also yields "". The
    // key is held as a bare pointer, so its text must outlive the function.
    const auto chosen =
        [defaults](const char* key,
                   const std::optional<std::string>& given) -> std::function<std::string()> {
        if (given)
            return [name = *given] { return name; };
        return [defaults, key] { return defaults->stringValue(key).value_or(std::string()); };
    };
    s.systemAudio = std::make_shared<PulseSystemAudioCapture>(
        std::string(), chosen(DeviceChoice::kSystemAudioDeviceKey, devices.systemAudio));
    s.microphone = std::make_shared<PulseMicrophoneCapture>(
        std::string(), chosen(DeviceChoice::kMicrophoneDeviceKey, devices.microphone));
    auto soundServer = std::make_shared<PulseSoundServer>();
    // Connects at once, on its own thread: the first state is in before anyone looks.
    soundServer->start();
    s.soundServer = soundServer;
    // Shares the server started above, so permissions and the registry's sound server go by the
    // same object.
    s.permissions = std::make_shared<PulsePermissionProvider>(soundServer);
    // The encoder loads at the first recording, so an idle tray app maps no FFmpeg libraries.
    s.assetWriters = std::make_shared<LazyAssetWriterFactory>();
    s.bookmarks = std::make_shared<FsBookmarkService>();
    s.volumes = std::make_shared<StatvfsVolumeInfo>();
    s.languageModel = std::make_shared<DesktopLanguageModelProbe>();
}

void buildRecordingGraph() {
    // Held by bare pointer: both the shared instance and the engine's dependencies refer to this
    // one object, so it must stay alive as long as the engine does.
    auto* files = new RecordingFileManager(installedService(&Services::userDefaults, "preferences"),
                                           installedService(&Services::bookmarks, "bookmarks"),
                                           installedService(&Services::volumes, "volume"),
                                           installedService(&Services::workspace, "workspace"));
    RecordingFileManager::installShared(files);

    AudioCaptureEngine::Dependencies d;
    d.systemAudio = installedService(&Services::systemAudio, "system audio");
    d.microphone = installedService(&Services::microphone, "microphone");
    d.writers = installedService(&Services::assetWriters, "asset writer");
    d.fileManager = files;
    d.defaults = installedService(&Services::userDefaults, "preferences");
    d.createNote = [](const QUrl& url, const QDateTime& recordedAt) {
        return NoteIntegrator::createNote(url, recordedAt);
    };
    d.alerts = &RecorderUIModel::shared();
    // Never released: pool threads may still finish a recording while the process exits.
    auto* engine = new AudioCaptureEngine(std::move(d));
    AudioCaptureEngine::installShared(engine);
}
