/*
 * Runs the first-start guide: a row of dots, a stack of step pages and a Back and a primary button
 * under them. State lives in a few members (step index, rights, AI step flag, notes test result),
 * and render() copies it all to the widgets, so handlers change members and then call render() or
 * advanceTo(). Rights come from the permission manager, by signal, on appearing and in answers to
 * requests. Index 4 is either the AI step or the closing step, depending on the check made when
 * the view first appears. Finishing stores the choices and posts a notification.
 */
#include "OnboardingView.h"

#include "OnboardingProgressDots.h"
#include "OnboardingStepStack.h"
#include "app/LaunchManager.h"
#include "base/Dispatch.h"
#include "base/NotificationCenter.h"
#include "notes/NoteIntegrator.h"
#include "platform/LanguageModelProbe.h"
#include "platform/PermissionStatus.h"
#include "platform/Services.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "settings/PermissionManager.h"
#include "settings/SettingsStore.h"
#include "ui/Style.h"
#include "ui/ToggleSwitch.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {
constexpr int kSideMarginPx = 24;
// With the AI step the indices run from 0 to 5 and the closing step is 5; without it they run from
// 0 to 4 and the closing step is 4.
constexpr int kStepCountWithAI = 6;
constexpr int kStepCountWithoutAI = 5;

// The window has a fixed size, so its type is set in pixels: the named text styles are steps from
// a 14-pixel body, one step larger than the popover's.
QFont bodyFont() {
    return Style::pixelBody(14);
}

void addCentred(QVBoxLayout* layout, QWidget* widget) {
    layout->addWidget(widget, 0, Qt::AlignHCenter);
}

// A centred, wrapping label in the font and colour.
QLabel* centredText(const QString& text, const QFont& font, const QColor& color,
                    QWidget* parent = nullptr) {
    QLabel* label = Style::label(text, font, color, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Plain text keeps a label from reading its string as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The purple symbol and the bold title every step opens with.
void addHeading(QVBoxLayout* content, QWidget* parent, const QString& symbol, int symbolSidePx,
                const QString& title, const QFont& titleSize) {
    // The symbol is added with its own centring so that it keeps its fixed size, while the title
    // takes the full width and centres its text inside it.
    addCentred(content, Style::symbol(symbol, Style::purple(), symbolSidePx, parent));
    content->addWidget(centredText(title, Style::withWeight(titleSize, QFont::Bold),
                                   parent->palette().color(QPalette::WindowText)));
}

// A step's explanation under its title.
QLabel* description(const QString& text) {
    return centredText(text, bodyFont(), Style::secondary());
}
} // namespace

OnboardingView::OnboardingView(QWidget* parent) : OnboardingView(Dependencies{}, parent) {}

// Dependencies left empty fall back to the shared or installed ones. The settings store and launch
// manager are the exception: they stay null here and are looked up by settingsStore() and
// launchManager() on first use, so building the view doesn't touch the shared instances.
OnboardingView::OnboardingView(Dependencies dependencies, QWidget* parent)
    : QWidget(parent),
      m_permissionManager(dependencies.permissionManager ? dependencies.permissionManager
                                                         : &PermissionManager::shared()),
      m_settingsStore(dependencies.settingsStore), m_launchManager(dependencies.launchManager),
      m_userDefaults(dependencies.userDefaults
                         ? std::move(dependencies.userDefaults)
                         : installedService(&Services::userDefaults, "preferences")),
      m_workspace(dependencies.workspace ? std::move(dependencies.workspace)
                                         : installedService(&Services::workspace, "workspace")),
      m_languageModel(dependencies.languageModel ? std::move(dependencies.languageModel)
                                                 : services().languageModel) {
    Q_ASSERT(Dispatch::isMainThread());
    // Both are used further down without a null check. The language model is not asserted, because
    // checkAICompatibility() treats a null one as not available.
    Q_ASSERT(m_userDefaults && m_workspace);
    // The widgets must exist before the first render(), which uses them without checking for null.
    buildLayout();
    if (m_permissionManager) {
        // The rights follow the sound server by themselves; the view follows the rights.
        const auto follow = [this] {
            takeRights();
            render();
        };
        // Passing this as the context object makes Qt drop the connections when the view is
        // destroyed, so the captured pointer isn't used after that.
        connect(m_permissionManager, &PermissionManager::microphoneStatusChanged, this, follow);
        connect(m_permissionManager, &PermissionManager::screenCaptureStatusChanged, this, follow);
        connect(m_permissionManager, &PermissionManager::soundServerStatusChanged, this, follow);
        // Takes the statuses the manager already holds; the refresh waits until the view appears.
        takeRights();
    }
    render();
}

OnboardingView::~OnboardingView() = default;

SettingsStore& OnboardingView::settingsStore() {
    if (!m_settingsStore)
        m_settingsStore = &SettingsStore::shared();
    return *m_settingsStore;
}

LaunchManager& OnboardingView::launchManager() {
    if (!m_launchManager)
        m_launchManager = &LaunchManager::shared();
    return *m_launchManager;
}

// MARK: layout

void OnboardingView::buildLayout() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* dotsRow = new QHBoxLayout;
    dotsRow->setContentsMargins(0, 24, 0, 16);
    m_dots = new OnboardingProgressDots(this);
    dotsRow->addWidget(m_dots, 0, Qt::AlignCenter);
    root->addLayout(dotsRow);

    m_stack = new OnboardingStepStack(this);
    root->addWidget(m_stack, 1);
    // The stack has to exist by now, since makeStepPage() hands it each page. The order of these
    // calls doesn't set the order of the steps; stepViewFor() does.
    buildWelcomeStep();
    buildMicrophoneStep();
    buildScreenCaptureStep();
    buildNotesStep();
    buildAIStep();
    buildReadyStep();

    auto* navigation = new QHBoxLayout;
    navigation->setContentsMargins(kSideMarginPx, 0, kSideMarginPx, kSideMarginPx);
    m_backButton = new QPushButton(QCoreApplication::translate("OnboardingView", "Back"), this);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    Style::applyBordered(m_backButton, 5, 14);
    connect(m_backButton, &QPushButton::clicked, this, &OnboardingView::goBack);
    m_primaryButton = new QPushButton(this);
    m_primaryButton->setObjectName(QStringLiteral("primaryButton"));
    m_primaryButton->setDefault(true);
    Style::applyProminentBordered(m_primaryButton, Style::accent(), 6, 16);
    m_primaryButton->setIconSize(QSize(14, 14));
    connect(m_primaryButton, &QPushButton::clicked, this, &OnboardingView::nextAction);
    navigation->addWidget(m_backButton);
    // The stretch keeps the primary button at the right edge even when Back is hidden on the first
    // step.
    navigation->addStretch(1);
    navigation->addWidget(m_primaryButton);
    root->addLayout(navigation);
}

// Makes an empty page, hands it to the stack, which becomes its parent, and returns through
// content the layout the caller fills. The equal stretches above and below that layout keep the
// step's content centred vertically however tall it is.
QWidget* OnboardingView::makeStepPage(const QString& name, QVBoxLayout*& content) {
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(kSideMarginPx, 0, kSideMarginPx, 0);
    outer->setSpacing(0);
    outer->addStretch(1);
    content = new QVBoxLayout;
    content->setSpacing(16);
    outer->addLayout(content);
    outer->addStretch(1);
    m_stack->addPage(page);
    return page;
}

// The line is returned without a parent and gets one when the caller adds it to a page's layout.
// The symbol is made 2 pixels larger than the text beside it.
QWidget* OnboardingView::makeStatusLine(const QString& symbol, const QString& text,
                                        const QColor& color) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(
        Style::symbol(symbol, color, Style::subheadline(bodyFont()).pixelSize() + 2, line));
    auto* label = centredText(text, Style::subheadline(bodyFont()), color, line);
    // Undoes the wrapping set by centredText(), so the short status stays on one line beside its
    // symbol.
    label->setWordWrap(false);
    row->addWidget(label);
    return line;
}

void OnboardingView::buildWelcomeStep() {
    QVBoxLayout* content = nullptr;
    m_welcomeStep = makeStepPage(QStringLiteral("welcomeStep"), content);
    addHeading(content, this, QStringLiteral("mic.circle.fill"), 80,
               QCoreApplication::translate("OnboardingView", "Welcome to Parlotte"),
               Style::title(bodyFont()));
    content->addWidget(description(
        QCoreApplication::translate("OnboardingView", "Your meetings, remembered privately.")));
}

void OnboardingView::buildMicrophoneStep() {
    QVBoxLayout* content = nullptr;
    m_microphoneStep = makeStepPage(QStringLiteral("microphoneStep"), content);
    addHeading(content, this, QStringLiteral("mic.badge.plus"), 50,
               QCoreApplication::translate("OnboardingView", "Microphone Access"),
               Style::title2(bodyFont()));
    content->addWidget(description(QCoreApplication::translate(
        "OnboardingView", "Parlotte needs your microphone to capture your voice during meetings. "
                          "Your audio is processed entirely on this computer.")));
    m_microphoneGranted = makeStatusLine(
        QStringLiteral("checkmark.circle.fill"),
        QCoreApplication::translate("OnboardingView", "Microphone access granted"), Style::green());
    addCentred(content, m_microphoneGranted);

    // The message and its button share one container, so render() can show or hide them together
    // with a single call.
    m_soundServerUnreachable = new QWidget;
    m_soundServerUnreachable->setObjectName(QStringLiteral("soundServerUnreachable"));
    auto* unreachable = new QVBoxLayout(m_soundServerUnreachable);
    unreachable->setContentsMargins(0, 0, 0, 0);
    unreachable->setSpacing(8);
    unreachable->addWidget(
        centredText(QStringLiteral("Can\u2019t reach the sound server (PulseAudio or PipeWire)."),
                    Style::subheadline(bodyFont()), Style::orange(), m_soundServerUnreachable));
    m_tryAgainButton = new QPushButton(QStringLiteral("Try Again"), m_soundServerUnreachable);
    m_tryAgainButton->setObjectName(QStringLiteral("tryAgainButton"));
    Style::applyBordered(m_tryAgainButton, 4, 12);
    // A click asks for another attempt and changes nothing in the view itself; the message goes
    // away when takeRights() next finds the server reachable and render() runs.
    connect(m_tryAgainButton, &QPushButton::clicked, this, [this] {
        if (m_permissionManager)
            m_permissionManager->retrySoundServer();
    });
    unreachable->addWidget(m_tryAgainButton, 0, Qt::AlignHCenter);
    content->addWidget(m_soundServerUnreachable);

    m_noSoundSettingsHint = centredText(
        QStringLiteral("No sound settings application is installed. Install one (for example "
                       "pavucontrol) to choose and unmute your microphone."),
        Style::caption(bodyFont()), Style::secondary());
    m_noSoundSettingsHint->setObjectName(QStringLiteral("noSoundSettingsHint"));
    content->addWidget(m_noSoundSettingsHint);

    m_skipMicrophoneButton = new QPushButton(QStringLiteral("Skip for now"));
    m_skipMicrophoneButton->setObjectName(QStringLiteral("skipMicrophoneButton"));
    Style::applyBordered(m_skipMicrophoneButton, 4, 12);
    connect(m_skipMicrophoneButton, &QPushButton::clicked, this, [this] {
        // The page can still be clicked while it slides out. Without this test, a late click could
        // move a user who has already left step 1 to step 2 again.
        if (m_currentStep == 1)
            advanceTo(2);
    });
    content->addWidget(m_skipMicrophoneButton, 0, Qt::AlignHCenter);
}

void OnboardingView::buildScreenCaptureStep() {
    QVBoxLayout* content = nullptr;
    m_screenCaptureStep = makeStepPage(QStringLiteral("screenCaptureStep"), content);
    addHeading(content, this, QStringLiteral("speaker.wave.3.fill"), 50,
               QCoreApplication::translate("OnboardingView", "System Audio Capture"),
               Style::title2(bodyFont()));
    content->addWidget(description(QCoreApplication::translate(
        "OnboardingView", "To record audio from Zoom, Teams, Google Meet, and other apps, Parlotte "
                          "needs access to system audio. This captures system audio \u2014 not "
                          "your screen content.")));
    m_screenCaptureGranted =
        makeStatusLine(QStringLiteral("checkmark.circle.fill"),
                       QCoreApplication::translate("OnboardingView", "System audio access granted"),
                       Style::green());
    addCentred(content, m_screenCaptureGranted);
    // Shown in place of the granted line: render() gives the two opposite visibility.
    m_screenCaptureRedirectHint = centredText(
        QCoreApplication::translate("OnboardingView",
                                    "You'll be redirected to your sound settings to enable this."),
        Style::caption(bodyFont()), Style::secondary());
    content->addWidget(m_screenCaptureRedirectHint);
}

void OnboardingView::buildNotesStep() {
    QVBoxLayout* content = nullptr;
    m_notesStep = makeStepPage(QStringLiteral("notesStep"), content);
    addHeading(content, this, QStringLiteral("note.text"), 50,
               QCoreApplication::translate("OnboardingView", "Connect Your Notes"),
               Style::title2(bodyFont()));
    content->addWidget(description(QCoreApplication::translate(
        "OnboardingView", "Your meeting notes will appear in your notes folder automatically.")));
    // Both result lines are built up front. render() shows one or the other, or neither while
    // there is no result.
    m_notesSuccessLine = makeStatusLine(
        QStringLiteral("checkmark.circle.fill"),
        QCoreApplication::translate("OnboardingView", "Connection successful!"), Style::green());
    m_notesFailureLine = makeStatusLine(
        QStringLiteral("xmark.circle.fill"),
        QCoreApplication::translate("OnboardingView", "Connection failed"), Style::red());
    addCentred(content, m_notesSuccessLine);
    addCentred(content, m_notesFailureLine);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_testConnectionButton =
        new QPushButton(QCoreApplication::translate("OnboardingView", "Test Connection"));
    m_testConnectionButton->setObjectName(QStringLiteral("testConnectionButton"));
    Style::applyBordered(m_testConnectionButton, 5, 14);
    connect(m_testConnectionButton, &QPushButton::clicked, this,
            &OnboardingView::testNotesConnection);
    auto* skip = new QPushButton(QCoreApplication::translate("OnboardingView", "Skip"));
    skip->setObjectName(QStringLiteral("skipNotesButton"));
    Style::applyBordered(skip, 5, 14);
    // Goes on without a test and leaves the test result as it is. What index 4 shows is decided in
    // stepViewFor().
    connect(skip, &QPushButton::clicked, this, [this] { advanceTo(4); });
    buttons->addStretch(1);
    buttons->addWidget(m_testConnectionButton);
    buttons->addWidget(skip);
    buttons->addStretch(1);
    content->addLayout(buttons);
}

void OnboardingView::buildAIStep() {
    QVBoxLayout* content = nullptr;
    m_aiStep = makeStepPage(QStringLiteral("aiStep"), content);
    addHeading(content, this, QStringLiteral("brain.head.profile"), 56,
               QCoreApplication::translate("OnboardingView", "On-Device AI"),
               Style::title(bodyFont()));
    content->addWidget(description(QCoreApplication::translate(
        "OnboardingView", "On-device summaries are not available on Linux yet. Parlotte still "
                          "records and files every meeting \u2014 no internet needed, and nothing "
                          "ever leaves your device.")));
    content->addWidget(
        centredText(QCoreApplication::translate(
                        "OnboardingView",
                        "Notes are filed without a summary until on-device AI becomes available."),
                    Style::caption(bodyFont()), Style::secondary()));

    auto* skip = new QPushButton(QCoreApplication::translate("OnboardingView", "Skip for now"));
    skip->setObjectName(QStringLiteral("skipAIButton"));
    Style::applySecondaryPlain(skip);
    // Shares its handler with the primary button on this step, so either way out records that the
    // step has been shown.
    connect(skip, &QPushButton::clicked, this, &OnboardingView::leaveAIStep);
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(skip, 0, Qt::AlignHCenter);
    content->addLayout(buttons);
}

void OnboardingView::buildReadyStep() {
    QVBoxLayout* content = nullptr;
    m_readyStep = makeStepPage(QStringLiteral("readyStep"), content);
    addHeading(content, this, QStringLiteral("menubar.arrow.up.rectangle"), 50,
               QCoreApplication::translate("OnboardingView", "You're all set!"),
               Style::title2(bodyFont()));

    auto* list = new QVBoxLayout;
    list->setSpacing(12);
    // Symbol name and text for the two rows; the loop below gives both the same layout.
    const std::pair<const char*, QString> rows[] = {
        {"menubar.rectangle",
         QCoreApplication::translate(
             "OnboardingView",
             "Parlotte lives in your system tray. Click the icon to start recording.")},
        {"arrow.clockwise",
         QCoreApplication::translate("OnboardingView",
                                     "Parlotte launches automatically at startup so it's "
                                     "always ready when you need it.")},
    };
    for (const auto& [symbol, text] : rows) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* column = new QWidget;
        // A fixed column slightly wider than the 18-pixel symbol makes the texts of both rows
        // start at the same x.
        column->setFixedWidth(20);
        auto* columnLayout = new QVBoxLayout(column);
        columnLayout->setContentsMargins(0, 0, 0, 0);
        columnLayout->addWidget(
            Style::symbol(QString::fromLatin1(symbol), Style::purple(), 18, column), 0,
            Qt::AlignHCenter | Qt::AlignTop);
        row->addWidget(column, 0, Qt::AlignTop);
        auto* label = centredText(text, Style::subheadline(bodyFont()), Style::secondary());
        // Replaces the centring from centredText(), as these texts read as a list beside their
        // symbols.
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(label, 1);
        list->addLayout(row);
    }
    content->addLayout(list);

    // Asked, not assumed: on by default, the user's choice when leaving the guide.
    auto* loginRow = new QHBoxLayout;
    loginRow->setSpacing(10);
    auto* loginLabel =
        Style::label(QStringLiteral("Start Parlotte at login"), Style::subheadline(bodyFont()),
                     palette().color(QPalette::WindowText));
    m_launchAtLoginSwitch = new ToggleSwitch(QStringLiteral("Start Parlotte at login"));
    // Setting the switch has no effect on the system yet; its state is read in
    // completeOnboarding().
    m_launchAtLoginSwitch->setChecked(true);
    loginRow->addWidget(loginLabel, 1);
    loginRow->addWidget(m_launchAtLoginSwitch, 0, Qt::AlignVCenter);
    content->addLayout(loginRow);
}

// MARK: state

QString OnboardingView::buttonTitle() const {
    // The titles follow what nextAction() will do at the same step. At steps 1 and 2 that depends
    // on the right being held, and at step 4 on whether it is the AI step or the closing one. A
    // change to one switch needs a matching change to the other.
    switch (m_currentStep) {
    case 0:
        return QCoreApplication::translate("OnboardingView", "Get Started");
    case 1:
        return m_hasMicrophoneAccess
                   ? QCoreApplication::translate("OnboardingView", "Continue")
                   : QCoreApplication::translate("OnboardingView", "Grant Access");
    case 2:
        return m_hasScreenCaptureAccess
                   ? QCoreApplication::translate("OnboardingView", "Continue")
                   : QCoreApplication::translate("OnboardingView", "Grant Access");
    case 3:
        return QCoreApplication::translate("OnboardingView", "Continue");
    case 4:
        return m_shouldShowAIStep
                   ? QCoreApplication::translate("OnboardingView", "Continue")
                   : QCoreApplication::translate("OnboardingView", "Start Recording");
    case 5:
        return QCoreApplication::translate("OnboardingView", "Start Recording");
    default:
        return QCoreApplication::translate("OnboardingView", "Next");
    }
}

bool OnboardingView::isLastStep() const {
    // The closing step sits at index 5 or 4 depending on the AI step, so the index alone doesn't
    // tell: step 4 is last when the AI step is left out and second to last when it is included.
    return (m_currentStep == 5 && m_shouldShowAIStep) ||
           (m_currentStep == 4 && !m_shouldShowAIStep);
}

QWidget* OnboardingView::stepViewFor(int step) const {
    // Maps an index to its page. The closing page answers to 5 and, without the AI step, to 4 as
    // well. An index outside 0 to 5 gives null, which makes the stack show nothing.
    switch (step) {
    case 0:
        return m_welcomeStep;
    case 1:
        return m_microphoneStep;
    case 2:
        return m_screenCaptureStep;
    case 3:
        return m_notesStep;
    case 4:
        return m_shouldShowAIStep ? m_aiStep : m_readyStep;
    case 5:
        return m_readyStep;
    default:
        return nullptr;
    }
}

QWidget* OnboardingView::currentStepView() const {
    return m_stack->currentPage();
}

// Brings the widgets in line with the members and changes none of the view's own state, so it can
// be called after any change, repeated calls included. The animation arguments matter when the
// page differs from the one on display; with the same page the stack merely ends a slide still
// under way.
void OnboardingView::render(bool animateStepChange, bool forwards) {
    m_dots->setState(m_shouldShowAIStep ? kStepCountWithAI : kStepCountWithoutAI, m_currentStep);
    m_stack->setCurrentPage(stepViewFor(m_currentStep), forwards, animateStepChange);

    m_microphoneGranted->setVisible(m_hasMicrophoneAccess);
    m_soundServerUnreachable->setVisible(!m_soundServerReachable);
    m_skipMicrophoneButton->setVisible(!m_hasMicrophoneAccess);
    // The hint goes away once access is granted, even though its flag stays set.
    m_noSoundSettingsHint->setVisible(m_showNoSoundSettingsHint && !m_hasMicrophoneAccess);
    m_screenCaptureGranted->setVisible(m_hasScreenCaptureAccess);
    m_screenCaptureRedirectHint->setVisible(!m_hasScreenCaptureAccess);
    // The result has three states: success, failure and none yet. An empty optional equals neither
    // true nor false, so both lines are hidden before the first test and while one is running.
    m_notesSuccessLine->setVisible(m_notesTestSuccess == true);
    m_notesFailureLine->setVisible(m_notesTestSuccess == false);
    m_testConnectionButton->setEnabled(!m_notesTestInProgress);

    m_backButton->setVisible(m_currentStep >= 1);
    m_primaryButton->setText(buttonTitle());
    Style::setTrailingSymbol(m_primaryButton, isLastStep() ? QStringLiteral("checkmark.circle.fill")
                                                           : QStringLiteral("arrow.right"));
}

// Moves to any step and works out the slide's direction from the old index, so that index has to
// be compared before it is overwritten. From 3 to 4 slides forwards, from 3 to 2 backwards.
void OnboardingView::advanceTo(int step) {
    const bool forwards = step >= m_currentStep;
    const bool changed = step != m_currentStep;
    m_currentStep = step;
    render(true, forwards);
    // The signal goes out after the widgets are up to date, and not when the step stays the same.
    if (changed)
        emit currentStepChanged(m_currentStep);
}

void OnboardingView::goBack() {
    // Step 0 has nothing before it, so the index can't become negative here.
    if (m_currentStep >= 1)
        advanceTo(m_currentStep - 1);
}

// MARK: appearance

void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored, and don't count as a new appearance.
    if (!event->spontaneous())
        onAppear();
}

void OnboardingView::onAppear() {
    readRights();
    // Once per view: asked again later it could drop the AI step under a user standing on the
    // closing step at index 5, leaving a step with nothing on it.
    if (!m_hasAppeared)
        checkAICompatibility();
    m_hasAppeared = true;
    // Rights and the AI step may both have changed above, and the latter alters the number of dots
    // as well as the page at index 4.
    render();
}

void OnboardingView::readRights() {
    if (!m_permissionManager)
        return;
    // The refresh comes first so that takeRights() copies current statuses rather than those from
    // an earlier look.
    m_permissionManager->refreshStatus();
    takeRights();
}

void OnboardingView::takeRights() {
    if (!m_permissionManager)
        return;
    // Anything other than granted counts as no access, so an undecided right shows the same button
    // as a refused one. The sound server is judged the other way round: any status except
    // unreachable counts as reachable.
    m_hasMicrophoneAccess = m_permissionManager->microphoneStatus() == PermissionStatus::granted;
    m_hasScreenCaptureAccess =
        m_permissionManager->screenCaptureStatus() == PermissionStatus::granted;
    m_soundServerReachable =
        m_permissionManager->soundServerStatus() != SoundServerStatus::unreachable;
}

void OnboardingView::openSoundSettingsOrExplain() {
    // The hint is raised when there is no manager to ask or when it reports that the settings
    // could not be opened. A later successful attempt clears it again.
    m_showNoSoundSettingsHint =
        !m_permissionManager || !m_permissionManager->openMicrophonePreferences();
    render();
}

void OnboardingView::checkAICompatibility() {
    // With the framework available, a session is opened and released and the AI step is left out.
    // Otherwise the step is shown until leaveAIStep() has stored its flag, so a later run of the
    // guide skips it.
    if (m_languageModel && m_languageModel->isFrameworkAvailable()) {
        m_languageModel->openAndReleaseSession();
        m_shouldShowAIStep = false;
    } else {
        m_shouldShowAIStep = !m_userDefaults->boolForKey(kOnboardingAIShownKey);
    }
}

// MARK: actions

void OnboardingView::nextAction() {
    Q_ASSERT(Dispatch::isMainThread());
    // Handles the primary button according to the step. Steps 0 and 3 simply move on, step 1 waits
    // for the microphone answer, step 2 asks and moves on without waiting, and the closing step
    // finishes the guide.
    switch (m_currentStep) {
    case 0:
        advanceTo(1);
        return;
    case 1: {
        if (m_hasMicrophoneAccess) {
            advanceTo(2);
            return;
        }
        if (!m_permissionManager)
            return;
        // The answer may arrive after the view is gone, so the callback holds a guarded pointer
        // instead of this.
        QPointer<OnboardingView> weak(this);
        m_permissionManager->requestMicrophoneAccess([weak](bool granted) {
            if (!weak)
                return;
            // The answer is kept whatever the current step is, so going back to step 1 shows the
            // right state and button title.
            weak->m_hasMicrophoneAccess = granted;
            // An answer that comes after the user has moved on must not pull them back.
            if (granted && weak->m_currentStep == 1)
                weak->advanceTo(2);
            else if (!granted && weak->m_currentStep == 1)
                weak->openSoundSettingsOrExplain(); // no prompt on Linux: where to fix it
            else
                weak->render();
        });
        return;
    }
    case 2: {
        if (m_hasScreenCaptureAccess) {
            advanceTo(3);
            return;
        }
        if (m_permissionManager) {
            m_permissionManager->requestScreenCaptureAccess();
            m_permissionManager->openScreenCapturePreferences();
        }
        QPointer<PermissionManager> permissions = m_permissionManager;
        // The right may be given in the settings a while after the request, so it is looked up
        // once more after the delay. By then the user is normally on a later step; the new value
        // shows when they go back to step 2.
        Dispatch::mainAfter(kScreenCaptureRecheckDelay, this, [this, permissions] {
            if (!permissions)
                return;
            permissions->refreshStatus();
            m_hasScreenCaptureAccess =
                permissions->screenCaptureStatus() == PermissionStatus::granted;
            render();
        });
        // Runs straight after the request, without the right being held, so a missing right
        // doesn't keep the user on this step.
        advanceTo(3);
        return;
    }
    case 3:
        advanceTo(4);
        return;
    case 4:
        // Index 4 has two meanings: with the AI step it leads on to the closing step at 5, without
        // it the guide ends here.
        if (m_shouldShowAIStep)
            leaveAIStep();
        else
            completeOnboarding();
        return;
    case 5:
        completeOnboarding();
        return;
    default:
        return;
    }
}

void OnboardingView::leaveAIStep() {
    // The stored flag affects the next view that makes the check. m_shouldShowAIStep is left true
    // in this one, so index 5 stays valid and Back still leads to the AI step.
    m_userDefaults->setBool(kOnboardingAIShownKey, true);
    advanceTo(5);
}

void OnboardingView::testNotesConnection() {
    Q_ASSERT(Dispatch::isMainThread());
    if (!m_permissionManager)
        return;
    // Clearing the old result and rendering before the request disables the test button and hides
    // the last outcome, so a second test can't be started from it while this one runs.
    m_notesTestInProgress = true;
    m_notesTestSuccess.reset();
    render();

    QPointer<OnboardingView> weak(this);
    m_permissionManager->requestAutomationAccess([weak](bool granted) {
        if (!weak)
            return;
        // Refused access ends the test as a failure without trying the folder. Both ways out must
        // clear the progress flag, or the button would stay disabled.
        if (!granted) {
            weak->m_notesTestInProgress = false;
            weak->m_notesTestSuccess = false;
            weak->render();
            return;
        }
        // The folder name is read once access is granted, so a change made while waiting for the
        // answer is picked up.
        const QString folder = weak->settingsStore().notesFolderName();
        NoteIntegrator::testFolderConnection(folder, [weak](bool success) {
            // Checked again because the view may have been destroyed between the access answer and
            // the folder result.
            if (!weak)
                return;
            weak->m_notesTestInProgress = false;
            weak->m_notesTestSuccess = success;
            weak->render();
        });
    });
}

void OnboardingView::completeOnboarding() {
    Q_ASSERT(Dispatch::isMainThread());
    // The login choice and the completed flag are set before the notification is posted, so an
    // observer that reads them in response finds the new values.
    launchManager().setLaunchAtLogin(m_launchAtLoginSwitch->isChecked());
    m_userDefaults->setBool(kHasCompletedOnboardingKey, true);
    NotificationCenter::defaultCenter().post(AppNotification::onboardingDidComplete);
}
