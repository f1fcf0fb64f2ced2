/*
 * Shows the popover as a picture of the state held by the permission manager, the audio engine and
 * the UI model. The constructor builds all the sections but the elapsed time once; after that,
 * their change signals lead to render, which sets visibility, texts and buttons from the current
 * state. Clicks call into those objects and leave the display to the next render. Two paths go
 * round the full render: sound levels go straight to the meters, and sound server changes refresh
 * just the call offer and device lines.
 */
#include "views/MenuView.h"

#include "app/CallDetector.h"
#include "app/DeviceNotices.h"
#include "base/Dispatch.h"
#include "base/OutsideText.h"
#include "platform/SoundServer.h"
#include "platform/UserDefaults.h"
#include "ui/LevelMeter.h"
#include "views/ElapsedTimeView.h"
#include "views/MenuAlertPanel.h"
#include "views/MenuElidedLabel.h"
#include "views/MenuStyle.h"
#include "views/PermissionRow.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The engine's own constant, so that the check box and the engine share one preference key.
const std::string_view kAutoCreateNoteKey = AudioCaptureEngine::kAutoCreateNoteKey;
// Used both for the content's side margins and in contentWidth, which must agree on it.
constexpr int kContentMargin = 20;

QPushButton* makeBorderedButton(const QString& text, const QString& symbol, int verticalPadding,
                                QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(Style::caption(MenuStyle::body()));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setIconSize(QSize(13, 13));
    Style::applyBordered(button, verticalPadding);
    Style::setSymbol(button, symbol);
    return button;
}

// The width left for the content beside its margins and a vertical scroll bar, shown or not.
int contentWidth(const QScrollArea& area) {
    // For a 280 px frame, 20 px margins and a 14 px scroll bar this gives 280 − 40 − 14 = 226.
    // Reserving the bar's width even when it is hidden keeps the text from being cut differently
    // once the bar appears.
    return MenuView::kSide - 2 * kContentMargin -
           area.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &area);
}

// A button's text, cut with "…" when the button would be wider than width.
void setTextNoWiderThan(QPushButton* button, const QString& text, int width) {
    // The full text is set first because the size hint has to be measured with it; if it fits, it
    // stays.
    button->setText(text);
    const int hint = button->sizeHint().width();
    if (hint <= width)
        return;
    const QFontMetrics metrics(button->font());
    // What the button needs beside its text. With a hint of 260, a text of 232 and a width of 226,
    // the frame is 28 and the text is cut to 198.
    const int frame = hint - metrics.size(Qt::TextShowMnemonic, text).width();
    // The mnemonic flag must match the one used for measuring, so that a "&" marking a shortcut is
    // not counted as a drawn character.
    button->setText(metrics.elidedText(text, Qt::ElideRight, width - frame, Qt::TextShowMnemonic));
}

} // namespace

// The managers are kept as pointers and not owned. The file manager is used without a null check,
// so it must outlive the view. The build order matters: buildCallAndDeviceLines places a label
// next to one made by buildRecordSection, and render touches widgets from each section, so it
// comes last.
MenuView::MenuView(PermissionManager& permissionManager, AudioCaptureEngine& audioEngine,
                   RecorderUIModel& uiModel, RecordingFileManager& fileManager,
                   std::shared_ptr<UserDefaults> userDefaults, QWidget* parent)
    : QWidget(parent), m_permissionManager(&permissionManager), m_audioEngine(&audioEngine),
      m_uiModel(&uiModel), m_fileManager(&fileManager), m_userDefaults(std::move(userDefaults)) {
    Q_ASSERT(Dispatch::isMainThread());
    // Without preferences from the caller the installed service is used; later code dereferences
    // m_userDefaults unchecked.
    if (!m_userDefaults)
        m_userDefaults = installedService(&Services::userDefaults, "preferences");

    setObjectName(QStringLiteral("menuView"));
    setFixedSize(kSide, kSide);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // The frame never grows: content that is too tall scrolls. There is no horizontal scroll bar,
    // so a widget that is too wide would be cut off, which is why long texts here are elided or
    // wrapped.
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFixedSize(kSide, kSide);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    stack->addWidget(m_scrollArea);

    // Created without a parent; setWidget below hands it to the scroll area, which then owns it
    // and all the sections in it.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("menuContent"));
    content->setAutoFillBackground(false);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(kContentMargin, 16, kContentMargin, 16);
    contentLayout->setSpacing(14);
    buildPermissionsSection(contentLayout);
    buildRecordSection(contentLayout);
    buildCallAndDeviceLines(contentLayout);
    contentLayout->addStretch(1);
    m_scrollArea->setWidget(content);

    // A child of the view, not of the scrolled content: it stays usable while renderAlert disables
    // the scroll area, and it does not scroll away. It sizes itself to the view, so it is in no
    // layout.
    m_alertPanel = new MenuAlertPanel(this);
    connect(m_alertPanel, &MenuAlertPanel::openSettingsClicked, this,
            [this] { answerAlert(true); });
    connect(m_alertPanel, &MenuAlertPanel::okClicked, this, [this] { answerAlert(false); });

    // One handler serves all these signals and ignores their arguments, because render reads the
    // whole state again. The order in which the signals arrive therefore does not matter.
    const auto rerender = [this] { render(); };
    connect(m_permissionManager, &PermissionManager::screenCaptureStatusChanged, this, rerender);
    connect(m_permissionManager, &PermissionManager::microphoneStatusChanged, this, rerender);
    connect(m_permissionManager, &PermissionManager::hasRequiredPermissionsChanged, this, rerender);
    connect(m_permissionManager, &PermissionManager::soundServerStatusChanged, this, rerender);
    connect(m_audioEngine, &AudioCaptureEngine::isRecordingChanged, this, rerender);
    connect(m_audioEngine, &AudioCaptureEngine::recordingStartDateChanged, this, rerender);
    connect(m_audioEngine, &AudioCaptureEngine::lastErrorChanged, this, rerender);
    connect(m_audioEngine, &AudioCaptureEngine::outputURLChanged, this, rerender);
    connect(m_audioEngine, &AudioCaptureEngine::storageNoticeChanged, this, rerender);
    connect(m_audioEngine, &AudioCaptureEngine::isPausedChanged, this, rerender);
    connect(m_audioEngine, &AudioCaptureEngine::silenceNoticeChanged, this, rerender);
    // Kept apart from render: new levels change two meters and nothing else.
    connect(m_audioEngine, &AudioCaptureEngine::levelsChanged, this, &MenuView::showLevels);
    connect(m_uiModel, &RecorderUIModel::activeAlertChanged, this, rerender);

    // The signals tell of changes only, so the state at creation has to be shown by hand.
    render();
}

MenuView::~MenuView() {
    // The subscribed callback captures this view, so it must be taken back before the view is
    // gone. There is nothing to do if no server was there to subscribe to, or if the service has
    // been removed since.
    if (m_soundServerSubscription && services().soundServer)
        services().soundServer->unsubscribe(m_soundServerSubscription);
}

ElapsedTimeView* MenuView::elapsedTimeView() const {
    // Null unless a recording with a valid start date is on show; the view is replaced for each
    // recording, so callers should not hold on to it.
    return m_elapsedView.data();
}

// Creates each widget the section may need; render decides which of them show. Created without a
// parent, the section gets one when it is added to the content's layout at the end.
void MenuView::buildPermissionsSection(QVBoxLayout* into) {
    m_permissionsSection = new QWidget;
    m_permissionsSection->setObjectName(QStringLiteral("permissionsSection"));
    auto* layout = new QVBoxLayout(m_permissionsSection);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    m_permissionsText = new QLabel(
        QCoreApplication::translate("MenuView", "To record meetings, Parlotte needs access to:"),
        m_permissionsSection);
    m_permissionsText->setFont(Style::caption(MenuStyle::body()));
    m_permissionsText->setWordWrap(true);
    Style::setTextColor(m_permissionsText, Style::secondary());
    layout->addWidget(m_permissionsText);

    // The status passed here is a starting value; the render at the end of the constructor puts
    // the real one in its place.
    m_screenRow = new PermissionRow(
        QCoreApplication::translate("MenuView", "System Audio"), PermissionStatus::notDetermined,
        [this] { allowScreenCapture(); }, m_permissionsSection);
    m_screenRow->setObjectName(QStringLiteral("screenCaptureRow"));
    layout->addWidget(m_screenRow);

    m_microphoneRow = new PermissionRow(
        QCoreApplication::translate("MenuView", "Microphone"), PermissionStatus::notDetermined,
        [this] { allowMicrophone(); }, m_permissionsSection);
    m_microphoneRow->setObjectName(QStringLiteral("microphoneRow"));
    layout->addWidget(m_microphoneRow);

    // Takes the place of the intro text and both rows while the sound server cannot be reached,
    // since render hides those then.
    m_soundServerUnreachable = new QWidget(m_permissionsSection);
    m_soundServerUnreachable->setObjectName(QStringLiteral("soundServerUnreachable"));
    auto* unreachable = new QVBoxLayout(m_soundServerUnreachable);
    unreachable->setContentsMargins(0, 0, 0, 0);
    unreachable->setSpacing(8);
    auto* unreachableText =
        new QLabel(QStringLiteral("Can\u2019t reach the sound server (PulseAudio or PipeWire)."),
                   m_soundServerUnreachable);
    unreachableText->setFont(Style::caption(MenuStyle::body()));
    unreachableText->setWordWrap(true);
    unreachable->addWidget(unreachableText);
    m_tryAgainButton =
        makeBorderedButton(QStringLiteral("Try Again"), QStringLiteral("arrow.clockwise"), 4,
                           m_soundServerUnreachable);
    m_tryAgainButton->setObjectName(QStringLiteral("tryAgainButton"));
    // Starts another attempt and changes nothing on screen itself; a new status comes back through
    // soundServerStatusChanged.
    connect(m_tryAgainButton, &QPushButton::clicked, this, [this] {
        if (m_permissionManager)
            m_permissionManager->retrySoundServer();
    });
    unreachable->addWidget(m_tryAgainButton);
    layout->addWidget(m_soundServerUnreachable);

    m_noSoundSettingsHint = new QLabel(
        QStringLiteral("No sound settings application is installed. Install one (for example "
                       "pavucontrol) to choose and unmute your devices."),
        m_permissionsSection);
    m_noSoundSettingsHint->setObjectName(QStringLiteral("noSoundSettingsHint"));
    m_noSoundSettingsHint->setFont(Style::caption(MenuStyle::body()));
    m_noSoundSettingsHint->setWordWrap(true);
    Style::setTextColor(m_noSoundSettingsHint, Style::secondary());
    // Hidden until an attempt to open the sound settings fails. render leaves it alone, so it
    // stays until a later attempt succeeds.
    m_noSoundSettingsHint->hide();
    layout->addWidget(m_noSoundSettingsHint);

    into->addWidget(m_permissionsSection);
}

// Adds the parts from top to bottom in the order they appear. The layout is kept in m_recordLayout
// because two more parts go in later: the elapsed time at the top and the device notice below the
// error.
void MenuView::buildRecordSection(QVBoxLayout* into) {
    m_recordSection = new QWidget;
    m_recordSection->setObjectName(QStringLiteral("recordSection"));
    m_recordLayout = new QVBoxLayout(m_recordSection);
    m_recordLayout->setContentsMargins(0, 0, 0, 0);
    m_recordLayout->setSpacing(12);
    // The elapsed time goes in at index 0 while a recording runs.
    buildMetersSection(m_recordLayout);

    m_errorLabel = new MenuElidedLabel(2, Qt::ElideRight, m_recordSection);
    m_errorLabel->setObjectName(QStringLiteral("lastErrorLabel"));
    m_errorLabel->setFont(Style::caption(MenuStyle::body()));
    m_errorLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Style::setTextColor(m_errorLabel, Style::red());
    m_recordLayout->addWidget(m_errorLabel);

    m_storageNoticeLabel = new MenuElidedLabel(2, Qt::ElideMiddle, m_recordSection);
    m_storageNoticeLabel->setObjectName(QStringLiteral("storageNoticeLabel"));
    m_storageNoticeLabel->setFont(Style::caption(MenuStyle::body()));
    m_storageNoticeLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_recordLayout->addWidget(m_storageNoticeLabel);

    m_silenceLabel = new MenuElidedLabel(2, Qt::ElideRight, m_recordSection);
    m_silenceLabel->setObjectName(QStringLiteral("silenceLabel"));
    m_silenceLabel->setFont(Style::caption(MenuStyle::body()));
    m_silenceLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Style::setTextColor(m_silenceLabel, Style::orange());
    m_recordLayout->addWidget(m_silenceLabel);

    m_latestBlock = new QWidget(m_recordSection);
    m_latestBlock->setObjectName(QStringLiteral("latestBlock"));
    auto* latest = new QVBoxLayout(m_latestBlock);
    latest->setContentsMargins(0, 0, 0, 0);
    latest->setSpacing(4);
    auto* latestTitle =
        new QLabel(QCoreApplication::translate("MenuView", "Latest"), m_latestBlock);
    latestTitle->setFont(Style::caption2(MenuStyle::body()));
    Style::setTextColor(latestTitle, Style::secondary());
    latest->addWidget(latestTitle);
    // Cut in the middle, so both the start of the name and its extension stay readable.
    m_latestFileName = new MenuElidedLabel(1, Qt::ElideMiddle, m_latestBlock);
    m_latestFileName->setObjectName(QStringLiteral("latestFileName"));
    m_latestFileName->setFont(Style::caption(MenuStyle::body()));
    latest->addWidget(m_latestFileName);
    m_showInFinderButton = makeBorderedButton(
        QCoreApplication::translate("MenuView", "Show Last Recording in File Manager"),
        QStringLiteral("folder.badge.plus"), 4, m_latestBlock);
    // Its text is the longest in the popover: narrower side padding keeps it inside the frame.
    Style::applyBordered(m_showInFinderButton, 4, 6);
    m_showInFinderButton->setObjectName(QStringLiteral("showInFinderButton"));
    // Asks the engine for the URL at the click, so the button follows the newest recording without
    // being connected again.
    connect(m_showInFinderButton, &QPushButton::clicked, this, [this] {
        if (m_audioEngine)
            m_fileManager->showInFinder(m_audioEngine->outputURL());
    });
    latest->addWidget(m_showInFinderButton);
    m_recordLayout->addWidget(m_latestBlock);

    // Left without text, colour and symbol: renderRecordSection sets all three according to
    // whether a recording runs.
    m_recordButton = new QPushButton(m_recordSection);
    m_recordButton->setObjectName(QStringLiteral("recordButton"));
    m_recordButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_recordButton->setFont(MenuStyle::body());
    m_recordButton->setIconSize(QSize(15, 15));
    connect(m_recordButton, &QPushButton::clicked, this, &MenuView::toggleRecording);
    m_recordLayout->addWidget(m_recordButton);

    m_pauseButton =
        makeBorderedButton(QString(), QStringLiteral("pause.circle"), 4, m_recordSection);
    m_pauseButton->setObjectName(QStringLiteral("pauseButton"));
    // Decides by the engine's state at the click, not by the button's text. The text changes when
    // isPausedChanged leads to a render.
    connect(m_pauseButton, &QPushButton::clicked, this, [this] {
        if (!m_audioEngine)
            return;
        if (m_audioEngine->isPaused())
            m_audioEngine->resumeRecording();
        else
            m_audioEngine->pauseRecording();
    });
    m_recordLayout->addWidget(m_pauseButton);

    m_autoCreateNote =
        new QCheckBox(QCoreApplication::translate("MenuView", "Auto-create Note"), m_recordSection);
    m_autoCreateNote->setObjectName(QStringLiteral("autoCreateNoteCheckBox"));
    m_autoCreateNote->setFont(Style::caption(MenuStyle::body()));
    // Saves the choice at once. renderRecordSection blocks this signal while it sets the box, so
    // values read from the preferences are not written back.
    connect(m_autoCreateNote, &QCheckBox::toggled, this,
            [this](bool checked) { m_userDefaults->setBool(kAutoCreateNoteKey, checked); });
    m_recordLayout->addWidget(m_autoCreateNote, 0, Qt::AlignHCenter);

    m_openFolderButton =
        makeBorderedButton(QCoreApplication::translate("MenuView", "Open Recordings Folder"),
                           QStringLiteral("folder"), 6, m_recordSection);
    m_openFolderButton->setObjectName(QStringLiteral("openRecordingsFolderButton"));
    connect(m_openFolderButton, &QPushButton::clicked, this,
            [this] { m_fileManager->openRecordingsFolderInFinder(); });
    m_recordLayout->addWidget(m_openFolderButton);

    into->addWidget(m_recordSection);
}

// Self-contained: the meters, their labels and their data path.
void MenuView::buildMetersSection(QVBoxLayout* into) {
    m_metersSection = new QWidget;
    m_metersSection->setObjectName(QStringLiteral("metersSection"));
    auto* grid = new QGridLayout(m_metersSection);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    // Adds one line of the grid, label on the left and meter on the right, and returns the meter.
    // The meter gets the label's text as its accessible name because the two are otherwise
    // unconnected.
    const auto addRow = [&](int row, const QString& name, const char* objectName) {
        auto* label = new QLabel(name, m_metersSection);
        label->setFont(Style::caption2(MenuStyle::body()));
        Style::setTextColor(label, Style::secondary());
        grid->addWidget(label, row, 0);
        auto* meter = new LevelMeter(m_metersSection);
        meter->setObjectName(QLatin1String(objectName));
        meter->setAccessibleName(name);
        grid->addWidget(meter, row, 1, Qt::AlignVCenter);
        return meter;
    };
    m_micMeter =
        addRow(0, QCoreApplication::translate("MenuView", "Microphone"), "microphoneMeter");
    m_systemMeter =
        addRow(1, QCoreApplication::translate("MenuView", "System Audio"), "systemAudioMeter");
    // The meters' column takes the spare width, so both bars start and end at the same place
    // whatever the labels' lengths.
    grid->setColumnStretch(1, 1);
    m_metersSection->hide();
    into->addWidget(m_metersSection);
}

// Runs on each render, so the engine is told again whenever recording starts or stops or the
// popover opens. hideEvent covers closing, which does not lead to a render.
void MenuView::renderMeters(bool recording) {
    // The engine gathers figures only while a visible popover asks for them.
    if (m_audioEngine)
        m_audioEngine->setMetersWanted(recording && isVisible());
    // Paused, nothing is mixed: the meters drop to silence rather than freeze.
    const bool paused = recording && m_audioEngine && m_audioEngine->isPaused();
    // Cleared before the section is hidden below, so that the next recording does not open with
    // the last levels of this one.
    if ((!recording || paused) && m_metersSection->isVisible()) {
        m_micMeter->clear();
        m_systemMeter->clear();
    }
    m_metersSection->setVisible(recording);
}

void MenuView::showLevels(const SourceLevels& levels) {
    m_micMeter->setLevels(levels.microphone.peakDbfs, levels.microphone.rmsDbfs);
    m_systemMeter->setLevels(levels.system.peakDbfs, levels.system.rmsDbfs);
}

// Can be called at any time and repeatedly: it derives everything from the current state and
// expects nothing from the call before. A manager or engine that is gone counts as no rights or no
// recording.
void MenuView::render() {
    const bool granted = m_permissionManager && m_permissionManager->hasRequiredPermissions();
    // A recording that runs keeps its Stop button, whatever the rights read as meanwhile (a
    // sound server that went away reads as no rights).
    const bool recording = m_audioEngine && m_audioEngine->isRecording();
    // The two conditions are exact opposites, so one of the two sections shows and never both.
    // Without rights but with a recording running, it is the record section.
    m_permissionsSection->setVisible(!granted && !recording);
    m_recordSection->setVisible(granted || recording);
    if (m_permissionManager) {
        const PermissionStatus screen = m_permissionManager->screenCaptureStatus();
        const PermissionStatus microphone = m_permissionManager->microphoneStatus();
        const bool unreachable =
            m_permissionManager->soundServerStatus() == SoundServerStatus::unreachable;
        m_permissionsText->setVisible(!unreachable);
        m_soundServerUnreachable->setVisible(unreachable);
        m_screenRow->setStatus(screen);
        // A right already granted needs no row: with system audio granted and the microphone
        // undetermined, only the microphone row shows. With the server unreachable neither does,
        // as there is nothing to allow yet.
        m_screenRow->setVisible(!unreachable && screen != PermissionStatus::granted);
        m_microphoneRow->setStatus(microphone);
        m_microphoneRow->setVisible(!unreachable && microphone != PermissionStatus::granted);
    }
    renderRecordSection();
    renderCallAndDeviceLines();
    renderAlert();
}

// Reads the engine's state into locals first, with empty values when there is no engine, so that
// the rest mostly works without asking whether one exists.
void MenuView::renderRecordSection() {
    const bool recording = m_audioEngine && m_audioEngine->isRecording();
    const QDateTime startDate = m_audioEngine ? m_audioEngine->recordingStartDate() : QDateTime();
    const QString lastError = m_audioEngine ? m_audioEngine->lastError() : QString();
    const QUrl outputURL = m_audioEngine ? m_audioEngine->outputURL() : QUrl();

    // A fresh view (and timer) for each recording.
    const bool showElapsed = recording && startDate.isValid();
    // The elapsed view takes its start date at construction, so another date needs another view.
    // Deleting it also empties m_elapsedView, which is what the next condition tests to create the
    // replacement.
    if (m_elapsedView && (!showElapsed || m_elapsedView->startDate() != startDate))
        delete m_elapsedView.data();
    if (showElapsed && !m_elapsedView) {
        m_elapsedView = new ElapsedTimeView(startDate, {}, m_recordSection);
        m_elapsedView->setObjectName(QStringLiteral("elapsedTimeView"));
        m_recordLayout->insertWidget(0, m_elapsedView, 0, Qt::AlignHCenter);
        // The layout would only show it on a later turn of the event loop.
        m_elapsedView->show();
    }

    m_errorLabel->setFullText(lastError);
    m_errorLabel->setVisible(!lastError.isEmpty());
    // Comes after the creation above, so that a view made in the middle of a pause starts with the
    // right time. Repeated on each render, it also passes on every pause and resume.
    if (m_elapsedView && m_audioEngine)
        m_elapsedView->setPauses(m_audioEngine->pausedMilliseconds(), m_audioEngine->pausedSince());
    renderMeters(recording);
    const QString silence = m_audioEngine ? m_audioEngine->silenceNotice() : QString();
    m_silenceLabel->setFullText(silence);
    // Tied to a running recording, unlike the error and the storage notice, which stay readable
    // after it has ended.
    m_silenceLabel->setVisible(recording && !silence.isEmpty());

    const QString notice = m_audioEngine ? m_audioEngine->storageNotice() : QString();
    m_storageNoticeLabel->setFullText(notice);
    m_storageNoticeLabel->setVisible(!notice.isEmpty());

    // A start that failed leaves the URL of a file never written; that is no recording to show.
    const bool showLatest =
        !outputURL.isEmpty() && !recording && m_fileManager->fileExists(outputURL.toLocalFile());
    // The file name passes through OutsideText before it is shown. The label is emptied when the
    // block is hidden, so no old name is left behind.
    m_latestFileName->setFullText(showLatest ? OutsideText::name(outputURL.fileName()) : QString());
    m_latestBlock->setVisible(showLatest);

    m_recordButton->setText(recording ? QCoreApplication::translate("MenuView", "Stop")
                                      : QCoreApplication::translate("MenuView", "Record"));
    // The engine needs no null check here, since recording is true only when there is one.
    const bool paused = recording && m_audioEngine->isPaused();
    m_pauseButton->setVisible(recording);
    m_pauseButton->setText(paused ? QCoreApplication::translate("MenuView", "Resume")
                                  : QCoreApplication::translate("MenuView", "Pause"));
    // Text and symbol name what a click will do, not the present state: a paused recording offers
    // "Resume" with the play symbol.
    Style::setSymbol(m_pauseButton,
                     paused ? QStringLiteral("play.circle") : QStringLiteral("pause.circle"));
    const QColor tint = recording ? Style::red() : Style::accent();
    // Styles the button again only when the colour has to change, not on each render. A new button
    // has no "tint" yet and yields an invalid colour, which matches neither tint, so the first
    // render styles it. The symbol changes along with the tint.
    if (m_recordButton->property("tint").value<QColor>() != tint) {
        Style::applyProminentBordered(m_recordButton, tint, 8);
        Style::setSymbol(m_recordButton, recording ? QStringLiteral("stop.circle.fill")
                                                   : QStringLiteral("record.circle"));
    }

    // The preference may have been changed elsewhere (settings, onboarding) since.
    const QSignalBlocker blocker(m_autoCreateNote);
    m_autoCreateNote->setChecked(m_userDefaults->boolForKey(kAutoCreateNoteKey, false));
}

// Brings the panel in line with the model's active alert. A missing model counts as no alert, so
// the popover cannot stay locked behind one.
void MenuView::renderAlert() {
    const std::optional<AppAlert> alert =
        m_uiModel ? m_uiModel->activeAlert() : std::optional<AppAlert>();
    if (alert) {
        // The alert is modal to the popover: nothing underneath takes focus or clicks.
        m_scrollArea->setEnabled(false);
        // Presenting again on each render would pull the focus back to the default button while
        // the user is on the other one, so an alert already up is left alone. isHidden is true
        // only for a panel that was itself hidden; closing the popover around it does not count.
        if (alert->id != m_presentedAlertId || m_alertPanel->isHidden()) {
            m_presentedAlertId = alert->id;
            m_alertPanel->present(*alert);
        }
    } else {
        // Forgets the answered alert and gives the content back to the user.
        m_presentedAlertId = QUuid();
        m_alertPanel->dismiss();
        m_scrollArea->setEnabled(true);
    }
}

void MenuView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Rights may have changed while the popover was closed. The render that follows is needed even
    // if they have not: the preference, the latest file and the wish for meters are also read
    // there.
    if (m_permissionManager)
        m_permissionManager->refreshStatus();
    render();
}

void MenuView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Withdraws the wish for meter figures that renderMeters expressed; the next showEvent renders
    // and asks again if a recording still runs.
    if (m_audioEngine)
        m_audioEngine->setMetersWanted(false);
}

void MenuView::allowScreenCapture() {
    if (!m_permissionManager)
        return;
    // The settings are opened straight after the request, without waiting for an outcome, whereas
    // allowMicrophone waits for its callback.
    m_permissionManager->requestScreenCaptureAccess();
    openSoundSettingsOrExplain(m_permissionManager->openScreenCapturePreferences());
}

void MenuView::openSoundSettingsOrExplain(bool opened) {
    // Called with the result of each attempt, so a success also takes away the hint left by an
    // earlier failure.
    m_noSoundSettingsHint->setVisible(!opened);
}

void MenuView::allowMicrophone() {
    if (!m_permissionManager)
        return;
    // The answer may arrive after the view has been destroyed, so the callback holds a guarded
    // pointer instead of this and gives up when it is null.
    QPointer<MenuView> weak(this);
    m_permissionManager->requestMicrophoneAccess([weak](bool) {
        if (!weak || !weak->m_permissionManager)
            return;
        // Reads the status afresh rather than using the callback's argument; the sound settings
        // open only if the microphone is still not granted.
        if (weak->m_permissionManager->microphoneStatus() != PermissionStatus::granted)
            weak->openSoundSettingsOrExplain(
                weak->m_permissionManager->openMicrophonePreferences());
    });
}

void MenuView::toggleRecording() {
    if (!m_audioEngine)
        return;
    // Only passes the wish on. The button keeps its text until the engine reports the change and
    // render runs, so it shows what the engine does, not what was clicked.
    if (m_audioEngine->isRecording())
        m_audioEngine->stopRecording();
    else
        m_audioEngine->startRecording();
}

// Both answers clear the alert in the model; "Open Notes Folder" calls the permission manager
// first. The panel is not dismissed here: renderAlert does that once the model has no active
// alert.
void MenuView::answerAlert(bool openSystemSettings) {
    if (openSystemSettings && m_permissionManager)
        m_permissionManager->openAutomationPreferences();
    if (m_uiModel)
        m_uiModel->clearActiveAlert();
}

// Must run after buildRecordSection, because the device notice is placed by means of
// m_recordLayout and m_errorLabel. The call offer goes into the content itself, outside both
// sections, so it can show whether or not the rights are granted.
void MenuView::buildCallAndDeviceLines(QVBoxLayout* content) {
    m_callOfferBox = new QWidget;
    m_callOfferBox->setObjectName(QStringLiteral("callOfferBox"));
    auto* offer = new QVBoxLayout(m_callOfferBox);
    offer->setContentsMargins(0, 0, 0, 0);
    offer->setSpacing(6);
    // It names another program: plain text, in lines that stay inside the popover.
    m_callOfferText = new MenuElidedLabel(5, Qt::ElideRight, m_callOfferBox);
    m_callOfferText->setObjectName(QStringLiteral("callOfferText"));
    m_callOfferText->setFont(Style::caption(MenuStyle::body()));
    m_callOfferText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    offer->addWidget(m_callOfferText);
    auto* answers = new QHBoxLayout;
    answers->setSpacing(8);
    m_callOfferRecord =
        new QPushButton(QCoreApplication::translate("MenuView", "Record"), m_callOfferBox);
    m_callOfferRecord->setObjectName(QStringLiteral("callOfferRecordButton"));
    m_callOfferRecord->setFont(Style::caption(MenuStyle::body()));
    m_callOfferRecord->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Style::applyProminentBordered(m_callOfferRecord, Style::accent(), 4);
    m_callOfferNotNow =
        new QPushButton(QCoreApplication::translate("MenuView", "Not Now"), m_callOfferBox);
    m_callOfferNotNow->setFont(Style::caption(MenuStyle::body()));
    m_callOfferNotNow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Style::applyBordered(m_callOfferNotNow, 4);
    m_callOfferNotNow->setObjectName(QStringLiteral("callOfferNotNowButton"));
    answers->addWidget(m_callOfferRecord);
    answers->addWidget(m_callOfferNotNow);
    offer->addLayout(answers);
    // Has no text yet: it names the program, which is known only once there is an offer.
    m_callOfferNever = new QPushButton(m_callOfferBox);
    m_callOfferNever->setObjectName(QStringLiteral("callOfferNeverButton"));
    m_callOfferNever->setFont(Style::caption2(MenuStyle::body()));
    Style::applySecondaryPlain(m_callOfferNever);
    offer->addWidget(m_callOfferNever, 0, Qt::AlignHCenter);
    // The three answers are passed to whichever detector is set at the click and do nothing when
    // there is none. The box goes away when a render finds no offered program.
    connect(m_callOfferRecord, &QPushButton::clicked, this, [this] {
        if (m_callDetector)
            m_callDetector->record();
    });
    connect(m_callOfferNotNow, &QPushButton::clicked, this, [this] {
        if (m_callDetector)
            m_callDetector->notNow();
    });
    connect(m_callOfferNever, &QPushButton::clicked, this, [this] {
        if (m_callDetector)
            m_callDetector->neverFor();
    });
    // Above everything else: it is the one thing that asks for an answer now.
    content->insertWidget(0, m_callOfferBox);

    // It names devices, as the call offer names a program.
    m_deviceNoticeLabel = new MenuElidedLabel(8, Qt::ElideRight, m_recordSection);
    m_deviceNoticeLabel->setObjectName(QStringLiteral("deviceNoticeLabel"));
    m_deviceNoticeLabel->setFont(Style::caption(MenuStyle::body()));
    m_deviceNoticeLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Style::setTextColor(m_deviceNoticeLabel, Style::orange());
    // Directly below the error label, looked up by position so that parts added above it do not
    // matter.
    m_recordLayout->insertWidget(m_recordLayout->indexOf(m_errorLabel) + 1, m_deviceNoticeLabel);
    // Devices can change without any of the signals connected in the constructor, so the server is
    // watched directly. The destructor needs the stored subscription to end this.
    if (const std::shared_ptr<SoundServer> server = services().soundServer)
        m_soundServerSubscription =
            server->subscribe([this](const SoundServerState&) { renderCallAndDeviceLines(); });
}

void MenuView::showCallOffers(CallDetector* detector) {
    // Lets go of the previous detector first, so its offers no longer redraw this view. Passing
    // null just detaches and, through the render below, hides the offer.
    if (m_callDetector)
        disconnect(m_callDetector, nullptr, this, nullptr);
    m_callDetector = detector;
    if (detector)
        connect(detector, &CallDetector::offerChanged, this, [this] { render(); });
    render();
}

// Called by render and by the sound server's callback, so it reads all it needs itself and touches
// only the offer box and the device notice.
void MenuView::renderCallAndDeviceLines() {
    const std::optional<QString> app =
        m_callDetector ? m_callDetector->offeredApp() : std::optional<QString>();
    m_callOfferBox->setVisible(app.has_value());
    // Without an offer the old texts stay in the hidden box; they are replaced before it is filled
    // for the next one.
    if (app) {
        m_callOfferText->setFullText(CallDetector::offerText(*app));
        // The program's name goes through OutsideText and loses its mnemonic, so that a "&" in it
        // is not taken for a shortcut. The finished sentence is cut, not just the name, because a
        // translation may put the name anywhere.
        setTextNoWiderThan(m_callOfferNever,
                           QCoreApplication::translate("MenuView", "Never for %1")
                               .arg(OutsideText::withoutMnemonic(OutsideText::name(*app))),
                           contentWidth(*m_scrollArea));
    }
    const std::shared_ptr<SoundServer> server = services().soundServer;
    // Without a sound server the list is empty, which hides the label.
    const QStringList lines =
        server ? DeviceNotices::lines(server->state(), *m_userDefaults) : QStringList();
    // One notice to a line: MenuElidedLabel keeps these breaks, wraps long notices and elides at
    // its eighth line.
    m_deviceNoticeLabel->setFullText(lines.join(QLatin1Char('\n')));
    m_deviceNoticeLabel->setVisible(!lines.isEmpty());
}
