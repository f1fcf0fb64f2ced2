/*
 * Answers the platform interfaces from memory, with fixed values or with values that the script
 * sets. Permissions and SoundServer carry the state that changes: the script writes the public
 * fields of the first and hands the second a whole new state through publish(). Requests for
 * capture succeed but no buffer handler is ever called, while a request for a writer fails.
 * Completions that do get an answer are posted through Dispatch rather than run inside the call,
 * so callers go through their asynchronous path.
 */
#pragma once

#include "base/Dispatch.h"
#include "platform/AssetWriter.h"
#include "platform/FilePanels.h"
#include "platform/LoginItemService.h"
#include "platform/MicrophoneCapture.h"
#include "platform/PermissionProvider.h"
#include "platform/SoundServer.h"
#include "platform/SystemAudioCapture.h"
#include "platform/VolumeInfo.h"
#include "platform/Workspace.h"

#include <atomic>
#include <map>
#include <string>

// Stand-ins for the sound server, the desktop and the encoder, so the windows can be put into
// each state without hardware, a session bus or a sound server. Nothing here records audio.
namespace staged {

// Rights as the script sets them; a microphone request is allowed.
class Permissions final : public PermissionProvider {
public:
    bool preflightScreenCaptureAccess() override { return screenHeld; }
    // Asking does not grant anything here: the answer is whatever the script last put in
    // screenHeld.
    bool requestScreenCaptureAccess() override { return screenHeld; }
    MicrophoneAuthorization microphoneAuthorization() override { return microphone; }
    void requestMicrophoneAccess(std::function<void(bool)> completion) override {
        // Set before the completion is posted, so code that reads the authorization again from its
        // callback already sees authorized.
        microphone = MicrophoneAuthorization::authorized;
        Dispatch::mainAsync([completion] { completion(true); });
    }

    SoundServerStatus serverStatus() override { return server; }

    // Atomic, so the script can change these while another thread asks for them.
    std::atomic<bool> screenHeld{false};
    std::atomic<MicrophoneAuthorization> microphone{MicrophoneAuthorization::notDetermined};
    std::atomic<SoundServerStatus> server{SoundServerStatus::ready};
};

// Opens nothing; the notes library counts as present.
class Workspace final : public ::Workspace {
public:
    bool openURL(const std::string&) override { return true; }
    void revealFile(const std::string&) override {}
    bool isApplicationInstalled(const std::string& id) override { return id == "com.apple.Notes"; }
};

// A stream that starts and stops at once and delivers no audio.
class SilentStream final : public SystemAudioStream {
public:
    // The handler is dropped, so the stream has no way to deliver a buffer later.
    Result<void> addAudioOutput(BufferHandler) override { return {}; }
    void startCapture(Completion completion) override {
        // An empty optional means no error. It arrives from the global queue, so the caller sees
        // start and stop finish on another thread.
        Dispatch::globalAsync([completion] { completion(std::nullopt); });
    }
    void stopCapture(Completion completion) override {
        Dispatch::globalAsync([completion] { completion(std::nullopt); });
    }
};

// Offers a single entry, whose id is the same as the name of the default sink in SoundServer
// below.
class SystemAudio final : public SystemAudioCapture {
public:
    void getShareableContent(ContentCompletion completion) override {
        Dispatch::globalAsync([completion] {
            completion(ShareableContent{{{"speakers", "Speakers"}}}, std::nullopt);
        });
    }
    std::unique_ptr<SystemAudioStream> makeStream(const CaptureDisplay&,
                                                  const SystemAudioStreamConfiguration&) override {
        return std::make_unique<SilentStream>();
    }
};

class SilentMicrophoneSession final : public MicrophoneSession {
public:
    void startRunning() override {}
    void stopRunning() override {}
};

// Does not follow Permissions::microphone: this one stays authorized whatever the script sets
// there.
class Microphone final : public MicrophoneCapture {
public:
    MicrophoneAuthorization authorizationStatus() override {
        return MicrophoneAuthorization::authorized;
    }
    std::optional<MicrophoneDevice> defaultDevice() override {
        return MicrophoneDevice{"mic", "Microphone"};
    }
    std::variant<std::unique_ptr<MicrophoneSession>, SessionError>
    makeSession(const MicrophoneDevice&, BufferHandler) override {
        return std::unique_ptr<MicrophoneSession>(std::make_unique<SilentMicrophoneSession>());
    }
};

// No audio ever arrives, so no writer is ever asked for.
class Writers final : public AssetWriterFactory {
public:
    Result<std::unique_ptr<AssetWriter>> makeWriter(const std::string&) override {
        // An error rather than a null writer, so an unexpected request takes the caller's failure
        // path.
        return Error{"staged", 1, "No encoder in the screenshot script."};
    }
};

class Volumes final : public VolumeInfo {
public:
    Result<std::optional<std::int64_t>> freeBytes(const std::string&) override {
        // The cast comes before the shift because 200 << 30 does not fit a 32-bit int. The result
        // is 214748364800 bytes, or 200 GiB, far above the 100 MiB at which a recording is
        // stopped.
        return std::optional<std::int64_t>(std::int64_t(200) << 30);
    }
};

// Panels are never answered: the script does not click them.
class FilePanels final : public ::FilePanels {
public:
    // The callback is dropped without a call, so code that waits for a choice goes on waiting.
    void chooseDirectory(const DirectoryRequest&,
                         std::function<void(std::optional<std::string>)>) override {}
    void chooseSaveFile(const SaveRequest&,
                        std::function<void(std::optional<std::string>)>) override {}
};

// Remembers the last request in a flag and touches no login setting of the desktop. The flag is
// public, so the script can also set it directly.
class LoginItems final : public LoginItemService {
public:
    Result<void> registerItem() override {
        registered = true;
        return {};
    }
    Result<void> unregisterItem() override {
        registered = false;
        return {};
    }
    Status status() const override { return registered ? Status::enabled : Status::notRegistered; }
    bool registered = false;
};

// A sound server whose devices and streams the script sets; publish() tells the listeners.
class SoundServer final : public ::SoundServer {
public:
    // Starts as a ready server with the built-in devices as defaults and a USB headset as the
    // other choice. The source marked true is a monitor, there so that code which filters monitors
    // has one to leave out.
    SoundServer() {
        m_state.status = SoundServerStatus::ready;
        m_state.defaultSinkName = "speakers";
        m_state.defaultSourceName = "laptop-mic";
        m_state.sinks = {{"speakers", "Built-in Speakers", false},
                         {"usb-headset-out", "USB Headset", false}};
        m_state.sources = {{"laptop-mic", "Built-in Microphone", false},
                           {"usb-headset-in", "USB Headset Microphone", false},
                           {"speakers.monitor", "Monitor of Built-in Speakers", true}};
    }
    const SoundServerState& state() const override { return m_state; }
    // The listener is not called with the current state, only by a later publish(), so a
    // subscriber reads state() for the start. Ids count up from 1 and are not reused after
    // unsubscribe().
    int subscribe(Listener listener) override {
        m_listeners[m_nextId] = std::move(listener);
        return m_nextId++;
    }
    void unsubscribe(int id) override { m_listeners.erase(id); }
    void reconnect() override {}

    void publish(SoundServerState state) {
        // Replaced before the listeners run, so state() agrees with what they are given.
        m_state = std::move(state);
        // Iterates over a copy, because a listener may subscribe or unsubscribe during its call
        // and change the map. A listener removed in this round is still called once; one added
        // waits for the next publish().
        const auto listeners = m_listeners;
        for (const auto& [id, listener] : listeners)
            listener(m_state);
    }

private:
    SoundServerState m_state;
    std::map<int, Listener> m_listeners;
    int m_nextId = 1;
};

} // namespace staged
