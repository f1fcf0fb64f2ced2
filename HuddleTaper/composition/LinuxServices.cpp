/*
 * Fills the services() registry in a single pass, with the desktop parts included and without
 * going through installCoreServices. Preferences come first because the notes folder lookup
 * captures them, and the workspace and script host both depend on that lookup. The audio parts are
 * built with their default arguments, so no device choice is passed on here.
 */
#include "LinuxServices.h"

#include "platform/Services.h"
#include "platform/desktop/DesktopLanguageModelProbe.h"
#include "platform/desktop/DesktopWorkspace.h"
#include "platform/desktop/FsBookmarkService.h"
#include "platform/desktop/QtFilePanels.h"
#include "platform/desktop/QtPasteboard.h"
#include "platform/desktop/SettingsUserDefaults.h"
#include "platform/desktop/StatvfsVolumeInfo.h"
#include "platform/desktop/XdgLoginItemService.h"
#include "platform/ffmpegmodule/LazyAssetWriterFactory.h"
#include "platform/localnotes/LocalNotesLibrary.h"
#include "platform/localnotes/LocalNotesScriptHost.h"
#include "platform/pulse/PulseMicrophoneCapture.h"
#include "platform/pulse/PulsePermissionProvider.h"
#include "platform/pulse/PulseSystemAudioCapture.h"

#include <QCoreApplication>

void installLinuxServices()
{
    Services& s = services();
    auto defaults = SettingsUserDefaults::standard();
    s.userDefaults = defaults;
    // Reads the preference at each call, so the workspace check and the script host follow a
    // change of notes folder. Each holder gets its own copy of the function, and each copy keeps
    // the preferences alive.
    auto notesRoot = [defaults] { return LocalNotesLibrary::rootPathFromPreferences(defaults.get()); };
    s.workspace = std::make_shared<DesktopWorkspace>(
        [notesRoot] { return LocalNotesLibrary(notesRoot()).isUsable(); });
    s.scriptHost = std::make_shared<LocalNotesScriptHost>(notesRoot);
    s.loginItems = std::make_shared<XdgLoginItemService>(QCoreApplication::applicationFilePath());
    s.filePanels = std::make_shared<QtFilePanels>();
    s.pasteboard = std::make_shared<QtPasteboard>();
    s.systemAudio = std::make_shared<PulseSystemAudioCapture>();
    s.microphone = std::make_shared<PulseMicrophoneCapture>();
    s.permissions = std::make_shared<PulsePermissionProvider>();
    // The encoder loads at the first recording, so an idle tray app maps no FFmpeg libraries.
    s.assetWriters = std::make_shared<LazyAssetWriterFactory>();
    s.bookmarks = std::make_shared<FsBookmarkService>();
    s.volumes = std::make_shared<StatvfsVolumeInfo>();
    s.languageModel = std::make_shared<DesktopLanguageModelProbe>();
}
