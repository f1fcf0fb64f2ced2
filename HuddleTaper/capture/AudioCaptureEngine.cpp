#include "capture/AudioCaptureEngine.h"
#include "base/SharedInstance.h"

#include "app/RecorderUIModel.h"
#include "base/Dispatch.h"
#include "base/NotificationCenter.h"
#include "capture/FragmentInbox.h"
#include "platform/DesktopNotifications.h"
#include "platform/Services.h"
#include "platform/UserDefaults.h"
#include "storage/RecordingFileManager.h"

#include <QFileInfo>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <cerrno>

// Handlers given to the platform hold the engine through this: the queue and the engine's
// life token weakly, so a buffer or completion that comes late finds nothing and does nothing.
struct AudioCaptureEngine::WeakRef {
    std::weak_ptr<SerialQueue> queue;
    std::weak_ptr<void> life;
    AudioCaptureEngine* engine = nullptr;

    // Any thread. Runs fn on the engine queue while the engine lives.
    void async(std::function<void(AudioCaptureEngine&)> fn) const {
        auto q = queue.lock();
        if (!q)
            return;
        q->async([life = life, engine = engine, fn = std::move(fn)] {
            if (auto alive = life.lock())
                fn(*engine);
        });
    }
};

// One recording's two inboxes and the wake-up they share: the engine queue is woken once for
// whatever both sources deliver until it drains them.
struct AudioCaptureEngine::Inboxes {
    // 2.7 s of stereo and 5.4 s of mono float samples at 48 kHz: far more than the engine queue
    // ever lags, and allocated once per recording.
    static constexpr std::size_t kBytes = 1 << 20;
    static constexpr std::size_t kFragments = 512;
    // Buffers of one source that wake the queue even while the other source has too little.
    static constexpr std::size_t kWakeAlone = 8;
    // What each source must hold before the queue is woken: the mixer makes nothing of less
    // than one block from both.
    static constexpr std::int64_t kWakeFrames = AudioMixer::kBlockFrames;

    FragmentInbox system{kBytes, kFragments};
    FragmentInbox mic{kBytes, kFragments};
    std::atomic<bool> wakePending{false};
};

// The mixer's view of the writer fields. Engine queue only.
class AudioCaptureEngine::WriterSide final : public MixerWriterSide {
public:
    explicit WriterSide(AudioCaptureEngine& engine) : m_engine(engine) {}

    bool hasWriter() const override { return m_engine.m_assetWriter != nullptr; }
    bool setupWriterFromFirstMixedBlock() override {
        return m_engine.setupWriterAndInputFromFirstMixedBlock();
    }
    void writerSetupFailed() override {
        m_engine.setErrorOnMain(m_engine.m_writerSetupError.isEmpty()
                                    ? QStringLiteral("Failed to setup audio writer.")
                                    : m_engine.m_writerSetupError);
        m_engine.performStopRecording();
    }
    // A writer that failed (a full disk) never recovers: the recording is stopped rather than
    // left running into nothing until the user presses Stop.
    bool isWriting() const override {
        if (!m_engine.m_assetWriter)
            return false;
        const AssetWriterStatus status = m_engine.m_assetWriter->status();
        if (status == AssetWriterStatus::failed)
            m_engine.noticeWriterFailed();
        return status == AssetWriterStatus::writing;
    }
    bool hasInput() const override { return m_engine.m_writerInput != nullptr; }
    bool isReadyForMoreMediaData() const override {
        return m_engine.m_writerInput->isReadyForMoreMediaData();
    }
    void appendSampleBuffer(PcmSampleBuffer& buffer) override {
        m_engine.m_writerInput->appendReusingStorage(buffer);
    }

private:
    AudioCaptureEngine& m_engine;
};

namespace {

QString text(const Error& error) {
    return QString::fromStdString(error.localizedDescription());
}

// Enough for every recorder that could start in one minute.
constexpr int kNameClaimAttempts = 64;

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

QString defaultFolderNotice(const QString& folder, const QString& why) {
    return QStringLiteral("Recording to the default folder: %1 %2.").arg(folder, why);
}

} // namespace

AudioCaptureEngine& AudioCaptureEngine::shared() {
    return SharedInstance<AudioCaptureEngine>::get("AudioCaptureEngine");
}

void AudioCaptureEngine::installShared(AudioCaptureEngine* instance) {
    SharedInstance<AudioCaptureEngine>::install(instance);
}

AudioCaptureEngine::AudioCaptureEngine(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_self(this),
      m_life(std::make_shared<int>(0)), m_queue(std::make_shared<SerialQueue>(kQueueLabel)) {
    if (!m_deps.notifications)
        m_deps.notifications = &NotificationCenter::defaultCenter();
    if (!m_deps.alerts)
        m_deps.alerts = &RecorderUIModel::shared();
    m_writerSide = std::make_unique<WriterSide>(*this);
    m_mixer = std::make_unique<AudioMixer>(*m_writerSide);
}

AudioCaptureEngine::~AudioCaptureEngine() {
    // Blocks queued from now on find the engine gone; the barrier waits for one already running.
    m_life.reset();
    m_queue->sync([] {});
}

const char* AudioCaptureEngine::queueLabel() const {
    return kQueueLabel;
}

AudioCaptureEngine::WeakRef AudioCaptureEngine::weakRef() const {
    return WeakRef{m_queue, m_life, const_cast<AudioCaptureEngine*>(this)};
}

bool AudioCaptureEngine::onQueue() const {
    return m_queue->isCurrent();
}

std::function<void(const AudioBuffer&)> AudioCaptureEngine::inboxHandler(bool system) const {
    // The capture thread allocates nothing here: the buffer is copied into the inbox, and only
    // the first buffer since the last drain posts a wake-up. The mixer needs a block from both
    // sources, so a buffer wakes nobody until both inboxes hold one (a later buffer will),
    // unless its own inbox is filling up.
    return [inboxes = m_inboxes, ref = weakRef(), system](const AudioBuffer& buffer) {
        FragmentInbox& own = system ? inboxes->system : inboxes->mic;
        const FragmentInbox& other = system ? inboxes->mic : inboxes->system;
        own.push(buffer);
        const bool blockFromBoth = own.pendingFrames() >= Inboxes::kWakeFrames &&
                                   other.pendingFrames() >= Inboxes::kWakeFrames;
        if (!blockFromBoth && own.size() < Inboxes::kWakeAlone)
            return;
        if (!inboxes->wakePending.exchange(true))
            ref.async([inboxes](AudioCaptureEngine& e) { e.drainInboxes(inboxes); });
    };
}

void AudioCaptureEngine::drainInboxes(const std::shared_ptr<Inboxes>& inboxes) {
    Q_ASSERT(onQueue());
    // Cleared before reading, so a buffer pushed from now on posts a wake-up of its own.
    inboxes->wakePending.store(false);
    if (inboxes != m_inboxes)
        return; // an earlier recording's late buffers
    // Paused, buffers still go to the mixer: what was stamped before the pause is the file's,
    // and the mixer leaves out what was stamped during it.
    const bool metersWanted = m_metersWanted.load(std::memory_order_relaxed);
    if (metersWanted != m_mixer->isMetering())
        m_mixer->setMetering(metersWanted);
    // In stamp order across the sources, as they would have arrived one by one.
    for (;;) {
        const auto system = inboxes->system.front();
        const auto mic = inboxes->mic.front();
        if (!system && !mic)
            break;
        const bool takeSystem = system && (!mic || system->view.presentationTimeSeconds <=
                                                       mic->view.presentationTimeSeconds);
        const FragmentInbox::Fragment& f = takeSystem ? *system : *mic;
        watchServer(takeSystem ? m_systemServer : m_micServer, f.serverLostSince,
                    f.view.presentationTimeSeconds, f.frameCount);
        if (takeSystem)
            m_mixer->handleSystemBuffer(f.view);
        else
            m_mixer->handleMicBuffer(f.view);
        (takeSystem ? inboxes->system : inboxes->mic).pop();
        if (inboxes != m_inboxes)
            return; // the mixer stopped the recording (writer setup failed)
    }
    publishServerState();
    publishMeterAndSilence();
}

void AudioCaptureEngine::publishMeterAndSilence() {
    // At most one reading per drain: a late drain gives one reading over all it mixed.
    if (m_mixer->isMetering() && m_mixer->levelTotals().frames >= kMeterFrames)
        setLevelsOnMain(m_mixer->takeLevels().levels());
    const SilenceWatch& silence = m_mixer->silence();
    if (silence.micSilent() == m_micSilent && silence.systemSilent() == m_systemSilent)
        return;
    m_micSilent = silence.micSilent();
    m_systemSilent = silence.systemSilent();
    setSilenceOnMain(m_micSilent, m_systemSilent);
}

void AudioCaptureEngine::setMetersWanted(bool wanted) {
    m_metersWanted.store(wanted, std::memory_order_relaxed);
}

namespace {
// Seconds on the host clock every capture buffer is stamped on (CLOCK_MONOTONIC).
double hostSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void AudioCaptureEngine::pauseRecording() {
    // The moment of the request, not of its turn on the queue: buffers are placed by their
    // stamps, and a source gathers up to a tenth of a second before it delivers.
    const double at = hostSeconds();
    weakRef().async([at](AudioCaptureEngine& e) { e.performPause(at); });
}

void AudioCaptureEngine::resumeRecording() {
    const double at = hostSeconds();
    weakRef().async([at](AudioCaptureEngine& e) { e.performResume(at); });
}

void AudioCaptureEngine::performPause(double atSeconds) {
    Q_ASSERT(onQueue());
    if (m_state != State::recording)
        return;
    if (m_inboxes)
        drainInboxes(m_inboxes);
    if (m_state != State::recording)
        return;
    m_mixer->pauseAt(atSeconds);
    m_state = State::paused;
    setPausedOnMain(true);
}

void AudioCaptureEngine::performResume(double atSeconds) {
    Q_ASSERT(onQueue());
    if (m_state != State::paused)
        return;
    // Stamped before the pause, or during it (and left out): all taken before the clock moves.
    if (m_inboxes)
        drainInboxes(m_inboxes);
    m_mixer->resumeAt(atSeconds);
    m_state = State::recording;
    setPausedOnMain(false);
}

void AudioCaptureEngine::watchServer(
    ServerWatch& watch, const std::optional<std::chrono::system_clock::time_point>& lostSince,
    double startSeconds, std::int64_t frameCount) {
    if (!lostSince) {
        watch = ServerWatch{};
        return;
    }
    if (!watch.lostAtSeconds) {
        watch.lostAtSeconds = startSeconds;
        watch.lostSince = *lostSince;
    }
    const double end = startSeconds + double(frameCount) / AudioMixer::kSampleRateHz;
    const double delay = std::chrono::duration<double>(kServerLostReportDelay).count();
    if (end - *watch.lostAtSeconds >= delay)
        watch.lostLongEnough = true;
}

void AudioCaptureEngine::publishServerState() {
    // One message for both sources: the earliest loss that has lasted long enough.
    std::optional<std::chrono::system_clock::time_point> since;
    for (const ServerWatch* w : {&m_systemServer, &m_micServer})
        if (w->lostLongEnough && (!since || w->lostSince < *since))
            since = w->lostSince;
    QString message;
    if (since) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(since->time_since_epoch())
                .count();
        message = QString::fromUtf8(kServerLostPrefix) +
                  QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
    }
    if (message == m_serverLostMessage)
        return;
    if (message.isEmpty())
        clearErrorOnMain(m_serverLostMessage);
    else
        setErrorOnMain(message);
    m_serverLostMessage = message;
}

void AudioCaptureEngine::startRecording() {
    weakRef().async([](AudioCaptureEngine& e) { e.performStartRecording(); });
}

void AudioCaptureEngine::stopRecording() {
    weakRef().async([](AudioCaptureEngine& e) { e.performStopRecording(); });
}

void AudioCaptureEngine::recoverUnfinishedRecordings() {
    std::shared_ptr<AssetWriterFactory> writers = m_deps.writers;
    RecordingFileManager* files = m_deps.fileManager;
    QPointer<AudioCaptureEngine> self = m_self;
    QPointer<RecorderUIModel> alerts(m_deps.alerts);
    // A recovered recording gets its note as a finished one does.
    const bool autoCreateNote = m_deps.defaults && m_deps.defaults->boolForKey(kAutoCreateNoteKey);
    NoteCreator createNote = autoCreateNote ? m_deps.createNote : NoteCreator();
    Dispatch::globalAsync([writers, files, self, alerts, createNote] {
        QStringList finished, lost, notices;
        if (writers && files) {
            QStringList folders;
            for (const auto& folder :
                 {files->currentRecordingsDirectoryPath(), files->defaultRecordingsDirectoryPath()})
                if (folder && !folders.contains(*folder))
                    folders << *folder;
            for (const QString& folder : folders) {
                const RecoveryReport report = writers->recoverLeftovers(folder.toStdString());
                for (const std::string& path : report.finished) {
                    const QString recovered = QString::fromStdString(path);
                    files->appendToTestLog(QDateTime::currentDateTime(), recovered);
                    finished << recovered;
                    if (createNote) {
                        const QFileInfo info(recovered);
                        const QDateTime born = info.birthTime();
                        createNote(QUrl::fromLocalFile(recovered),
                                   born.isValid() ? born : info.lastModified());
                    }
                }
                for (const std::string& path : report.lost)
                    lost << QString::fromStdString(path);
                // Said once: a file left where it is would otherwise be named at every start.
                for (const RecoveryReport::Notice& notice : report.notices) {
                    if (!notice.onceKey.empty() &&
                        !files->isFirstMention(QString::fromStdString(notice.onceKey)))
                        continue;
                    const QString message = QString::fromStdString(notice.message);
                    files->appendNoteToTestLog(QDateTime::currentDateTime(),
                                               message + QLatin1Char(' ') +
                                                   QString::fromStdString(notice.path));
                    notices << message;
                }
            }
        }
        Dispatch::mainAsync([self, alerts, finished, lost, notices] {
            if (!self)
                return;
            for (const QString& path : lost)
                emit self->interruptedRecordingLost(path);
            for (const QString& notice : notices)
                emit self->recoveryNotice(notice);
            if (!notices.isEmpty() && alerts)
                alerts->showRecoveryNotice(notices.join(QLatin1Char('\n')));
            emit self->recoveryFinished(finished);
        });
    });
}

// --- Start -------------------------------------------------------------------------------------

void AudioCaptureEngine::performStartRecording() {
    Q_ASSERT(onQueue());
    // A second start while a recording is still alive would reset the rings and clock under a
    // writer that is still open and interleave two recordings in one file; it is ignored.
    if (m_state != State::idle)
        return;

    clearErrorOnMain();
    m_mixer->reset(AudioMixer::kRingFrames);
    ++m_recordingId;
    m_state = State::preparing;
    m_inboxes = std::make_shared<Inboxes>();
    m_systemServer = ServerWatch{};
    m_micServer = ServerWatch{};
    m_serverLostMessage.clear();
    m_micSilent = false;
    m_systemSilent = false;

    m_writerSetupError.clear();
    setStorageNoticeOnMain(QString());
    auto chosen = m_deps.fileManager->generateFileURL();
    if (!chosen) {
        // The chosen folder is missing, nearly full or unusable: the default one takes it.
        const auto* why = chosen.error().fileManagerError();
        const bool full =
            why && why->code == RecordingFileManagerError::Code::insufficientDiskSpace;
        const auto custom = m_deps.fileManager->resolvedCustomDirectoryPath();
        chosen = m_deps.fileManager->generateFileURLInApplicationSupport();
        if (chosen && custom)
            setStorageNoticeOnMain(
                defaultFolderNotice(*custom, full ? QStringLiteral("is nearly full")
                                                  : QStringLiteral("is not usable")));
    }
    if (!chosen) {
        const StorageError& error = chosen.error();
        if (error.fileManagerError())
            raiseAlertOnMain(&RecorderUIModel::showDiskFull);
        failStart(error.description());
        return;
    }
    m_outputPath = chosen.value().toLocalFile();
    setOutputURLOnMain(chosen.value());

    if (!startMicCapture())
        return;
    startSystemCapture(m_recordingId);
}

void AudioCaptureEngine::failStart(const QString& message) {
    setErrorOnMain(message);
    performStopRecording();
}

bool AudioCaptureEngine::startMicCapture() {
    MicrophoneCapture* mic = m_deps.microphone.get();
    const MicrophoneAuthorization authorization =
        mic ? mic->authorizationStatus() : MicrophoneAuthorization::denied;
    if (authorization != MicrophoneAuthorization::authorized) {
        raiseAlertOnMain(&RecorderUIModel::showPermissionDenied);
        failStart(
            authorization == MicrophoneAuthorization::serverUnreachable
                ? QStringLiteral("Can\u2019t reach the sound server (PulseAudio or PipeWire).")
                : QStringLiteral("No microphone found. Connect one or choose it in your "
                                 "sound settings."));
        return false;
    }
    const auto device = mic->defaultDevice();
    if (!device) {
        failStart(QStringLiteral("No microphone available."));
        return false;
    }
    auto made = mic->makeSession(*device, inboxHandler(false));
    if (auto* failure = std::get_if<MicrophoneCapture::SessionError>(&made)) {
        switch (failure->failure) {
        case MicrophoneCapture::SessionFailure::inputCreationFailed:
            failStart(QStringLiteral("Microphone input failed: ") + text(failure->error));
            break;
        case MicrophoneCapture::SessionFailure::cannotAddInput:
            failStart(QStringLiteral("Could not add microphone input."));
            break;
        case MicrophoneCapture::SessionFailure::cannotAddOutput:
            failStart(QStringLiteral("Could not add microphone output."));
            break;
        }
        return false;
    }
    auto session = std::move(std::get<std::unique_ptr<MicrophoneSession>>(made));
    if (!session) {
        failStart(QStringLiteral("Microphone input failed: ") +
                  QStringLiteral("The microphone session could not be created."));
        return false;
    }
    m_captureSession = std::move(session);
    m_captureSession->startRunning();
    return true;
}

void AudioCaptureEngine::startSystemCapture(std::uint64_t startId) {
    if (!m_deps.systemAudio) {
        handleShareableContent(
            startId, std::nullopt,
            Error{"SystemAudioCapture", 0, "System audio capture is not available."});
        return;
    }
    m_deps.systemAudio->getShareableContent(
        [ref = weakRef(), startId](std::optional<ShareableContent> content,
                                   std::optional<Error> error) {
            ref.async([startId, content = std::move(content),
                       error = std::move(error)](AudioCaptureEngine& e) mutable {
                e.handleShareableContent(startId, std::move(content), std::move(error));
            });
        });
}

void AudioCaptureEngine::handleShareableContent(std::uint64_t startId,
                                                std::optional<ShareableContent> content,
                                                std::optional<Error> error) {
    Q_ASSERT(onQueue());
    if (startId != m_recordingId || m_state != State::preparing)
        return; // stopped meanwhile
    if (error) {
        raiseAlertOnMain(&RecorderUIModel::showPermissionDenied);
        failStart(QStringLiteral("Could not get shareable content: ") + text(*error));
        return;
    }
    if (!content) {
        failStart(QStringLiteral("No shareable content returned."));
        return;
    }
    if (content->displays.empty()) {
        failStart(QStringLiteral("No display available for system audio capture."));
        return;
    }
    m_contentFilter = content->displays.front();
    SystemAudioStreamConfiguration config;
    config.capturesAudio = true;
    config.excludesCurrentProcessAudio = false;
    config.sampleRateHz = 48000;
    config.channelCount = 2;
    m_streamConfiguration = config;

    auto stream = m_deps.systemAudio->makeStream(*m_contentFilter, config);
    if (!stream) {
        failStart(QStringLiteral("Failed to add stream output: ") +
                  QStringLiteral("The capture stream could not be created."));
        return;
    }
    auto added = stream->addAudioOutput(inboxHandler(true));
    if (!added) {
        stream.reset();
        failStart(QStringLiteral("Failed to add stream output: ") + text(added.error()));
        return;
    }
    m_stream = std::move(stream);
    m_stream->startCapture([ref = weakRef(), startId](std::optional<Error> error) {
        ref.async([startId, error = std::move(error)](AudioCaptureEngine& e) {
            e.handleStreamStarted(startId, error);
        });
    });
}

void AudioCaptureEngine::handleStreamStarted(std::uint64_t startId, std::optional<Error> error) {
    Q_ASSERT(onQueue());
    if (startId != m_recordingId || m_state != State::preparing)
        return; // stopped before the stream came up
    if (error) {
        raiseAlertOnMain(&RecorderUIModel::showPermissionDenied);
        failStart(QStringLiteral("Stream start failed: ") + text(*error));
        return;
    }
    m_state = State::recording;
    setRecordingOnMain(true, QDateTime::currentDateTime());
}

// --- Writer ------------------------------------------------------------------------------------

std::unique_ptr<AssetWriter> AudioCaptureEngine::claimWriter(QString& candidate,
                                                             std::optional<Error>& failure) {
    // The name was chosen before it is claimed, so another recorder starting in the same
    // minute may hold it by now; each claim is exclusive, and a taken name moves on to the
    // next free one in the same folder.
    for (int attempt = 0; attempt < kNameClaimAttempts; ++attempt) {
        auto made = m_deps.writers->makeWriter(candidate.toStdString());
        if (made && made.value())
            return std::move(made.value());
        if (made) {
            failure.reset();
            return nullptr;
        }
        failure = made.error();
        if (made.error().code != EEXIST)
            return nullptr;
        auto next = m_deps.fileManager->generateFileURLInDirectory(folderOf(candidate));
        if (!next)
            return nullptr;
        candidate = next.value().toLocalFile();
    }
    return nullptr;
}

bool AudioCaptureEngine::setupWriterAndInputFromFirstMixedBlock() {
    Q_ASSERT(onQueue());
    if (!m_outputPath || !m_deps.writers)
        return false;
    QString writerPath = *m_outputPath;
    std::optional<Error> failure;
    std::unique_ptr<AssetWriter> writer = claimWriter(writerPath, failure);
    const QString folder = folderOf(*m_outputPath);
    if (!writer) {
        // A folder that refuses the file (read-only, gone): the default folder takes it.
        std::optional<Error> fallbackFailure;
        if (auto second = m_deps.fileManager->generateFileURLInApplicationSupport();
            second && folderOf(second.value().toLocalFile()) != folder) {
            writerPath = second.value().toLocalFile();
            writer = claimWriter(writerPath, fallbackFailure);
            if (writer)
                setStorageNoticeOnMain(
                    defaultFolderNotice(folder, QStringLiteral("is not writable")));
        }
        if (!writer) {
            m_writerSetupError =
                QStringLiteral("Could not record in %1: %2")
                    .arg(folder,
                         failure ? text(*failure) : QStringLiteral("the writer refused it."));
            return false;
        }
    }

    AudioOutputSettings settings;
    settings.formatID = AudioOutputSettings::kFormatMPEG4AAC;
    settings.sampleRateHz = 48000;
    settings.channelCount = 2;
    settings.encoderBitRate = 256000;
    auto input = writer->makeInput(settings);
    if (!input)
        return false;
    input->setExpectsMediaDataInRealTime(true);
    if (!writer->canAddInput(input))
        return false;
    writer->addInput(input);
    writer->startWriting(); // a writer that failed to start shows it through status()
    writer->startSessionAtSourceTime(0, AudioMixer::kSampleRateHz);

    if (writerPath != *m_outputPath) {
        m_outputPath = writerPath;
        setOutputURLOnMain(QUrl::fromLocalFile(writerPath));
    }
    m_assetWriter = std::move(writer);
    m_writerInput = std::move(input);
    scheduleFreeSpaceCheck(m_recordingId);
    return true;
}

// --- Faults while capturing --------------------------------------------------------------------

bool AudioCaptureEngine::isCapturingInto(std::uint64_t recordingId) const {
    return recordingId == m_recordingId && m_assetWriter &&
           (m_state == State::preparing || m_state == State::recording || m_state == State::paused);
}

void AudioCaptureEngine::stopForFault(const QString& reason) {
    m_state = State::faulted; // one fault stop per recording
    setErrorOnMain(QLatin1String(kStoppedPrefix) + reason);
    performStopRecording();
}

void AudioCaptureEngine::noticeWriterFailed() {
    Q_ASSERT(onQueue());
    // Called from inside a drain: the stop runs as its own block, after the drain has returned.
    if (!isCapturingInto(m_recordingId))
        return;
    m_state = State::faulted;
    weakRef().async([id = m_recordingId](AudioCaptureEngine& e) { e.handleWriterFailed(id); });
}

void AudioCaptureEngine::handleWriterFailed(std::uint64_t recordingId) {
    Q_ASSERT(onQueue());
    if (recordingId != m_recordingId || !m_assetWriter || m_state == State::finishing ||
        m_state == State::idle)
        return;
    const std::optional<Error> error = m_assetWriter->error();
    stopForFault(error ? text(*error) : QStringLiteral("The recording could not be written."));
}

void AudioCaptureEngine::scheduleFreeSpaceCheck(std::uint64_t recordingId) {
    // Runs on the engine queue's own thread, so the timer fires there too; the engine's life
    // token keeps a timer that outlives the engine from touching it.
    QTimer::singleShot(kFreeSpaceCheckInterval, m_queue->context(),
                       [life = std::weak_ptr<void>(m_life), engine = this, recordingId] {
                           if (auto alive = life.lock())
                               engine->checkFreeSpace(recordingId);
                       });
}

void AudioCaptureEngine::checkFreeSpace(std::uint64_t recordingId) {
    Q_ASSERT(onQueue());
    if (!isCapturingInto(recordingId) || !m_outputPath)
        return;
    // Only a shortage that the file system reports stops the recording; a failed query does not.
    const QString folder = QFileInfo(*m_outputPath).absolutePath();
    const auto space = m_deps.fileManager->checkDiskSpaceForDirectory(QUrl::fromLocalFile(folder));
    if (!space && space.error().fileManagerError()) {
        stopForFault(space.error().description());
        return;
    }
    scheduleFreeSpaceCheck(recordingId);
}

// --- Stop and finalisation ---------------------------------------------------------------------

void AudioCaptureEngine::performStopRecording() {
    Q_ASSERT(onQueue());
    // One stop per stream, one finish per writer: a second request would finalise twice.
    if (m_state == State::stoppingStream || m_state == State::finishing)
        return;
    // The recording ends now, not where a source's last delivery (rendered ahead) reaches.
    m_mixer->endAt(hostSeconds());
    if (m_captureSession) {
        m_captureSession->stopRunning();
        m_captureSession.reset();
    }
    if (m_stream) {
        m_state = State::stoppingStream;
        m_stream->stopCapture([ref = weakRef()](std::optional<Error>) {
            ref.async([](AudioCaptureEngine& e) { e.handleStreamStopped(); });
        });
        return;
    }
    tearDownMixer();
    if (m_assetWriter) {
        finalizeWriter(); // only reachable if a writer outlived its stream; never drop it
        return;
    }
    m_state = State::idle;
    setRecordingOnMain(false);
    finishedOnMain(QUrl(), false);
}

void AudioCaptureEngine::handleStreamStopped() {
    Q_ASSERT(onQueue());
    if (m_state != State::stoppingStream)
        return;
    // The stream delivers nothing more: what it left in the inboxes still belongs to the file.
    if (m_inboxes)
        drainInboxes(m_inboxes);
    m_stream.reset();
    m_contentFilter.reset();
    m_streamConfiguration.reset();
    tearDownMixer();
    finalizeWriter();
}

void AudioCaptureEngine::tearDownMixer() {
    Q_ASSERT(onQueue());
    m_mixer->tearDown();
    m_inboxes.reset(); // buffers still in flight land in an inbox nobody reads
}

void AudioCaptureEngine::finalizeWriter() {
    Q_ASSERT(onQueue());
    if (m_state == State::finishing)
        return;
    if (!m_assetWriter) {
        m_state = State::idle;
        setRecordingOnMain(false);
        finishedOnMain(QUrl(), false);
        return;
    }
    if (!m_writerInput) {
        m_assetWriter->cancelWriting();
        m_assetWriter.reset();
        m_state = State::idle;
        setRecordingOnMain(false);
        finishedOnMain(QUrl(), false);
        return;
    }
    m_writerInput->markAsFinished();
    const bool autoCreateNote = m_deps.defaults && m_deps.defaults->boolForKey(kAutoCreateNoteKey);
    m_state = State::finishing;
    // The completion touches nothing of the writer: it runs on the writer's thread, which the
    // writer's destructor may be detaching. Status and path are read on the engine queue, where
    // the writer is owned until then.
    m_assetWriter->finishWriting([ref = weakRef(), id = m_recordingId, autoCreateNote] {
        ref.async([id, autoCreateNote](AudioCaptureEngine& e) {
            e.handleWriterFinished(id, autoCreateNote);
        });
    });
}

void AudioCaptureEngine::handleWriterFinished(std::uint64_t recordingId, bool autoCreateNote) {
    Q_ASSERT(onQueue());
    if (recordingId != m_recordingId || m_state != State::finishing || !m_assetWriter)
        return;
    const AssetWriterStatus status = m_assetWriter->status();
    // Where the file ended up (a name taken meanwhile moves it); none when the writer removed
    // a recording that held no audio.
    std::optional<QString> path;
    if (const std::string at = m_assetWriter->path(); !at.empty())
        path = QString::fromStdString(at);
    const bool completed = status == AssetWriterStatus::completed;
    if (!path) {
        // The writer kept nothing: the recording held no audio.
        m_outputPath.reset();
        setOutputURLOnMain(QUrl());
        appendErrorOnMain(QStringLiteral("No audio was recorded, so no file was kept."));
    }
    if (path && path != m_outputPath) {
        m_outputPath = path;
        setOutputURLOnMain(QUrl::fromLocalFile(*path));
    }
    if (completed && path && m_deps.fileManager->fileExists(*path))
        m_deps.fileManager->appendToTestLog(QDateTime::currentDateTime(), *path);
    m_assetWriter.reset();
    m_writerInput.reset();
    m_state = State::idle;
    setRecordingOnMain(false);

    // The notification and the note leave the engine queue: a note may take as long as the
    // notes script takes, and nothing here waits for it.
    const QUrl url = path ? QUrl::fromLocalFile(*path) : QUrl();
    NotificationCenter* notifications = m_deps.notifications;
    NoteCreator createNote = m_deps.createNote;
    QPointer<RecorderUIModel> alerts(m_deps.alerts);
    QPointer<AudioCaptureEngine> self = m_self;
    Dispatch::globalAsync([=] {
        if (completed)
            notifications->post(AppNotification::recordingDidComplete,
                                QVariantMap{{QStringLiteral("url"), url}});
        std::optional<bool> noteFailedDenied;
        if (path && autoCreateNote && createNote) {
            const auto result = createNote(url, QDateTime::currentDateTime());
            if (result && !result->success) {
                const bool denied = result->isAutomationDenied;
                noteFailedDenied = denied;
                Dispatch::mainAsync([alerts, denied] {
                    if (!alerts)
                        return;
                    if (denied)
                        alerts->showNotesAutomationDenied();
                    else
                        alerts->showAppleScriptFailure();
                });
            }
        }
        Dispatch::mainAsync([self, url, completed, noteFailedDenied] {
            if (!self)
                return;
            if (noteFailedDenied)
                emit self->noteCreationFailed(*noteFailedDenied);
            emit self->finalizationFinished(url, completed);
        });
    });
}

// --- Main-thread publishing --------------------------------------------------------------------

void AudioCaptureEngine::setRecordingOnMain(bool recording, const QDateTime& startDate) {
    Dispatch::mainAsync([self = m_self, recording, startDate] {
        if (!self)
            return;
        const QDateTime date = recording ? startDate : QDateTime();
        if (!recording || self->m_recordingStartDate != date) {
            // A new recording, or none: no pause, no silence, no reading.
            const bool wasPaused = self->m_isPaused || self->m_pausedMilliseconds != 0;
            self->m_isPaused = false;
            self->m_pausedSince = QDateTime();
            self->m_pausedMilliseconds = 0;
            if (wasPaused)
                emit self->isPausedChanged(false);
            self->m_levels = SourceLevels{};
            self->applySilence(false, false);
        }
        if (self->m_isRecording != recording) {
            self->m_isRecording = recording;
            emit self->isRecordingChanged(recording);
        }
        if (self->m_recordingStartDate != date ||
            self->m_recordingStartDate.isValid() != date.isValid()) {
            self->m_recordingStartDate = date;
            emit self->recordingStartDateChanged(date);
        }
    });
}

void AudioCaptureEngine::setErrorOnMain(const QString& message) {
    Dispatch::mainAsync([self = m_self, message] {
        if (!self)
            return;
        self->m_lastError = message;
        emit self->lastErrorChanged(message);
    });
}

void AudioCaptureEngine::appendErrorOnMain(const QString& message) {
    Dispatch::mainAsync([self = m_self, message] {
        if (!self)
            return;
        self->m_lastError =
            self->m_lastError.isEmpty() ? message : self->m_lastError + QLatin1Char(' ') + message;
        emit self->lastErrorChanged(self->m_lastError);
    });
}

void AudioCaptureEngine::clearErrorOnMain(const QString& message) {
    Dispatch::mainAsync([self = m_self, message] {
        if (!self || self->m_lastError != message)
            return;
        self->m_lastError.clear();
        emit self->lastErrorChanged(QString());
    });
}

void AudioCaptureEngine::clearErrorOnMain() {
    Dispatch::mainAsync([self = m_self] {
        if (!self || self->m_lastError.isEmpty())
            return;
        self->m_lastError.clear();
        emit self->lastErrorChanged(QString());
    });
}

void AudioCaptureEngine::setOutputURLOnMain(const QUrl& url) {
    Dispatch::mainAsync([self = m_self, url] {
        if (!self || self->m_outputURL == url)
            return;
        self->m_outputURL = url;
        emit self->outputURLChanged(url);
    });
}

void AudioCaptureEngine::setStorageNoticeOnMain(const QString& notice) {
    Dispatch::mainAsync([self = m_self, notice] {
        if (!self || self->m_storageNotice == notice)
            return;
        self->m_storageNotice = notice;
        emit self->storageNoticeChanged(notice);
    });
}

void AudioCaptureEngine::finishedOnMain(const QUrl& url, bool completed) {
    Dispatch::mainAsync([self = m_self, url, completed] {
        if (self)
            emit self->finalizationFinished(url, completed);
    });
}

void AudioCaptureEngine::setPausedOnMain(bool paused) {
    Dispatch::mainAsync([self = m_self, paused] {
        if (!self || self->m_isPaused == paused)
            return;
        const QDateTime now = QDateTime::currentDateTime();
        if (paused) {
            self->m_pausedSince = now;
        } else {
            self->m_pausedMilliseconds += self->m_pausedSince.msecsTo(now);
            self->m_pausedSince = QDateTime();
        }
        self->m_isPaused = paused;
        emit self->isPausedChanged(paused);
    });
}

void AudioCaptureEngine::setLevelsOnMain(const SourceLevels& levels) {
    Dispatch::mainAsync([self = m_self, levels] {
        if (!self || !self->m_isRecording)
            return;
        self->m_levels = levels;
        emit self->levelsChanged(levels);
    });
}

void AudioCaptureEngine::setSilenceOnMain(bool micSilent, bool systemSilent) {
    Dispatch::mainAsync([self = m_self, micSilent, systemSilent] {
        if (self)
            self->applySilence(micSilent, systemSilent);
    });
}

void AudioCaptureEngine::applySilence(bool micSilent, bool systemSilent) {
    Q_ASSERT(Dispatch::isMainThread());
    // One notification per silent stretch; it is withdrawn when the sound returns.
    const auto notify = [](bool& shown, bool silent, const char* tag, const char* line) {
        if (shown == silent)
            return;
        shown = silent;
        const std::shared_ptr<DesktopNotifications> notifications = services().notifications;
        if (!notifications)
            return;
        if (silent)
            notifications->show({"Parlotte", line, {}, tag}, {});
        else
            notifications->withdraw(tag);
    };
    notify(m_micSilentShown, micSilent, "silence.microphone", kMicSilentLine);
    notify(m_systemSilentShown, systemSilent, "silence.system", kSystemSilentLine);
    QStringList lines;
    if (micSilent)
        lines << QString::fromUtf8(kMicSilentLine);
    if (systemSilent)
        lines << QString::fromUtf8(kSystemSilentLine);
    const QString notice = lines.join(QLatin1Char('\n'));
    if (notice == m_silenceNotice)
        return;
    m_silenceNotice = notice;
    emit silenceNoticeChanged(notice);
}

void AudioCaptureEngine::raiseAlertOnMain(void (RecorderUIModel::*show)()) {
    Dispatch::mainAsync([alerts = QPointer<RecorderUIModel>(m_deps.alerts), show] {
        if (alerts)
            (alerts.data()->*show)();
    });
}
