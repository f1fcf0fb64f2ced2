#pragma once

#include "platform/SoundServerState.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class DesktopNotifications;
class UserDefaults;
class WorkItem;
class WorkScheduler;

// Notices calls: another program that starts recording from a microphone while Parlotte is not
// recording. Depending on the "When a call starts" preference it offers to record (a desktop
// notification and the popover's offer), starts recording at once, or does nothing. A recording
// it started stops itself once that program's microphone stream has been gone for
// kCallEndedAfter, when "Stop when the call ends" is on. Parlotte's own streams, streams from a
// sink's monitor and the programs on the ignore list never count.
//
// Fed the sound server's published state; time only through the scheduler. Main thread.
class CallDetector : public QObject {
    Q_OBJECT
public:
    enum class Reaction { ask, recordAutomatically, doNothing };

    static constexpr const char* kReactionKey = "quillwork.huddle-taper.callDetectionReaction";
    static constexpr const char* kIgnoredAppsKey =
        "quillwork.huddle-taper.callDetectionIgnoredApps";
    static constexpr const char* kStopWhenCallEndsKey = "quillwork.huddle-taper.stopWhenCallEnds";
    static constexpr std::chrono::milliseconds kCallEndedAfter{60000};
    static constexpr const char* kNotificationTag = "call-offer";

    struct Recorder {
        std::function<bool()> isRecording;
        std::function<void()> startRecording;
        std::function<void()> stopRecording;
    };

    // notifications may be null (no desktop session): the offer is then only in the popover.
    CallDetector(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<WorkScheduler> scheduler,
                 std::shared_ptr<DesktopNotifications> notifications, Recorder recorder,
                 QObject* parent = nullptr);
    ~CallDetector() override;

    static CallDetector& shared();
    static void installShared(CallDetector* instance);

    // The preferences, read each time. An unknown stored reaction reads as ask.
    static Reaction reaction(const UserDefaults& defaults);
    static void setReaction(UserDefaults& defaults, Reaction reaction);
    static bool stopsWhenCallEnds(const UserDefaults& defaults);
    // The ignore list: program names, one per line in the stored string, compared without case.
    static QStringList ignoredApps(const UserDefaults& defaults);
    static void setIgnoredApps(UserDefaults& defaults, const QStringList& apps);

    // The name a stream's program goes by: its application name, else its binary.
    static QString appName(const SoundCaptureStream& stream);
    // Whether the stream is another program recording from a microphone.
    static bool isMicrophoneStream(const SoundServerState& state, const SoundCaptureStream& stream);
    static QString offerText(const QString& app);

    // Each published server state.
    void update(const SoundServerState& state);
    // The engine's recording state, on each change.
    void recordingChanged(bool recording);

    // The program the pending offer is for; none while there is no offer.
    std::optional<QString> offeredApp() const { return m_offeredApp; }
    // The program whose call the running recording follows (started from an offer or
    // automatically); none otherwise.
    std::optional<QString> followedApp() const { return m_followedApp; }

    // The offer's answers, from the popover or the notification.
    void record();
    void notNow();
    void neverFor();

signals:
    void offerChanged();

private:
    void offer(const QString& app);
    void withdrawOffer();
    void startFor(const QString& app);
    bool isIgnored(const QString& app) const;
    bool hasStreamOf(const QString& app) const;
    void watchCallEnd();

    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<WorkScheduler> m_scheduler;
    std::shared_ptr<DesktopNotifications> m_notifications;
    Recorder m_recorder;

    SoundServerState m_state;
    std::set<std::uint32_t> m_seen; // microphone streams already judged
    std::optional<QString> m_offeredApp;
    std::optional<QString> m_startingFor; // asked the engine to record for this call
    std::optional<QString> m_followedApp;
    std::shared_ptr<WorkItem> m_stopItem;
    bool m_recording = false;
};
