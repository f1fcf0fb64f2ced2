/*
 * Turns each sound server snapshot into an offer to record, an automatic start or a delayed stop.
 * update() compares the snapshot's microphone streams with those of the previous one, and a new
 * stream from a program that is not ignored leads to offer() or startFor(). recordingChanged()
 * then ties the recording to the program startFor() noted, and both end in watchCallEnd(), which
 * arms or cancels the stop. The state they share has no lock, so they must stay on the main
 * thread.
 */
#include "CallDetector.h"

#include "base/Dispatch.h"
#include "base/OutsideText.h"
#include "base/SharedInstance.h"
#include "base/WorkItem.h"
#include "base/WorkScheduler.h"
#include "platform/DesktopNotifications.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

// Written to the user's preferences: if one of these changes, a reaction stored under the old word
// reads as ask.
constexpr const char* kAsk = "ask";
constexpr const char* kRecord = "record";
constexpr const char* kNothing = "nothing";

// Button keys that come back to the callback in offer(). They are separate from the stored
// reactions, though "record" is spelled the same.
constexpr const char* kActionRecord = "record";
constexpr const char* kActionNotNow = "not-now";
constexpr const char* kActionNever = "never";

bool endsWith(const std::string& text, const std::string& tail) {
    // The size test comes first because the unsigned subtraction below would wrap for a text
    // shorter than the tail.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

CallDetector::CallDetector(std::shared_ptr<UserDefaults> defaults,
                           std::shared_ptr<WorkScheduler> scheduler,
                           std::shared_ptr<DesktopNotifications> notifications, Recorder recorder,
                           QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_scheduler(std::move(scheduler)),
      m_notifications(std::move(notifications)), m_recorder(std::move(recorder)) {
    Q_ASSERT(Dispatch::isMainThread());
    // A recording already running at this point has no followed program, so watchCallEnd() leaves
    // it alone.
    m_recording = m_recorder.isRecording && m_recorder.isRecording();
}

CallDetector::~CallDetector() {
    // The scheduler was handed the same item, so dropping our pointer would not be enough to call
    // it off.
    if (m_stopItem)
        m_stopItem->cancel();
}

CallDetector& CallDetector::shared() {
    return SharedInstance<CallDetector>::get("CallDetector");
}

void CallDetector::installShared(CallDetector* instance) {
    SharedInstance<CallDetector>::install(instance);
}

CallDetector::Reaction CallDetector::reaction(const UserDefaults& defaults) {
    const std::string value = defaults.stringValue(kReactionKey).value_or(std::string());
    if (value == kRecord)
        return Reaction::recordAutomatically;
    if (value == kNothing)
        return Reaction::doNothing;
    return Reaction::ask;
}

void CallDetector::setReaction(UserDefaults& defaults, Reaction reaction) {
    switch (reaction) {
    case Reaction::ask:
        defaults.setString(kReactionKey, kAsk);
        return;
    case Reaction::recordAutomatically:
        defaults.setString(kReactionKey, kRecord);
        return;
    case Reaction::doNothing:
        defaults.setString(kReactionKey, kNothing);
        return;
    }
}

bool CallDetector::stopsWhenCallEnds(const UserDefaults& defaults) {
    return defaults.boolForKey(kStopWhenCallEndsKey, true);
}

QStringList CallDetector::ignoredApps(const UserDefaults& defaults) {
    const QString stored =
        QString::fromStdString(defaults.stringValue(kIgnoredAppsKey).value_or(std::string()));
    QStringList apps;
    for (const QString& line : stored.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (const QString app = line.trimmed(); !app.isEmpty())
            apps << app;
    return apps;
}

void CallDetector::setIgnoredApps(UserDefaults& defaults, const QStringList& apps) {
    QStringList clean;
    for (const QString& app : apps) {
        // One name per line: a line break inside a name would split it in two.
        const QString one = app.simplified();
        // The first spelling wins: "Foo  Bar" followed by "foo bar" stores just "Foo Bar".
        if (!one.isEmpty() && !clean.contains(one, Qt::CaseInsensitive))
            clean << one;
    }
    if (clean.isEmpty())
        defaults.remove(kIgnoredAppsKey);
    else
        defaults.setString(kIgnoredAppsKey, clean.join(QLatin1Char('\n')).toStdString());
}

QString CallDetector::appName(const SoundCaptureStream& stream) {
    // Simplified the same way as in setIgnoredApps(), so a name with odd spacing or a line break
    // still matches its entry in the ignore list.
    const QString name = QString::fromStdString(stream.applicationName).simplified();
    if (!name.isEmpty())
        return name;
    return QString::fromStdString(stream.processBinary).simplified();
}

bool CallDetector::isMicrophoneStream(const SoundServerState& state,
                                      const SoundCaptureStream& stream) {
    // A stream without a name could be neither offered by name nor put on the ignore list.
    if (stream.isOwn || appName(stream).isEmpty())
        return false;
    // For a listed source the server's own flag decides, whatever the name ends in.
    if (const SoundDevice* source = state.source(stream.sourceName))
        return !source->isMonitor;
    // A source not (yet) listed: its name still tells a monitor.
    return !stream.sourceName.empty() && !endsWith(stream.sourceName, ".monitor");
}

QString CallDetector::offerText(const QString& app) {
    return QCoreApplication::translate("CallDetector",
                                       "%1 is using the microphone. Record this meeting?")
        .arg(OutsideText::name(app));
}

void CallDetector::update(const SoundServerState& state) {
    Q_ASSERT(Dispatch::isMainThread());
    if (state.status != SoundServerStatus::ready)
        return; // unknown: neither a new call nor an ended one
    // Kept as a member because hasStreamOf() reads it later too, when the recording state changes
    // or the pending stop fires.
    m_state = state;

    std::optional<QString> newcomer;
    std::set<std::uint32_t> current;
    for (const SoundCaptureStream& stream : m_state.captureStreams) {
        if (!isMicrophoneStream(m_state, stream))
            continue;
        // Noted even if ignored or if a recording is running, so a stream is judged once, when it
        // appears. Taking a program off the ignore list brings no offer for a stream already open.
        current.insert(stream.index);
        // With several new streams in one snapshot, the last one listed is the newcomer.
        if (!m_seen.count(stream.index) && !isIgnored(appName(stream)))
            newcomer = appName(stream);
    }
    // Replaced, not merged: after {4, 7}, a snapshot with {7, 9} makes 9 new and forgets 4, so an
    // index the server hands out again counts as a new stream.
    m_seen = std::move(current);

    if (m_offeredApp && !hasStreamOf(*m_offeredApp))
        withdrawOffer(); // the call ended before anyone answered
    if (newcomer && !m_recording) {
        switch (reaction(*m_defaults)) {
        case Reaction::ask:
            offer(*newcomer);
            break;
        case Reaction::recordAutomatically:
            startFor(*newcomer);
            break;
        case Reaction::doNothing:
            break;
        }
    }
    // Needed on every ready snapshot, not just on new streams: a followed stream that vanishes or
    // returns shows up here.
    watchCallEnd();
}

void CallDetector::recordingChanged(bool recording) {
    Q_ASSERT(Dispatch::isMainThread());
    // A repeated report must stop here. m_startingFor is already used up by then, so going on
    // would clear m_followedApp and the recording would lose its call.
    if (recording == m_recording)
        return;
    m_recording = recording;
    if (recording) {
        // Whichever way it started, an offer to record is moot now.
        withdrawOffer();
        // If m_startingFor is empty the recording follows no call, and watchCallEnd() never stops
        // it.
        m_followedApp = m_startingFor;
        m_startingFor.reset();
    } else {
        m_followedApp.reset();
        m_startingFor.reset();
    }
    watchCallEnd();
}

void CallDetector::record() {
    if (!m_offeredApp)
        return;
    // Copied because withdrawOffer() resets the optional it comes from.
    const QString app = *m_offeredApp;
    withdrawOffer();
    if (!m_recording)
        startFor(app);
}

void CallDetector::notNow() {
    withdrawOffer();
}

void CallDetector::neverFor() {
    if (!m_offeredApp)
        return;
    QStringList apps = ignoredApps(*m_defaults);
    apps << *m_offeredApp;
    // Drops the duplicate if the name is already listed, and must come before withdrawOffer(),
    // which clears the name.
    setIgnoredApps(*m_defaults, apps);
    withdrawOffer();
}

void CallDetector::offer(const QString& app) {
    m_offeredApp = app;
    if (m_notifications) {
        DesktopNotifications::Notification n;
        n.summary = offerText(app).toStdString();
        n.tag = kNotificationTag;
        n.actions = {
            {kActionRecord, QCoreApplication::translate("CallDetector", "Record").toStdString()},
            {kActionNotNow, QCoreApplication::translate("CallDetector", "Not Now").toStdString()},
            {kActionNever, QCoreApplication::translate("CallDetector", "Never for %1")
                               .arg(OutsideText::name(app))
                               .toStdString()}};
        // Held weakly because the notification's callback may come after this object is gone.
        QPointer<CallDetector> self(this);
        m_notifications->show(n, [self, app](const std::string& key) {
            // An answer to an offer that has since been replaced or withdrawn changes nothing.
            if (!self || self->m_offeredApp != app)
                return;
            if (key == kActionRecord)
                self->record();
            else if (key == kActionNever)
                self->neverFor();
            else if (key == kActionNotNow)
                self->notNow();
        });
    }
    emit offerChanged();
}

void CallDetector::withdrawOffer() {
    if (!m_offeredApp)
        return;
    // Cleared before the calls below, so whatever they set off already finds no offer, and a late
    // answer is turned away in offer()'s callback.
    m_offeredApp.reset();
    if (m_notifications)
        m_notifications->withdraw(kNotificationTag);
    emit offerChanged();
}

void CallDetector::startFor(const QString& app) {
    // Set before the call, since the recorder may report the new state through recordingChanged()
    // before it returns.
    m_startingFor = app;
    if (m_recorder.startRecording)
        m_recorder.startRecording();
}

bool CallDetector::isIgnored(const QString& app) const {
    return ignoredApps(*m_defaults).contains(app, Qt::CaseInsensitive);
}

// Matches by program and not by stream index, so a program that closes its stream and opens
// another still counts as in the call.
bool CallDetector::hasStreamOf(const QString& app) const {
    for (const SoundCaptureStream& stream : m_state.captureStreams)
        if (isMicrophoneStream(m_state, stream) &&
            appName(stream).compare(app, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// While a followed call's stream is gone, one stop is pending; it goes when the stream returns.
void CallDetector::watchCallEnd() {
    // With kCallEndedAfter at 60 s: a stream gone at 0 s arms a stop for 60 s; if it returns at 20
    // s the stop is cancelled, and if it goes again at 30 s a new one is due at 90 s.
    const bool ended = m_recording && m_followedApp && stopsWhenCallEnds(*m_defaults) &&
                       !hasStreamOf(*m_followedApp);
    if (!ended) {
        if (m_stopItem) {
            m_stopItem->cancel();
            m_stopItem.reset();
        }
        return;
    }
    // The first deadline stands. Arming anew on each snapshot would keep pushing the stop back
    // while the server stays busy.
    if (m_stopItem)
        return;
    QPointer<CallDetector> self(this);
    m_stopItem = std::make_shared<WorkItem>([self] {
        if (!self)
            return;
        // Reset before stopRecording(), which may lead straight back into watchCallEnd(); that
        // must not find an item that has already fired.
        self->m_stopItem.reset();
        if (self->m_recording && self->m_followedApp && !self->hasStreamOf(*self->m_followedApp) &&
            self->m_recorder.stopRecording)
            self->m_recorder.stopRecording();
    });
    m_scheduler->schedule(kCallEndedAfter, m_stopItem);
}
