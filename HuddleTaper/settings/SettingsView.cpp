/*
 * Builds the settings view: a sidebar of sections beside a stack of three scrollable pages.
 * Lasting state stays in the store, the managers and the user defaults, while the view keeps
 * widgets and a few working values. A user's action goes to a model or a preference, and the
 * models' change signals come back to the render methods, which copy the current state into the
 * widgets, with signals blocked on the controls the user can change. The constructor must build
 * the pages before it renders them, and each non-spontaneous show runs onAppear to refresh the
 * models and read the preferences again. Runs on the main thread.
 */
#include "SettingsView.h"

#include "NewNotesFolderSheet.h"
#include "app/CallDetector.h"
#include "base/Dispatch.h"
#include "base/OutsideText.h"
#include "notes/NoteIntegrator.h"
#include "platform/DeviceChoice.h"
#include "platform/Services.h"
#include "platform/SoundServer.h"
#include "platform/UserDefaults.h"
#include "templates/TemplatesTabView.h"
#include "ui/MiddleElidedLabel.h"
#include "ui/Style.h"
#include "ui/Symbols.h"
#include "ui/ToggleSwitch.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The minimum and maximum are fixed limits on the sidebar. The ideal width is just the starting
// share given to the splitter, so the user can still drag anywhere from 160 to 220.
constexpr int kSidebarMinimumWidth = 160;
constexpr int kSidebarIdealWidth = 180;
constexpr int kSidebarMaximumWidth = 220;
constexpr int kDetailInset = 24;
constexpr int kSectionSpacing = 20;
constexpr int kGroupSpacing = 10;

// Takes the colour from the widget's palette, so text and the translucent fills derived from it
// suit both light and dark themes.
QColor textColor(const QWidget* w) {
    return w->palette().color(QPalette::WindowText);
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = Style::label(text, Style::withWeight(Style::title2(), QFont::DemiBold),
                               textColor(parent), parent);
    // Sets the accessible name explicitly, so assistive technology announces the heading with the
    // same words as are shown.
    label->setAccessibleName(text);
    return label;
}

QLabel* wrappingLabel(const QString& text, const QFont& font, const QColor& color,
                      QWidget* parent) {
    auto* label = Style::label(text, font, color, parent);
    // Wrapping needs a width to wrap to. The expanding horizontal policy lets the label take the
    // spare width of its row instead of settling at a narrow preferred size.
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

// A titled box whose content is a leading-aligned column with 10 points between items.
QVBoxLayout* groupBox(const QString& title, const QString& objectName, QWidget* parent,
                      QVBoxLayout* into) {
    // The box is added to the column given as into, and the returned layout is the one inside the
    // box. Widgets a caller creates with the page as parent move under the box when they are added
    // to that inner layout.
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(objectName);
    // A faint fill, so the box reads as a card on the window background in light and dark.
    box->setStyleSheet(
        QStringLiteral("QGroupBox { background: %1; border: 1px solid %2; border-radius: 8px;"
                       " margin-top: 1.5em; }"
                       "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top "
                       "left; left: 4px; padding: 0 2px 3px 2px; }")
            .arg(Style::css(textColor(parent), 0.035), Style::css(textColor(parent), 0.12)));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10 + 4, 12, 10 + 4);
    column->setSpacing(kGroupSpacing);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    into->addWidget(box);
    return column;
}

// Creates the button without placing or connecting it; the caller does both. The object name is
// the stable handle for finding the button, since the title is translated.
QPushButton* borderedButton(const QString& title, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(objectName);
    // Inside a dialog an auto-default button can be pressed by the Enter key. Switching that off
    // keeps Enter from setting off a folder change or a quit if the view is hosted in one.
    button->setAutoDefault(false);
    return button;
}

QHBoxLayout* row(QVBoxLayout* into, int spacing = 8) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // The row joins its column while still empty. From then on it belongs to the column's widget,
    // so widgets added to the row later get the right parent at once.
    into->addLayout(layout);
    return layout;
}

// A symbol beside a caption-size text, both in one colour.
QWidget* symbolRow(const QString& symbol, const QColor& symbolColor, const QString& text,
                   const QColor& textColor, const QString& objectName, QWidget* parent,
                   QLabel** iconOut = nullptr, QLabel** labelOut = nullptr) {
    auto* container = new QWidget(parent);
    container->setObjectName(objectName);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The icon is as tall as one caption line and both items start at the top, so when the text
    // wraps the icon stays level with its first line instead of drifting to the middle.
    const int side = QFontMetrics(Style::caption()).height();
    QLabel* icon = Style::symbol(symbol, symbolColor, side, container);
    QLabel* label = wrappingLabel(text, Style::caption(), textColor, container);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    // The out pointers are optional. They serve rows whose icon and text change later, as
    // renderSummaries does with the local status row; the fixed rows leave them null. The
    // container owns both labels, so a caller must not delete them.
    if (iconOut)
        *iconOut = icon;
    if (labelOut)
        *labelOut = label;
    return container;
}

} // namespace

std::shared_ptr<UserDefaults> SettingsView::sharedUserDefaults() {
    return installedService(&Services::userDefaults, "preferences");
}

QString SettingsView::transcriptionEngineName() {
    return QCoreApplication::translate(
        "SettingsView", "On-device speech-to-text \u2014 not available in this version");
}

QStringList SettingsView::notesFolderOptions(const QString& selected,
                                             const QStringList& available) {
    // The first option is the empty name, which stands for the default folder. A selected name
    // that is not among the available ones goes right after it, so the current choice can still be
    // shown. With "Work" selected and only "Home" available the result is "", "Work", "Home"; with
    // both available it is "", followed by the two in the order they came.
    QStringList options{QString()};
    if (!selected.isEmpty() && !available.contains(selected))
        options.append(selected);
    for (const QString& name : available)
        options.append(name);
    return options;
}

// Both the picker's rows and the handler that turns a chosen row back into a name use this list.
// Row numbers and list positions therefore match as long as the preference and the available
// folders are unchanged since the last render.
QStringList SettingsView::notesFolderOptions() const {
    return notesFolderOptions(selectedNotesFolder(), m_settingsStore.availableFolders());
}

// The work is done in a fixed order: fill in missing actions, build the widgets, connect the
// models, then render. The models are used by reference for the whole life of the view, so they
// must outlive it.
SettingsView::SettingsView(PermissionManager& permissionManager, SettingsStore& settingsStore,
                           LaunchManager& launchManager, SummarisationManager& summarisationManager,
                           std::shared_ptr<UserDefaults> userDefaults, Actions actions,
                           QWidget* parent)
    : QWidget(parent), m_permissionManager(permissionManager), m_settingsStore(settingsStore),
      m_launchManager(launchManager), m_summarisationManager(summarisationManager),
      m_userDefaults(std::move(userDefaults)), m_actions(std::move(actions)) {
    Q_ASSERT(Dispatch::isMainThread());
    // The preferences are dereferenced without further checks by the folder, device and call code,
    // so null is not accepted here.
    Q_ASSERT(m_userDefaults);
    setObjectName(QStringLiteral("settingsView"));
    // Actions the caller left empty get their real implementations now. The click handlers and
    // onAppear can then call them without testing for an empty function, which would throw when
    // called.
    if (!m_actions.triggerNotesAutomationPrompt)
        m_actions.triggerNotesAutomationPrompt =
            &NoteIntegrator::triggerNotesAutomationPermissionPromptIfNeeded;
    if (!m_actions.quit)
        m_actions.quit = &QCoreApplication::quit;
    if (!m_actions.makeTemplatesView)
        m_actions.makeTemplatesView = [] { return new TemplatesTabView(); };

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("settingsSplit"));
    // Without this, dragging the handle far enough would fold the sidebar away to nothing in spite
    // of its minimum width.
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    root->addWidget(split);

    m_sidebar = new QListWidget(split);
    m_sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    m_sidebar->setMinimumWidth(kSidebarMinimumWidth);
    m_sidebar->setMaximumWidth(kSidebarMaximumWidth);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setIconSize(QSize(18, 18));
    m_sidebar->setSpacing(1);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A factor of 106 divides the colour's brightness by 1.06, so a window grey of 240 becomes
    // about 226, just enough to set the sidebar apart.
    const QColor sidebarBackground = palette().color(QPalette::Window).darker(106);
    // The selectors name the object name set above. Change the two together, or the sidebar
    // silently loses its styling.
    m_sidebar->setStyleSheet(
        QStringLiteral("QListWidget#settingsSidebar { background: %1; padding: 10px 8px; "
                       "outline: 0; }"
                       "QListWidget#settingsSidebar::item { padding: 5px 6px; border-radius: 6px; "
                       "color: %2; }"
                       "QListWidget#settingsSidebar::item:selected { background: %3; color: %4; }")
            .arg(Style::css(sidebarBackground), Style::css(textColor(this)),
                 Style::css(palette().color(QPalette::Highlight)),
                 Style::css(palette().color(QPalette::HighlightedText))));
    // The normal icon colour is also the background of the selected row, where such an icon would
    // disappear. That is why a second set is drawn in the highlighted text colour for the selected
    // state.
    const QColor iconColor = palette().color(QPalette::Highlight);
    const QColor selectedIconColor = palette().color(QPalette::HighlightedText);
    // Rows follow the order of allCases, while setSelectedSection uses the section's integer value
    // both as sidebar row and as page index. The list order, the enum values and the order of the
    // pages added below must therefore agree; a new section has to be added at the same position
    // in all of them.
    for (SettingsSection section : SettingsSections::allCases) {
        const QString symbol = SettingsSections::icon(section);
        QIcon icon;
        // Each symbol is drawn at the 18 pixel icon size and at twice that, so a screen with a
        // scale of 2 gets a sharp image rather than an enlarged small one.
        for (int side : {18, 36}) {
            icon.addPixmap(QPixmap::fromImage(Symbols::image(symbol, side, iconColor)),
                           QIcon::Normal);
            icon.addPixmap(QPixmap::fromImage(Symbols::image(symbol, side, selectedIconColor)),
                           QIcon::Selected);
        }
        auto* item = new QListWidgetItem(icon, SettingsSections::id(section), m_sidebar);
        item->setData(Qt::UserRole, SettingsSections::id(section));
        item->setSizeHint(QSize(0, 30));
    }

    m_detail = new QStackedWidget(split);
    m_detail->setObjectName(QStringLiteral("settingsDetail"));
    m_detail->addWidget(makeDetailScroll(buildGeneralSection()));
    m_detail->addWidget(makeDetailScroll(buildAISection()));
    // The templates page begins as an empty scroll area that just holds its index in the stack.
    // showTemplatesPage fills it when the section is selected.
    m_templatesScroll = makeDetailScroll(nullptr);
    m_detail->addWidget(m_templatesScroll);

    // With stretch factors 0 and 1, extra width gained by resizing the window goes to the detail
    // side and the sidebar keeps its width.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // The sizes act as relative weights when the splitter is not exactly 720 wide. 180 and 540
    // give the sidebar a quarter of the width, held within its limits.
    split->setSizes({kSidebarIdealWidth, 720 - kSidebarIdealWidth});

    // Done before the connection below, so this first selection does not run setSelectedSection.
    // The stack already shows its first page by itself.
    m_sidebar->setCurrentRow(0);
    // The list reports row -1 when it has no current row, so the range is checked before the
    // number is used as an index.
    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int rowIndex) {
        if (rowIndex >= 0 && rowIndex < int(SettingsSections::allCases.size()))
            setSelectedSection(SettingsSections::allCases[size_t(rowIndex)]);
    });
    // A click on empty sidebar space would clear the selection; the current section stays.
    connect(m_sidebar, &QListWidget::itemSelectionChanged, this, [this] {
        // Selecting the item again emits this same signal. The second run finds a selection and
        // does nothing, so it does not go round in circles.
        if (m_sidebar->selectedItems().isEmpty())
            if (QListWidgetItem* current = m_sidebar->item(int(m_selectedSection)))
                current->setSelected(true);
    });

    // With the view as receiver, these connections end when it is destroyed, although the models
    // live on. The slots ignore what exactly changed and read the current state from the model
    // again.
    connect(&m_settingsStore, &SettingsStore::recordingPathChanged, this,
            &SettingsView::renderRecordingPath);
    connect(&m_settingsStore, &SettingsStore::availableFoldersChanged, this,
            &SettingsView::renderFolderPicker);
    connect(&m_settingsStore, &SettingsStore::isLoadingFoldersChanged, this,
            &SettingsView::renderLoading);
    connect(&m_settingsStore, &SettingsStore::notesFoldersLoadFailedChanged, this,
            &SettingsView::renderLoadFailed);
    connect(&m_permissionManager, &PermissionManager::automationStatusChanged, this,
            &SettingsView::renderAutomationRow);
    connect(&m_launchManager, &LaunchManager::isEnabledChanged, this, [this](bool enabled) {
        // The field is updated first because renderLaunchSwitch draws from it and not from the
        // manager.
        m_launchAtLogin = enabled;
        renderLaunchSwitch();
    });
    // Three signals share one slot, since the rows depend on the combination of the three values.
    // Several of them arriving for one change merely repeat the same drawing.
    connect(&m_summarisationManager, &SummarisationManager::useLocalChanged, this,
            &SettingsView::renderSummaries);
    connect(&m_summarisationManager, &SummarisationManager::localAvailableChanged, this,
            &SettingsView::renderSummaries);
    connect(&m_summarisationManager, &SummarisationManager::localAvailabilityStatusChanged, this,
            &SettingsView::renderSummaries);

    // The signals connected above report later changes only, so the state the models already hold
    // has to be drawn once here. The widgets these methods use were created by the two page
    // builders.
    renderRecordingPath();
    renderAutomationRow();
    renderFolderPicker();
    renderLoading();
    renderLoadFailed();
    renderLaunchSwitch();
    renderSummaries();
    renderDevicePickers();
    renderCallPreferences();
}

SettingsView::~SettingsView() {
    // The sound server's callback captures this view and would run on a destroyed object if it
    // stayed registered. Nothing needs undoing when no subscription was made or the server is no
    // longer installed.
    if (m_soundServerSubscription && services().soundServer)
        services().soundServer->unsubscribe(m_soundServerSubscription);
}

QScrollArea* SettingsView::makeDetailScroll(QWidget* content) {
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page is resized with the viewport. This makes long labels wrap to the visible width,
    // which matters because the horizontal scroll bar is switched off and could not reveal
    // anything cut off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Null content gives an empty scroll area to be filled later. Otherwise the scroll area takes
    // ownership of the page.
    if (content)
        scroll->setWidget(content);
    return scroll;
}

QWidget* SettingsView::buildGeneralSection() {
    // Created without a parent; the scroll area in makeDetailScroll adopts it. The builder also
    // sets member pointers that the render methods use unchecked, so it has to run before the
    // first render.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("generalSection"));
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(kDetailInset, kDetailInset, kDetailInset, kDetailInset);
    stack->setSpacing(kSectionSpacing);
    stack->addWidget(heading(QCoreApplication::translate("SettingsView", "General"), page));

    // Recording Location
    QVBoxLayout* location =
        groupBox(QCoreApplication::translate("SettingsView", "Recording Location"),
                 QStringLiteral("recordingLocationBox"), page, stack);
    auto* pathRow = new QFrame(page);
    pathRow->setObjectName(QStringLiteral("recordingPathRow"));
    // The selector is tied to the object name because a plain QFrame rule would also match frames
    // inside the row, and a QLabel is a frame too.
    pathRow->setStyleSheet(QStringLiteral("QFrame#recordingPathRow { background: %1; "
                                          "border-radius: 6px; }")
                               .arg(Style::css(palette().color(QPalette::Base), 0.6)));
    auto* pathLayout = new QHBoxLayout(pathRow);
    pathLayout->setContentsMargins(8, 8, 8, 8);
    m_recordingPathLabel = new MiddleElidedLabel(2, pathRow);
    m_recordingPathLabel->setObjectName(QStringLiteral("recordingPathLabel"));
    m_recordingPathLabel->setFont(Style::caption());
    pathLayout->addWidget(m_recordingPathLabel, 1);
    location->addWidget(pathRow);
    QHBoxLayout* locationButtons = row(location);
    QPushButton* change =
        borderedButton(QCoreApplication::translate("SettingsView", "Change\u2026"),
                       QStringLiteral("changeFolderButton"), page);
    QPushButton* useDefault =
        borderedButton(QCoreApplication::translate("SettingsView", "Use default"),
                       QStringLiteral("useDefaultFolderButton"), page);
    locationButtons->addWidget(change);
    locationButtons->addWidget(useDefault);
    locationButtons->addStretch(1);
    // Both buttons act on the store directly and leave the label alone. The new path shows once
    // recordingPathChanged leads to renderRecordingPath, so cancelling the panel needs no handling
    // here.
    connect(change, &QPushButton::clicked, &m_settingsStore,
            &SettingsStore::chooseRecordingsFolder);
    connect(useDefault, &QPushButton::clicked, &m_settingsStore,
            &SettingsStore::resetToDefaultFolder);

    buildDevicesGroup(page, stack);
    buildCallsGroup(page, stack);

    // Notes
    QVBoxLayout* notes = groupBox(QCoreApplication::translate("SettingsView", "Notes"),
                                  QStringLiteral("appleNotesBox"), page, stack);
    // Kept as a member because renderAutomationRow shows or hides the row as a whole, explanation
    // and button together.
    m_automationRow = new QWidget(page);
    m_automationRow->setObjectName(QStringLiteral("automationRow"));
    auto* automationLayout = new QHBoxLayout(m_automationRow);
    automationLayout->setContentsMargins(0, 0, 0, 0);
    automationLayout->addWidget(
        Style::label(QCoreApplication::translate("SettingsView", "Notes folder not writable"),
                     Style::subheadline(), Style::secondary(this), m_automationRow));
    automationLayout->addStretch(1);
    QPushButton* allow = borderedButton(QCoreApplication::translate("SettingsView", "Allow"),
                                        QStringLiteral("allowAutomationButton"), m_automationRow);
    automationLayout->addWidget(allow);
    notes->addWidget(m_automationRow);
    connect(allow, &QPushButton::clicked, this, &SettingsView::allowAutomation);

    QHBoxLayout* folderRow = row(notes);
    // The label and the combo box share one container, so renderLoading can swap both for the
    // progress bar with a single call. The refresh button stays outside and remains visible during
    // loading.
    m_folderPickerBox = new QWidget(page);
    m_folderPickerBox->setObjectName(QStringLiteral("folderPickerBox"));
    auto* pickerLayout = new QHBoxLayout(m_folderPickerBox);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(8);
    auto* pickerLabel =
        new QLabel(QCoreApplication::translate("SettingsView", "Folder"), m_folderPickerBox);
    m_folderPicker = new QComboBox(m_folderPickerBox);
    m_folderPicker->setObjectName(QStringLiteral("notesFolderPicker"));
    m_folderPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_folderPicker->setMinimumWidth(160);
    m_folderPicker->setAccessibleName(QCoreApplication::translate("SettingsView", "Folder"));
    pickerLabel->setBuddy(m_folderPicker);
    pickerLayout->addWidget(pickerLabel);
    pickerLayout->addWidget(m_folderPicker);
    m_loadingIndicator = new QProgressBar(page);
    m_loadingIndicator->setObjectName(QStringLiteral("folderLoadingIndicator"));
    m_loadingIndicator->setRange(0, 0); // busy
    m_loadingIndicator->setTextVisible(false);
    m_loadingIndicator->setFixedSize(100, 8);
    m_loadingIndicator->setAccessibleName(
        QCoreApplication::translate("SettingsView", "Loading Notes folders"));
    QPushButton* refresh = borderedButton(QCoreApplication::translate("SettingsView", "Refresh"),
                                          QStringLiteral("refreshFoldersButton"), page);
    folderRow->addWidget(m_folderPickerBox);
    folderRow->addWidget(m_loadingIndicator);
    folderRow->addWidget(refresh);
    folderRow->addStretch(1);
    // Needs no busy handling of its own: the store marks loading at once, and its signal replaces
    // the picker with the progress bar.
    connect(refresh, &QPushButton::clicked, &m_settingsStore, &SettingsStore::refreshFolders);
    // The activated signal comes from the user's choice and not from refilling the picker in code.
    // The row number is turned back into a name through the option list because the visible text
    // is unsuitable for storing: row 0 reads "Default" but stands for the empty name, and other
    // names have passed through OutsideText.
    connect(m_folderPicker, &QComboBox::activated, this, [this](int index) {
        const QStringList options = notesFolderOptions();
        if (index >= 0 && index < options.size())
            setSelectedNotesFolder(options.at(index));
    });

    QHBoxLayout* createRow = row(notes);
    QPushButton* create =
        borderedButton(QCoreApplication::translate("SettingsView", "Create New Folder"),
                       QStringLiteral("createNewFolderButton"), page);
    create->setIcon(
        Symbols::icon(QStringLiteral("folder.badge.plus"), palette().color(QPalette::ButtonText)));
    create->setFont(Style::caption());
    createRow->addWidget(create);
    createRow->addStretch(1);
    connect(create, &QPushButton::clicked, this, [this] { setShowNewFolderSheet(true); });

    // Both the hint's wording and its place are fixed; renderLoadFailed decides whether it is
    // seen.
    m_loadFailedHint = wrappingLabel(
        QCoreApplication::translate(
            "SettingsView", "Could not load Notes folders. Check that you can write to the notes "
                            "folder and try Refresh again."),
        Style::caption(), Style::red(), page);
    m_loadFailedHint->setObjectName(QStringLiteral("folderLoadFailedHint"));
    notes->addWidget(m_loadFailedHint);

    // Startup
    QVBoxLayout* startup = groupBox(QCoreApplication::translate("SettingsView", "Startup"),
                                    QStringLiteral("startupBox"), page, stack);
    QHBoxLayout* launchRow = row(startup);
    auto* launchLabel =
        new QLabel(QCoreApplication::translate("SettingsView", "Launch at login"), page);
    m_launchSwitch =
        new ToggleSwitch(QCoreApplication::translate("SettingsView", "Launch at login"), page);
    m_launchSwitch->setObjectName(QStringLiteral("launchAtLoginSwitch"));
    launchLabel->setBuddy(m_launchSwitch);
    launchRow->addWidget(launchLabel);
    launchRow->addStretch(1);
    launchRow->addWidget(m_launchSwitch);
    // Reacts to the user's toggles. renderLaunchSwitch blocks signals while it sets the switch, so
    // drawing the state does not request a change.
    connect(m_launchSwitch, &ToggleSwitch::toggled, this, &SettingsView::setLaunchAtLogin);

    auto* divider = new QFrame(page);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);

    QHBoxLayout* quitRow = new QHBoxLayout;
    QPushButton* quit = borderedButton(QCoreApplication::translate("SettingsView", "Quit Parlotte"),
                                       QStringLiteral("quitButton"), page);
    quitRow->addWidget(quit);
    quitRow->addStretch(1);
    stack->addLayout(quitRow);
    connect(quit, &QPushButton::clicked, this, [this] { m_actions.quit(); });

    stack->addStretch(1);
    return page;
}

// Most of this page is fixed text. The parts that follow the summarisation manager are the switch,
// the local status row, the fallback note and the cloud row, and renderSummaries updates them
// together.
QWidget* SettingsView::buildAISection() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("aiSection"));
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(kDetailInset, kDetailInset, kDetailInset, kDetailInset);
    stack->setSpacing(kSectionSpacing);
    stack->addWidget(heading(QCoreApplication::translate("SettingsView", "AI & Privacy"), page));

    const QColor secondary = Style::secondary(this);

    // Transcription: informational only.
    QVBoxLayout* transcription =
        groupBox(QCoreApplication::translate("SettingsView", "Transcription"),
                 QStringLiteral("transcriptionBox"), page, stack);
    QHBoxLayout* engineRow = row(transcription, 10);
    // Two body lines tall, so the icon spans roughly the engine name and the caption beneath it.
    const int engineIconSide = QFontMetrics(Style::body()).height() * 2;
    engineRow->addWidget(
        Style::symbol(QStringLiteral("waveform"), Style::purple(), engineIconSide, page), 0,
        Qt::AlignTop);
    auto* engineText = new QVBoxLayout;
    engineText->setSpacing(2);
    QLabel* engineName =
        wrappingLabel(transcriptionEngineName(), Style::withWeight(Style::body(), QFont::Medium),
                      textColor(this), page);
    engineName->setObjectName(QStringLiteral("transcriptionEngineLabel"));
    engineText->addWidget(engineName);
    engineText->addWidget(wrappingLabel(
        QCoreApplication::translate("SettingsView", "Recordings stay on this computer. "
                                                    "Your audio never leaves your device."),
        Style::caption(), secondary, page));
    engineRow->addLayout(engineText, 1);
    transcription->addWidget(symbolRow(
        QStringLiteral("checkmark.circle.fill"), Style::green(),
        QCoreApplication::translate("SettingsView", "Always local \u2014 no internet required"),
        Style::green(), QStringLiteral("alwaysLocalRow"), page));

    // Meeting Summaries
    QVBoxLayout* summaries =
        groupBox(QCoreApplication::translate("SettingsView", "Meeting Summaries"),
                 QStringLiteral("meetingSummariesBox"), page, stack);
    summaries->addWidget(wrappingLabel(
        QCoreApplication::translate("SettingsView", "Choose how Parlotte generates your "
                                                    "structured meeting notes from the "
                                                    "transcript."),
        Style::caption(), secondary, page));
    QHBoxLayout* switchRow = row(summaries, 12);
    auto* switchText = new QVBoxLayout;
    switchText->setSpacing(2);
    switchText->addWidget(Style::label(QCoreApplication::translate("SettingsView", "On-device AI"),
                                       Style::body(), textColor(this), page));
    switchText->addWidget(wrappingLabel(
        QCoreApplication::translate(
            "SettingsView", "Summaries are generated locally. Nothing leaves this computer."),
        Style::caption(), secondary, page));
    switchRow->addLayout(switchText, 1);
    m_useLocalSwitch =
        new ToggleSwitch(QCoreApplication::translate("SettingsView", "On-device AI"), page);
    m_useLocalSwitch->setObjectName(QStringLiteral("useLocalSwitch"));
    switchRow->addWidget(m_useLocalSwitch, 0, Qt::AlignVCenter);
    // The switch just passes the wish on to the manager. The rows below it change when
    // useLocalChanged comes back.
    connect(m_useLocalSwitch, &ToggleSwitch::toggled, this,
            [this](bool on) { m_summarisationManager.setUseLocal(on); });

    // The symbol and the empty text are starting values; renderSummaries replaces both through the
    // two pointers handed out here. It must not run before this row exists.
    m_localStatusRow = symbolRow(QStringLiteral("checkmark.circle.fill"), Style::green(), QString(),
                                 Style::green(), QStringLiteral("localStatusRow"), page,
                                 &m_localStatusIcon, &m_localStatusLabel);
    m_localStatusLabel->setObjectName(QStringLiteral("localStatusLabel"));
    // A label left on automatic format would draw text that looks like markup as rich text.
    m_localStatusLabel->setTextFormat(Qt::PlainText); // the probe's own words
    summaries->addWidget(m_localStatusRow);
    m_fallbackNote =
        wrappingLabel(QCoreApplication::translate(
                          "SettingsView", "Notes are filed without a summary until on-device AI "
                                          "becomes available."),
                      Style::caption(), secondary, page);
    m_fallbackNote->setObjectName(QStringLiteral("fallbackNote"));
    summaries->addWidget(m_fallbackNote);
    m_cloudRow =
        symbolRow(QStringLiteral("cloud.fill"), Style::blue(),
                  QCoreApplication::translate(
                      "SettingsView", "No cloud summaries in this version \u2014 your transcript "
                                      "text is never sent to a server."),
                  secondary, QStringLiteral("cloudRow"), page);
    summaries->addWidget(m_cloudRow);

    stack->addStretch(1);
    return page;
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window restored by the desktop is not a new appearance.
    if (!event->spontaneous())
        onAppear();
}

// Brings the view up to date on every appearance. The models report some results through their
// signals, while preferences send the view no signal and must be read again here.
void SettingsView::onAppear() {
    m_permissionManager.refreshStatus();
    m_settingsStore.refreshPath();
    m_actions.triggerNotesAutomationPrompt();
    // The store shows the loading state at once but waits out its debounce interval of 300 ms, so
    // showing the view several times in quick succession leads to one fetch.
    m_settingsStore.refreshFolders();
    m_launchManager.refreshStatus();
    // Read directly after the refresh, so the switch is right even if the status did not change
    // and no signal was sent.
    m_launchAtLogin = m_launchManager.isEnabled();
    renderLaunchSwitch();
    // The outcome reaches the summary rows through the availability signals connected in the
    // constructor.
    m_summarisationManager.checkLocalAvailability();
    // The preference may have been changed elsewhere since the view was last shown.
    renderFolderPicker();
    renderDevicePickers();
    renderCallPreferences();
}

// The single entry point for changing section, used by the sidebar and by code alike. It keeps the
// field, the sidebar row and the visible page in step.
void SettingsView::setSelectedSection(SettingsSection section) {
    const bool changed = section != m_selectedSection;
    m_selectedSection = section;
    {
        // Without the blocker, setting the row would emit currentRowChanged and enter this method
        // a second time.
        const QSignalBlocker block(m_sidebar);
        m_sidebar->setCurrentRow(int(section));
    }
    // Choosing templates again while they are showing keeps the existing page and whatever the
    // user is doing in it. The page is built when the section is newly entered, or when no view
    // exists, for instance because the factory returned null last time.
    if (section == SettingsSection::templates && (changed || !m_templatesView))
        showTemplatesPage();
    m_detail->setCurrentIndex(int(section));
    // Sent last, so a listener that asks about the view finds the row and the page already
    // switched.
    if (changed)
        emit selectedSectionChanged();
}

void SettingsView::showTemplatesPage() {
    // The templates page is built afresh each time it is shown; its store keeps the data.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("templatesSection"));
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(kDetailInset, kDetailInset, kDetailInset, kDetailInset);
    // The factory may return null, in which case the page stays blank. Otherwise the page takes
    // ownership of the view, and replacing the page destroys the view with it.
    QWidget* view = m_actions.makeTemplatesView();
    if (view) {
        view->setParent(page);
        stack->addWidget(view);
    }
    // Updated before the old page is deleted below, so the member does not refer to a view that is
    // going away.
    m_templatesView = view;
    // The page is complete, layout and view included, before it is handed over, because the scroll
    // area measures it on adoption.
    m_templatesScroll->setWidget(page); // frees the previous page
}

QString SettingsView::selectedNotesFolder() const {
    // A preference that was never set and one stored as empty text both come out as the empty
    // name, so both select the "Default" row.
    return QString::fromStdString(
        m_userDefaults->stringValue(SettingsStore::kNotesFolderNameKey).value_or(""));
}

void SettingsView::setSelectedNotesFolder(const QString& name) {
    // The empty entry is stored as the empty text, which filing treats as no folder.
    m_userDefaults->setString(SettingsStore::kNotesFolderNameKey, name.toStdString());
    // Refilling the whole picker, rather than moving its index, is what makes a name appear that
    // the store has not listed, such as a folder just named in the sheet.
    renderFolderPicker();
}

void SettingsView::setLaunchAtLogin(bool enabled) {
    // Takes the requested value for the duration of the call. The manager's change signal may
    // write the same field meanwhile; the value read back afterwards is the one that counts.
    m_launchAtLogin = enabled;
    m_launchManager.setLaunchAtLogin(enabled);
    // A refused change must not leave the switch showing what was asked for.
    m_launchAtLogin = m_launchManager.isEnabled();
    renderLaunchSwitch();
}

void SettingsView::setNewFolderName(const QString& name) {
    // The name is remembered even when no sheet is open, and setShowNewFolderSheet fills the next
    // sheet with it. An open sheet is touched only if its text differs, which leaves the user's
    // editing undisturbed.
    m_newFolderName = name;
    if (m_newFolderSheet && m_newFolderSheet->name() != name)
        m_newFolderSheet->setName(name);
}

void SettingsView::setShowNewFolderSheet(bool show) {
    m_showNewFolderSheet = show;
    if (!show) {
        // The sheet is disconnected from the view before it is hidden, so nothing it emits while
        // closing can reach createNewFolder or cancelNewFolder again.
        if (NewNotesFolderSheet* sheet = m_newFolderSheet) {
            // This may run inside one of the sheet's own handlers: free it later.
            sheet->disconnect(this);
            sheet->hide();
            sheet->deleteLater();
        }
        // Cleared right away, although the old sheet lives until control returns to the event
        // loop. A request to show the sheet before then creates a new one instead of finding the
        // one being discarded.
        m_newFolderSheet.clear();
        return;
    }
    // A second request while the sheet is open changes nothing and keeps the text typed so far.
    if (m_newFolderSheet)
        return;
    m_newFolderSheet = new NewNotesFolderSheet(this);
    // Filled in before the signals are connected, so setting the text does not come back as an
    // edit.
    m_newFolderSheet->setName(m_newFolderName);
    connect(m_newFolderSheet, &NewNotesFolderSheet::nameChanged, this,
            [this](const QString& name) { m_newFolderName = name; });
    connect(m_newFolderSheet, &NewNotesFolderSheet::createRequested, this,
            &SettingsView::createNewFolder);
    // Escape and the window's close button both end in rejected, so they discard the name just as
    // a cancel does.
    connect(m_newFolderSheet, &QDialog::rejected, this, &SettingsView::cancelNewFolder);
    // Opens the sheet as window-modal and returns at once. The answer comes through the signals
    // connected above, not from this call.
    m_newFolderSheet->open();
}

NewNotesFolderSheet* SettingsView::newFolderSheet() const {
    return m_newFolderSheet;
}

void SettingsView::createNewFolder() {
    const QString name = NewNotesFolderSheet::trimmedName(m_newFolderName);
    // A name with nothing left after trimming saves nothing and leaves the sheet open for another
    // try.
    if (name.isEmpty())
        return;
    // Notes gets the folder when the next note is filed into it; until then the picker keeps
    // the name through notesFolderOptions.
    setSelectedNotesFolder(name);
    // The name is stored before the reload, so the picker keeps offering it even if the new folder
    // list does not contain it.
    m_settingsStore.refreshFolders();
    // Cleared so that the next sheet opens empty. The trimmed copy was already saved above.
    m_newFolderName.clear();
    setShowNewFolderSheet(false);
}

void SettingsView::cancelNewFolder() {
    // Dropping the typed text is all that cancelling needs, as the preference is written only on
    // creation.
    m_newFolderName.clear();
    setShowNewFolderSheet(false);
}

void SettingsView::allowAutomation() {
    // The models outlive the view, but the answer may come after the window has closed.
    const QPointer<SettingsStore> store(&m_settingsStore);
    const QPointer<PermissionManager> permissions(&m_permissionManager);
    // The callback captures two guarded pointers and not the view, so it can run after the view is
    // gone. Access granted reloads the folders; access refused opens the preferences where the
    // user can change it. The row itself follows automationStatusChanged.
    m_permissionManager.requestAutomationAccess([store, permissions](bool granted) {
        if (granted) {
            if (store)
                store->refreshFolders();
        } else if (permissions) {
            permissions->openAutomationPreferences();
        }
    });
}

void SettingsView::renderRecordingPath() {
    // The path gets an explicit length limit, unlike the folder names in the picker, which use the
    // default one.
    m_recordingPathLabel->setText(
        OutsideText::name(m_settingsStore.recordingPath(), OutsideText::kMessageLength));
}

void SettingsView::renderAutomationRow() {
    // Every status other than granted shows the row, so the button is offered before the first
    // answer as well as after a refusal.
    m_automationRow->setVisible(m_permissionManager.automationStatus() !=
                                PermissionStatus::granted);
}

void SettingsView::renderFolderPicker() {
    const QStringList options = notesFolderOptions();
    // Clearing and refilling moves the current index several times. The blocker keeps those
    // passing states from anyone listening to the picker.
    const QSignalBlocker block(m_folderPicker);
    m_folderPicker->clear();
    for (const QString& option : options)
        m_folderPicker->addItem(option.isEmpty()
                                    ? QCoreApplication::translate("SettingsView", "Default")
                                    : OutsideText::name(option));
    // Finds the row by stored name, not by visible text. With options "", "Work", "Home" and
    // "Work" selected the index is 1, and the empty name gives 0. The lower bound of 0 covers a
    // name that is not found.
    m_folderPicker->setCurrentIndex(qMax(0, int(options.indexOf(selectedNotesFolder()))));
}

void SettingsView::renderLoading() {
    const bool loading = m_settingsStore.isLoadingFolders();
    // Exactly one of the picker and the progress bar is meant to show, so both are set from the
    // same flag.
    m_folderPickerBox->setVisible(!loading);
    m_loadingIndicator->setVisible(loading);
}

void SettingsView::renderLoadFailed() {
    m_loadFailedHint->setVisible(m_settingsStore.notesFoldersLoadFailed());
}

void SettingsView::renderLaunchSwitch() {
    // Without the blocker, showing the state would emit toggled and call setLaunchAtLogin, which
    // would try to apply a setting that is merely being displayed.
    const QSignalBlocker block(m_launchSwitch);
    m_launchSwitch->setChecked(m_launchAtLogin);
}

void SettingsView::renderSummaries() {
    const bool useLocal = m_summarisationManager.useLocal();
    const bool available = m_summarisationManager.localAvailable();
    {
        const QSignalBlocker block(m_useLocalSwitch);
        m_useLocalSwitch->setChecked(useLocal);
    }
    // With on-device AI switched on, the status row shows, joined by the fallback note if the AI
    // is unavailable. With it switched off, just the cloud row shows.
    m_localStatusRow->setVisible(useLocal);
    m_fallbackNote->setVisible(useLocal && !available);
    m_cloudRow->setVisible(!useLocal);
    // The status icon and text are updated even while their row is hidden, so they are right as
    // soon as it appears. When the AI is unavailable, the text is the manager's own status
    // message.
    if (available) {
        Style::setSymbol(m_localStatusIcon, QStringLiteral("checkmark.circle.fill"),
                         Style::green());
        m_localStatusLabel->setText(
            QCoreApplication::translate("SettingsView", "On-device AI is available"));
        Style::setTextColor(m_localStatusLabel, Style::green());
    } else {
        Style::setSymbol(m_localStatusIcon, QStringLiteral("exclamationmark.triangle.fill"),
                         Style::orange());
        m_localStatusLabel->setText(
            OutsideText::message(m_summarisationManager.localAvailabilityStatus()));
        Style::setTextColor(m_localStatusLabel, Style::orange());
    }
}

QList<SettingsView::DeviceOption>
SettingsView::deviceOptions(const SoundServerState& state, bool microphone, const QString& chosen) {
    // Each option pairs the stored device name with the text to show. The empty name comes first
    // and means the system default.
    QList<DeviceOption> options{
        {QString(), QCoreApplication::translate("SettingsView", "System default")}};
    // The microphone picker lists sources, which deliver sound, and the system audio picker lists
    // sinks, which play it.
    const std::vector<SoundDevice>& devices = microphone ? state.sources : state.sinks;
    // Connected devices are collected separately, because a missing chosen device goes before them
    // and it is known to be missing only after the whole loop.
    QList<DeviceOption> present;
    bool chosenPresent = false;
    for (const SoundDevice& device : devices) {
        // Monitors are skipped before the comparison with the chosen name. A chosen device that is
        // a monitor therefore counts as absent and gets the "not connected" row.
        if (device.isMonitor)
            continue;
        const QString name = QString::fromStdString(device.name);
        const QString description = QString::fromStdString(device.description);
        // A device without a description is shown by its name. The stored half of the pair keeps
        // the unaltered name, so it can be compared with the preference later.
        present.append({name, OutsideText::name(description.isEmpty() ? name : description)});
        chosenPresent |= name == chosen;
    }
    // Keeps an unplugged device selectable instead of silently falling back. With "mic-b" chosen
    // and only "mic-a" connected, the rows are the system default, "mic-b (not connected)" and
    // then "mic-a".
    if (!chosen.isEmpty() && !chosenPresent)
        options.append({chosen, QCoreApplication::translate("SettingsView", "%1 (not connected)")
                                    .arg(OutsideText::name(chosen))});
    return options + present;
}

void SettingsView::buildDevicesGroup(QWidget* page, QVBoxLayout* stack) {
    QVBoxLayout* devices = groupBox(QCoreApplication::translate("SettingsView", "Devices"),
                                    QStringLiteral("devicesBox"), page, stack);
    // The helper captures its surroundings by reference and is used only within this method. The
    // handler it connects lives longer and so copies what it needs. It keeps the key as a bare
    // pointer, so the key must be text that lasts as long as the picker, such as a constant.
    const auto addPicker = [&](const QString& title, const QString& objectName, const char* key) {
        QHBoxLayout* line = row(devices);
        auto* label = new QLabel(title, page);
        auto* picker = new QComboBox(page);
        picker->setObjectName(objectName);
        picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        picker->setMinimumWidth(200);
        picker->setAccessibleName(title);
        label->setBuddy(picker);
        line->addWidget(label);
        line->addStretch(1);
        line->addWidget(picker);
        // Choosing the system default removes the key rather than storing empty text, so no device
        // preference remains. The picker is not refilled here: a "not connected" row the user has
        // moved away from stays until the next renderDevicePickers.
        connect(picker, &QComboBox::activated, this, [this, picker, key](int index) {
            const QString name = picker->itemData(index).toString();
            if (name.isEmpty())
                m_userDefaults->remove(key);
            else
                m_userDefaults->setString(key, name.toStdString());
        });
        return picker;
    };
    m_microphonePicker =
        addPicker(QCoreApplication::translate("SettingsView", "Microphone"),
                  QStringLiteral("microphonePicker"), DeviceChoice::kMicrophoneDeviceKey);
    m_systemAudioPicker =
        addPicker(QCoreApplication::translate("SettingsView", "System audio"),
                  QStringLiteral("systemAudioPicker"), DeviceChoice::kSystemAudioDeviceKey);
    // Subscribes after both pickers exist, because the callback fills them. It is then called when
    // devices come or go, and the destructor ends the subscription. Without a sound server the
    // pickers still work from the stored preference.
    if (const std::shared_ptr<SoundServer> server = services().soundServer)
        m_soundServerSubscription =
            server->subscribe([this](const SoundServerState&) { renderDevicePickers(); });
}

void SettingsView::buildCallsGroup(QWidget* page, QVBoxLayout* stack) {
    QVBoxLayout* calls = groupBox(QCoreApplication::translate("SettingsView", "Calls"),
                                  QStringLiteral("callsBox"), page, stack);
    QHBoxLayout* reactionRow = row(calls);
    const QString reactionTitle = QCoreApplication::translate("SettingsView", "When a call starts");
    auto* reactionLabel = new QLabel(reactionTitle, page);
    m_callReactionPicker = new QComboBox(page);
    m_callReactionPicker->setObjectName(QStringLiteral("callReactionPicker"));
    m_callReactionPicker->setAccessibleName(reactionTitle);
    // Each row carries its reaction value as item data. Rows can be reordered or retranslated
    // without changing what is stored, as reading and writing both go by that value.
    m_callReactionPicker->addItem(QCoreApplication::translate("SettingsView", "Ask"),
                                  int(CallDetector::Reaction::ask));
    m_callReactionPicker->addItem(
        QCoreApplication::translate("SettingsView", "Record automatically"),
        int(CallDetector::Reaction::recordAutomatically));
    m_callReactionPicker->addItem(QCoreApplication::translate("SettingsView", "Do nothing"),
                                  int(CallDetector::Reaction::doNothing));
    reactionLabel->setBuddy(m_callReactionPicker);
    reactionRow->addWidget(reactionLabel);
    reactionRow->addStretch(1);
    reactionRow->addWidget(m_callReactionPicker);
    // Writes straight to the preferences, since no model stands between this picker and its stored
    // value.
    connect(m_callReactionPicker, &QComboBox::activated, this, [this](int index) {
        CallDetector::setReaction(
            *m_userDefaults, CallDetector::Reaction(m_callReactionPicker->itemData(index).toInt()));
    });

    QHBoxLayout* stopRow = row(calls);
    const QString stopTitle =
        QCoreApplication::translate("SettingsView", "Stop when the call ends");
    auto* stopLabel = new QLabel(stopTitle, page);
    m_stopWhenCallEndsSwitch = new ToggleSwitch(stopTitle, page);
    m_stopWhenCallEndsSwitch->setObjectName(QStringLiteral("stopWhenCallEndsSwitch"));
    stopLabel->setBuddy(m_stopWhenCallEndsSwitch);
    stopRow->addWidget(stopLabel);
    stopRow->addStretch(1);
    stopRow->addWidget(m_stopWhenCallEndsSwitch);
    connect(m_stopWhenCallEndsSwitch, &ToggleSwitch::toggled, this,
            [this](bool on) { m_userDefaults->setBool(CallDetector::kStopWhenCallEndsKey, on); });
}

void SettingsView::renderDevicePickers() {
    const std::shared_ptr<SoundServer> server = services().soundServer;
    // Stands in when no sound server is installed. With no devices in it, a picker offers the
    // system default and, if one was chosen, that device as not connected.
    const SoundServerState none;
    const SoundServerState& state = server ? server->state() : none;
    const auto fill = [&](QComboBox* picker, bool microphone, const char* key) {
        const QString chosen =
            QString::fromStdString(m_userDefaults->stringValue(key).value_or(std::string()));
        // Held until the end of one fill, so emptying the picker and setting its index go
        // unnoticed outside.
        const QSignalBlocker blocker(picker);
        picker->clear();
        for (const DeviceOption& option : deviceOptions(state, microphone, chosen))
            picker->addItem(option.second, option.first);
        // Searches the stored names, not the visible texts. A chosen device that is absent is
        // still found, because deviceOptions gave it a row. A search without a result returns -1,
        // which is raised to row 0, the system default.
        picker->setCurrentIndex(std::max(0, picker->findData(chosen)));
    };
    fill(m_microphonePicker, true, DeviceChoice::kMicrophoneDeviceKey);
    fill(m_systemAudioPicker, false, DeviceChoice::kSystemAudioDeviceKey);
}

void SettingsView::renderCallPreferences() {
    {
        // Finds the row whose item data equals the stored reaction; if none matches, the first
        // row, "Ask", is shown. Showing it does not write anything back.
        const QSignalBlocker blocker(m_callReactionPicker);
        m_callReactionPicker->setCurrentIndex(std::max(
            0, m_callReactionPicker->findData(int(CallDetector::reaction(*m_userDefaults)))));
    }
    // Setting the switch would otherwise emit toggled and write the value just read back into the
    // preferences.
    const QSignalBlocker blocker(m_stopWhenCallEndsSwitch);
    m_stopWhenCallEndsSwitch->setChecked(CallDetector::stopsWhenCallEnds(*m_userDefaults));
}
