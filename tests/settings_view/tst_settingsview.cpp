// The settings window offscreen, over the real settings store, permission, launch and summary
// managers and recording file manager; only the platform services underneath are fakes.
#include "support/FakeFilePanels.h"
#include "support/FakeLanguageModelProbe.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"
#include "support/PinnedFont.h"

#include "app/LaunchManager.h"
#include "platform/LanguageModelProbe.h"
#include "platform/LoginItemService.h"
#include "platform/PermissionProvider.h"
#include "platform/desktop/QtPasteboard.h"
#include "platform/system/FsBookmarkService.h"
#include "platform/system/SettingsUserDefaults.h"
#include "platform/system/StatvfsVolumeInfo.h"
#include "settings/NewNotesFolderSheet.h"
#include "settings/PermissionManager.h"
#include "settings/SettingsSection.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsView.h"
#include "storage/RecordingFileManager.h"
#include "summarisation/SummarisationManager.h"
#include "templates/TemplateManager.h"
#include "templates/TemplatesTabView.h"
#include "ui/MiddleElidedLabel.h"
#include "ui/Symbols.h"
#include "ui/ToggleSwitch.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

using Log = std::shared_ptr<QStringList>;

// Rights as the test sets them; each refresh of the permission manager reads the screen right
// first, which is what the log records.
class LoggingPermissionProvider final : public PermissionProvider {
public:
    explicit LoggingPermissionProvider(Log log) : m_log(std::move(log)) {}
    // The right is granted without asking, so no test here meets a missing screen right. What
    // matters is the log entry, whose place in the log the appearance test compares.
    bool preflightScreenCaptureAccess() override {
        m_log->append(QStringLiteral("permissions.refreshStatus"));
        return true;
    }
    bool requestScreenCaptureAccess() override { return true; }
    MicrophoneAuthorization microphoneAuthorization() override {
        return MicrophoneAuthorization::authorized;
    }
    // The completion runs before the call returns, so callers get the answer without a turn of the
    // event loop.
    void requestMicrophoneAccess(std::function<void(bool)> completion) override {
        completion(true);
    }

private:
    Log m_log;
};

// An autostart entry that exists only in memory; it can refuse, as a read-only folder would.
class FakeLoginItems final : public LoginItemService {
public:
    explicit FakeLoginItems(Log log) : m_log(std::move(log)) {}
    // A refusal leaves registered as it was, so status() goes on reporting the old state. The
    // launch switch test depends on this to see the switch fall back.
    Result<void> registerItem() override {
        if (refuses)
            return Error{"autostart", 13, "Permission denied"};
        registered = true;
        return {};
    }
    // Removal ignores the refuses flag, which affects registerItem() alone.
    Result<void> unregisterItem() override {
        registered = false;
        return {};
    }
    // Every read of the status adds a log entry. An extra read while the window appears would
    // therefore break the exact list compared in appearanceRunsItsSequenceInOrder.
    Status status() const override {
        m_log->append(QStringLiteral("launch.refreshStatus"));
        return registered ? Status::enabled : Status::notRegistered;
    }

    // Open to the tests, which set it to mimic an entry made outside the application and read it
    // to see what a click really did.
    bool registered = false;
    bool refuses = false;

private:
    Log m_log;
};

// Looks the widget up by object name at any depth under the parent. A missing name gives a warning
// and null, and the callers use the result unchecked, so the warning is what tells which name was
// wrong.
template <typename T> T* child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

QStringList comboItems(QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// Every text a user can read on the page: labels, buttons, group box titles.
QStringList visibleTexts(QWidget* page) {
    // Labels and buttons are tested with isVisibleTo(page) rather than isVisible(), so they count
    // when nothing between them and the page is hidden, even if the page itself is not on screen.
    // Group box titles and elided labels are added without that test.
    QStringList texts;
    for (QLabel* l : page->findChildren<QLabel*>())
        if (l->isVisibleTo(page))
            texts << l->text();
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(page))
            texts << b->text();
    for (QGroupBox* g : page->findChildren<QGroupBox*>())
        texts << g->title();
    for (MiddleElidedLabel* m : page->findChildren<MiddleElidedLabel*>())
        texts << m->text();
    return texts;
}

// The text of the picker's first entry. It is compared as shown text, while the preference behind
// that entry is the empty string.
const QString kDefault = QStringLiteral("Default");

} // namespace

// Lets the enum travel through the data columns of addColumn and QFETCH, which are typed by
// metatype. The macro has to stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(SettingsSection)

class TestSettingsView : public QObject {
    Q_OBJECT

    // Models as the application builds them, over fakes of the platform.
    void buildModels() {
        // The automation answer is read from the member at the moment the manager asks. A test can
        // therefore change m_automationAnswer after the models exist, as automationRow does.
        m_permissions = std::make_unique<PermissionManager>(
            m_defaults, m_provider, m_workspace, [this] { return m_automationAnswer; },
            m_scheduler);
        // Comes after the permission manager because it dereferences m_permissions, and relies on
        // init() having made m_recordings.
        m_store = std::make_unique<SettingsStore>(
            m_defaults, *m_recordings, *m_permissions, m_panels,
            [this](std::function<void(QStringList, bool)> completion) {
                // Nothing is answered here. The completion is parked until answerFetch() calls it,
                // so a test can look at the loading state for as long as it needs.
                m_fetches.push_back(std::move(completion));
            },
            m_scheduler);
        m_launch = std::make_unique<LaunchManager>(m_loginItems);
        m_summaries = std::make_unique<SummarisationManager>(m_defaults, m_probe);
        m_templates = std::make_unique<TemplateManager>(m_defaults);
    }

    std::unique_ptr<SettingsView> makeView() {
        // m_permissions stands for the whole set: if it is there, the models are taken as built. A
        // test that must change a model before the window exists calls buildModels() itself first,
        // and this call then leaves its models alone.
        if (!m_permissions)
            buildModels();
        SettingsView::Actions actions;
        // Logged before the manager is called, so the step shows up in the order of events even
        // when the manager decides that no prompt is needed.
        actions.triggerNotesAutomationPrompt = [this] {
            m_log->append(QStringLiteral("notes.triggerAutomationPrompt"));
            m_permissions->triggerNotesAutomationPermissionPromptIfNeeded();
        };
        // Counts the request instead of quitting, which would end the test program.
        actions.quit = [this] { ++m_quitCalls; };
        // Makes a new page on every call, working on m_templates. That is why cleanup() has
        // pending deletions carried out before it resets that model.
        actions.makeTemplatesView = [this] {
            return new TemplatesTabView(*m_templates, m_panels, std::make_shared<QtPasteboard>());
        };
        auto view = std::make_unique<SettingsView>(*m_permissions, *m_store, *m_launch,
                                                   *m_summaries, m_defaults, actions);
        view->resize(720, 520);
        return view;
    }

    // Sets the two stored flags and the live answer together, so that what the manager remembers
    // and what its next check reports agree. Call it before buildModels(), so that the manager
    // starts from these values.
    void grantAutomation() {
        m_defaults->setBool(PermissionManager::kAutomationPromptAttemptedKey, true);
        m_defaults->setBool(PermissionManager::kAutomationGrantedCachedKey, true);
        m_automationAnswer = true;
    }

    // Lets the debounce run out and answers the one fetch it started.
    void answerFetch(const QStringList& folders) {
        // Something must have asked for the folders first, usually the window appearing, or there
        // is no fetch to answer. A failed check here leaves only this helper: the test is marked
        // as failed, but the lines after the call still run.
        m_scheduler->advance(m_store->refreshDebounceInterval());
        QCOMPARE(m_fetches.size(), size_t(1));
        // The completion is taken out and the list emptied before it is called. A fetch started
        // from inside the completion would then be kept, and the next answerFetch() counts from
        // zero again.
        auto completion = std::move(m_fetches.back());
        m_fetches.clear();
        // The second argument reports failure, so answerFetch({}) stands for a load that failed
        // and not for a Notes with no folders.
        completion(folders, folders.isEmpty());
        QCOMPARE(m_store->isLoadingFolders(), false);
    }

    // The permission manager's automation tests run on later turns of the main queue.
    static void drainMainQueue() {
        // Several turns, because work run in one turn may post more for the next. The count is
        // fixed, so a test expecting that nothing happens ends just as quickly as one expecting a
        // change.
        for (int turn = 0; turn < 4; ++turn)
            QCoreApplication::processEvents();
    }

    // A missing key comes back as "<absent>" and a stored empty text as "". The tests need the two
    // apart, since the empty text is what choosing the default entry writes.
    QString storedFolder() const {
        return QString::fromStdString(
            m_defaults->stringValue(SettingsStore::kNotesFolderNameKey).value_or("<absent>"));
    }

    void clickSidebar(SettingsView& view, SettingsSection section) {
        auto* sidebar = child<QListWidget>(&view, "settingsSidebar");
        // Uses the enum value as the row number, so the order of the enum and of the sidebar rows
        // must stay the same.
        QListWidgetItem* item = sidebar->item(int(section));
        // The click goes to the viewport because visualItemRect() gives its rectangle in viewport
        // coordinates, and because the viewport is what receives mouse events in an item view.
        QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {},
                          sidebar->visualItemRect(item).center());
    }

private slots:
    // QtTest runs this before every test function and again for every data row, so no row sees the
    // preferences, log or folders of another. The models are left out on purpose: buildModels()
    // makes them once the test has set up its fakes.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_log = std::make_shared<QStringList>();
        // The preferences live in the temporary directory, so the tests neither read nor change
        // the settings of whoever runs them.
        m_defaults = std::make_shared<SettingsUserDefaults>(m_dir->filePath("prefs.conf"));
        m_provider = std::make_shared<LoggingPermissionProvider>(m_log);
        m_workspace = std::make_shared<FakeWorkspace>();
        m_scheduler = std::make_shared<ManualScheduler>();
        m_panels = std::make_shared<FakeFilePanels>();
        m_loginItems = std::make_shared<FakeLoginItems>(m_log);
        // The callback holds its own share of the log, so it does not depend on this test object
        // to write its entry.
        m_probe = std::make_shared<FakeLanguageModelProbe>(false, [log = m_log] {
            log->append(QStringLiteral("summaries.checkLocalAvailability"));
        });
        m_recordings = std::make_unique<RecordingFileManager>(
            m_defaults, std::make_shared<FsBookmarkService>(),
            std::make_shared<StatvfsVolumeInfo>(), m_workspace, m_dir->filePath("support"));
        // One test object serves the whole run, so plain members keep their values from the test
        // before unless they are reset here.
        m_fetches.clear();
        m_automationAnswer = false;
        m_quitCalls = 0;
    }

    void cleanup() {
        // Sheets and templates pages are freed later; let that happen while the models live.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Takes the models down in the reverse of the order they were built, so the store goes
        // before the permission and recording managers it was given. The reset also leaves
        // m_permissions null, which is what makes the next makeView() build a new set.
        m_templates.reset();
        m_summaries.reset();
        m_launch.reset();
        m_store.reset();
        m_permissions.reset();
        m_recordings.reset();
    }

    void sectionsInSidebarOrder() {
        QStringList ids;
        // Checks that every section has an icon the symbol set knows and that its id leads back to
        // the same section.
        for (SettingsSection s : SettingsSections::allCases) {
            ids << SettingsSections::id(s);
            QVERIFY2(Symbols::has(SettingsSections::icon(s)),
                     qPrintable(SettingsSections::icon(s)));
            QVERIFY(SettingsSections::fromId(SettingsSections::id(s)) == s);
        }
        QCOMPARE(ids, (QStringList{"General", "AI & Privacy", "Templates"}));
        QCOMPARE(SettingsSections::icon(SettingsSection::general), QStringLiteral("gear"));
        QCOMPARE(SettingsSections::icon(SettingsSection::ai), QStringLiteral("brain"));
        QCOMPARE(SettingsSections::icon(SettingsSection::templates), QStringLiteral("doc.text"));
        // Ids are matched with their exact case: "General" is one, "general" is not.
        QVERIFY(!SettingsSections::fromId(QStringLiteral("general")));
        // A set drops duplicates, so a size of 3 shows that the three listed sections differ from
        // one another.
        QCOMPARE(QSet<SettingsSection>(SettingsSections::allCases.begin(),
                                       SettingsSections::allCases.end())
                     .size(),
                 3);

        // The second half checks that the window shows the same list: same count, same order, an
        // icon on each row, and General selected at the start.
        auto view = makeView();
        auto* sidebar = child<QListWidget>(view.get(), "settingsSidebar");
        QCOMPARE(sidebar->count(), 3);
        for (int i = 0; i < sidebar->count(); ++i) {
            QCOMPARE(sidebar->item(i)->text(), ids.at(i));
            QVERIFY(!sidebar->item(i)->icon().isNull());
        }
        QCOMPARE(view->selectedSection(), SettingsSection::general);
        QCOMPARE(sidebar->minimumWidth(), 160);
        QCOMPARE(sidebar->maximumWidth(), 220);
    }

    void sidebarSwitchesSection_data() {
        QTest::addColumn<SettingsSection>("section");
        QTest::addColumn<QString>("page");
        QTest::newRow("AI & Privacy") << SettingsSection::ai << "aiSection";
        QTest::newRow("Templates") << SettingsSection::templates << "templatesSection";
        QTest::newRow("General") << SettingsSection::general << "generalSection";
    }
    void sidebarSwitchesSection() {
        QFETCH(SettingsSection, section);
        QFETCH(QString, page);
        auto view = makeView();
        view->show();
        if (section == SettingsSection::general)
            clickSidebar(*view, SettingsSection::ai); // so that General is a real switch

        clickSidebar(*view, section);
        QCOMPARE(view->selectedSection(), section);
        // Looks for the page inside the current widget of the stack, so a page that exists but
        // sits in another layer does not count as shown.
        auto* detail = child<QStackedWidget>(view.get(), "settingsDetail");
        QWidget* shown = detail->currentWidget()->findChild<QWidget*>(page);
        QVERIFY(shown);
        QVERIFY(shown->isVisible());
        // A page that does not exist is accepted as hidden, because the templates page is built on
        // demand and may not have been made yet.
        for (const char* other : {"generalSection", "aiSection", "templatesSection"})
            if (page != QLatin1String(other))
                if (auto* hidden = view->findChild<QWidget*>(QLatin1String(other)))
                    QVERIFY2(!hidden->isVisible(), other);
        if (section == SettingsSection::templates) {
            auto* templates = qobject_cast<TemplatesTabView*>(view->templatesView());
            QVERIFY(templates);
            QVERIFY(templates->isVisible());
        }
    }

    void templatesPageIsBuiltEachTimeItIsShown() {
        auto view = makeView();
        view->show();
        clickSidebar(*view, SettingsSection::templates);
        // A QPointer becomes null when its widget is destroyed, which is how the test can tell
        // that the first page is really gone.
        QPointer<QWidget> first = view->templatesView();
        QVERIFY(first);
        clickSidebar(*view, SettingsSection::general);
        clickSidebar(*view, SettingsSection::templates);
        // Deferred deletions are not carried out by themselves here, as no event loop is running,
        // so they are delivered by hand before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        QVERIFY(view->templatesView());
    }

    void switchingSectionKeepsThePickerSelection() {
        // Stored before the window is made, so the name is already the remembered choice when the
        // folder list arrives.
        m_defaults->setString(SettingsStore::kNotesFolderNameKey, "Work");
        auto view = makeView();
        view->show();
        answerFetch({"Home", "Work"});
        auto* picker = child<QComboBox>(view.get(), "notesFolderPicker");
        QCOMPARE(picker->currentText(), QStringLiteral("Work"));
        // The picker pointer is used again after the switch there and back, so this also requires
        // the General page to be kept rather than rebuilt, unlike the templates page.
        clickSidebar(*view, SettingsSection::templates);
        clickSidebar(*view, SettingsSection::general);
        QCOMPARE(picker->currentText(), QStringLiteral("Work"));
        QVERIFY(picker->isVisible());
    }

    void folderPicker_data() {
        QTest::addColumn<QVariant>("stored"); // null: no preference at all
        QTest::addColumn<QStringList>("fetched");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("current");
        // The last column is the index expected to be selected, counting the default entry as 0.
        // With nothing fetched the remembered name is the one other entry, so it sits at 1.
        QTest::newRow("nothing fetched, stored name kept")
            << QVariant("Projects") << QStringList{} << QStringList{kDefault, "Projects"} << 1;
        // Default is 0, Work 1 and Home 2. The stored name is found in the fetched list, so it is
        // not added a second time at the top.
        QTest::newRow("stored name fetched: listed once, in its place")
            << QVariant("Home") << QStringList{"Work", "Home", "Clients"}
            << QStringList{kDefault, "Work", "Home", "Clients"} << 2;
        // Projects is not among the fetched names, so it is put in right after the default entry,
        // at index 1, and the fetched names follow in their own order.
        QTest::newRow("stored name missing from the list: second")
            << QVariant("Projects") << QStringList{"Work", "Home"}
            << QStringList{kDefault, "Projects", "Work", "Home"} << 1;
        QTest::newRow("no preference")
            << QVariant() << QStringList{"Work"} << QStringList{kDefault, "Work"} << 0;
        QTest::newRow("empty preference is the default")
            << QVariant("") << QStringList{"Work"} << QStringList{kDefault, "Work"} << 0;
        // The expected index is 2, the real folder, and not 0. A selection made by searching for
        // the text "Default" from the top would stop at the wrong entry.
        QTest::newRow("a folder called Default is not the default entry")
            << QVariant("Default") << QStringList{"Work", "Default"}
            << QStringList{kDefault, "Work", "Default"} << 2;
    }
    void folderPicker() {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, fetched);
        QFETCH(QStringList, items);
        QFETCH(int, current);
        // A null variant leaves the key out altogether. QVariant("") is not null, so that row does
        // write the key, with an empty text.
        if (!stored.isNull())
            m_defaults->setString(SettingsStore::kNotesFolderNameKey,
                                  stored.toString().toStdString());
        auto view = makeView();
        view->show();
        answerFetch(fetched);

        auto* picker = child<QComboBox>(view.get(), "notesFolderPicker");
        QCOMPARE(comboItems(picker), items);
        QCOMPARE(picker->currentIndex(), current);
        QVERIFY(picker->isVisible());
        QVERIFY(!child<QProgressBar>(view.get(), "folderLoadingIndicator")->isVisible());
    }

    void choosingAnEntryWritesThePreference() {
        m_defaults->setString(SettingsStore::kNotesFolderNameKey, "Projects");
        auto view = makeView();
        view->show();
        // Projects was not fetched, so the entries are Default 0, Projects 1, Work 2 and Home 3.
        // That makes index 3 below Home.
        answerFetch({"Work", "Home"});
        auto* picker = child<QComboBox>(view.get(), "notesFolderPicker");

        // As a user's choice: the combo box reports it through activated.
        picker->setCurrentIndex(3);
        // Setting the index from code does not emit activated, which Qt keeps for choices made by
        // the user, so the signal is sent by hand.
        emit picker->activated(3);
        QCOMPARE(storedFolder(), QStringLiteral("Home"));
        // The remembered name that was not fetched has gone from the list with the choice.
        QCOMPARE(comboItems(picker), (QStringList{kDefault, "Work", "Home"}));

        picker->setCurrentIndex(0);
        emit picker->activated(0);
        QCOMPARE(storedFolder(), QString()); // the empty text, not a missing key
        QVERIFY(m_defaults->contains(SettingsStore::kNotesFolderNameKey));
        QCOMPARE(picker->currentText(), kDefault);
    }

    void loadingShowsTheIndicatorAndFailureTheHint_data() {
        QTest::addColumn<QStringList>("fetched");
        QTest::addColumn<bool>("hint");
        // The second column says whether the failure hint must show; an empty list makes
        // answerFetch() report a failure.
        QTest::newRow("folders") << QStringList{"Work"} << false;
        QTest::newRow("none (failure)") << QStringList{} << true;
    }
    void loadingShowsTheIndicatorAndFailureTheHint() {
        QFETCH(QStringList, fetched);
        QFETCH(bool, hint);
        auto view = makeView();
        view->show();
        auto* picker = child<QComboBox>(view.get(), "notesFolderPicker");
        auto* indicator = child<QProgressBar>(view.get(), "folderLoadingIndicator");
        auto* refresh = child<QPushButton>(view.get(), "refreshFoldersButton");
        auto* failed = child<QLabel>(view.get(), "folderLoadFailedHint");

        // The appearance asked for the list: the picker waits behind the indicator.
        QVERIFY(m_store->isLoadingFolders());
        QVERIFY(indicator->isVisible());
        QVERIFY(!picker->isVisible());
        QVERIFY(refresh->isVisible() && refresh->isEnabled());
        refresh->click(); // restarts the debounce: still one fetch
        answerFetch(fetched);
        QVERIFY(picker->isVisible());
        QVERIFY(!indicator->isVisible());
        QCOMPARE(failed->isVisible(), hint);
        QCOMPARE(failed->text(), QStringLiteral("Could not load Notes folders. Check that you can "
                                                "write to the notes folder and try Refresh "
                                                "again."));
        // Tests just the red part of the text colour against a loose bound, so the exact shade can
        // change without breaking this.
        QCOMPARE(failed->palette().color(QPalette::WindowText).red() > 150, true);

        // A second load that succeeds has to take the hint away again. In the row without a hint
        // this only confirms that it stays away.
        refresh->click();
        QVERIFY(indicator->isVisible());
        answerFetch({"Work"});
        QVERIFY(!failed->isVisible());
    }

    void createFolder_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // empty: Create stays disabled
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("spaces") << "   "
                                << "";
        QTest::newRow("tabs and line breaks") << "\t \n\u2028 "
                                              << "";
        QTest::newRow("surrounding spaces") << "  Team Notes \n"
                                            << "Team Notes";
        QTest::newRow("plain") << "Clients"
                               << "Clients";
    }
    void createFolder() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        auto view = makeView();
        view->show();
        // Answers the load started by the window appearing, so that any loading seen later comes
        // from creating the folder.
        answerFetch({"Work"});

        child<QPushButton>(view.get(), "createNewFolderButton")->click();
        QVERIFY(view->showNewFolderSheet());
        QPointer<NewNotesFolderSheet> sheet = view->newFolderSheet();
        QVERIFY(sheet && sheet->isVisible());
        // The sheet may block the whole application or just its window; either way the settings
        // behind it must not take input.
        QVERIFY(sheet->isModal() || sheet->windowModality() != Qt::NonModal);
        QCOMPARE(sheet->nameField()->placeholderText(), QStringLiteral("Folder name"));
        sheet->nameField()->setText(typed);
        // The name is handed on exactly as typed, outer spaces included. Trimming shows only in
        // what is stored: "  Team Notes \n" becomes "Team Notes".
        QCOMPARE(view->newFolderName(), typed);

        QCOMPARE(sheet->createButton()->isEnabled(), !stored.isEmpty());
        // Sent in every row. With a usable name it creates the folder, and with a blank one it
        // must leave the sheet open and write nothing.
        QTest::keyClick(sheet->nameField(), Qt::Key_Return); // the default key
        if (stored.isEmpty()) {
            sheet->createButton()->click(); // disabled: nothing happens
            // Calling the method directly goes round the disabled button, so the check for a blank
            // name has to be in the method as well.
            view->createNewFolder();        // nor when called directly
            QVERIFY(sheet && sheet->isVisible());
            QVERIFY(view->showNewFolderSheet());
            QCOMPARE(storedFolder(), QStringLiteral("<absent>"));
            QCOMPARE(m_store->isLoadingFolders(), false);
            return;
        }
        QCOMPARE(storedFolder(), stored);
        QVERIFY(!view->showNewFolderSheet());
        QCOMPARE(view->newFolderName(), QString());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!sheet);
        // The list is fetched again; the folder does not exist in Notes yet but stays chosen.
        QVERIFY(m_store->isLoadingFolders());
        answerFetch({"Work"});
        auto* picker = child<QComboBox>(view.get(), "notesFolderPicker");
        // The new name is not in the fetched list, so it takes the second place, by the same rule
        // as in folderPicker.
        QCOMPARE(comboItems(picker), (QStringList{kDefault, stored, "Work"}));
        QCOMPARE(picker->currentText(), stored);
    }

    void cancellingTheSheetForgetsTheName() {
        auto view = makeView();
        view->show();
        answerFetch({"Work"});
        view->setShowNewFolderSheet(true);
        QPointer<NewNotesFolderSheet> sheet = view->newFolderSheet();
        QTest::keyClicks(sheet->nameField(), QStringLiteral("Draft"));
        // Escape goes to the sheet itself, the usual way to dismiss a dialog. The Cancel button is
        // tried further down, so both ways out are covered.
        QTest::keyClick(sheet, Qt::Key_Escape);
        QVERIFY(!view->showNewFolderSheet());
        QCOMPARE(view->newFolderName(), QString());
        QCOMPARE(storedFolder(), QStringLiteral("<absent>"));

        view->setShowNewFolderSheet(true);
        // Pending deletions have not been delivered, so the first sheet may still exist here. The
        // window has to offer a different one, whose name field starts empty.
        QVERIFY(view->newFolderSheet() != sheet.data() || !sheet);
        QCOMPARE(view->newFolderSheet()->nameField()->text(), QString());
        view->newFolderSheet()->cancelButton()->click();
        QVERIFY(!view->showNewFolderSheet());
    }

    void automationRow_data() {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("answer"); // what the test script reports after Allow
        QTest::newRow("granted: no row") << true << true;
        QTest::newRow("not granted, Allow granted: refresh") << false << true;
        QTest::newRow("not granted, Allow refused: system settings") << false << false;
    }
    void automationRow() {
        QFETCH(bool, granted);
        QFETCH(bool, answer);
        // The grant is put in place before the models are built, so the manager starts with it.
        if (granted)
            grantAutomation();
        buildModels();
        auto view = makeView();
        view->show();
        drainMainQueue(); // the automation tests the appearance started
        // Ends the load started by the window appearing. Without this the loading checks after the
        // Allow click could not tell a new load from the old one.
        answerFetch({});
        // Changed after the first checks have finished, so the row is still up when Allow is
        // clicked and just the check made after the click sees the new answer.
        m_automationAnswer = answer;

        auto* row = child<QWidget>(view.get(), "automationRow");
        QCOMPARE(row->isVisible(), !granted);
        if (granted)
            return;
        QVERIFY(visibleTexts(row).contains(QStringLiteral("Notes folder not writable")));
        child<QPushButton>(view.get(), "allowAutomationButton")->click();
        QVERIFY(!m_store->isLoadingFolders()); // the answer comes on a later turn
        drainMainQueue();
        if (answer) {
            QCOMPARE(m_permissions->automationStatus(), PermissionStatus::granted);
            QVERIFY(!row->isVisible());
            QVERIFY(m_store->isLoadingFolders());
            // A granted answer leads to a folder refresh and must not also send the user to the
            // system settings; a refused one does the reverse.
            QVERIFY(m_workspace->openedURLs.empty());
        } else {
            QVERIFY(row->isVisible());
            QVERIFY(!m_store->isLoadingFolders());
            QCOMPARE(m_workspace->openedURLs,
                     std::vector<std::string>{PermissionManager::kAutomationPreferencesURL});
        }
    }

    void appearanceRunsItsSequenceInOrder() {
        buildModels();
        // A folder chosen behind the store's back, so that refreshing the path is visible.
        const QString custom = m_dir->filePath("custom");
        QVERIFY(QDir().mkpath(custom));
        m_recordings->setCustomRecordingsDirectory(QUrl::fromLocalFile(custom));
        // The store announces its path only when it changes, so this entry appears if the refresh
        // picked up the folder set above.
        connect(m_store.get(), &SettingsStore::recordingPathChanged, this,
                [this] { m_log->append(QStringLiteral("store.recordingPath")); });
        connect(m_store.get(), &SettingsStore::isLoadingFoldersChanged, this, [this] {
            // The signal fires when loading ends as well as when it starts. Logging the start
            // alone keeps one entry per refresh.
            if (m_store->isLoadingFolders())
                m_log->append(QStringLiteral("store.refreshFolders"));
        });
        // Set after the launch manager was built, so it does not know yet. The switch reads off
        // until the window appears and the status is read again.
        m_loginItems->registered = true;
        auto view = makeView();
        QVERIFY(!view->launchAtLogin());
        // Building the models and the window may have written entries of their own; the comparison
        // is about show() alone.
        m_log->clear();

        const QStringList sequence{
            "permissions.refreshStatus",     "store.recordingPath",
            "notes.triggerAutomationPrompt", "store.refreshFolders",
            "launch.refreshStatus",          "summaries.checkLocalAvailability"};
        // The log is compared straight after show() with no events processed, so all six steps
        // have to run within the call itself.
        view->show();
        QCOMPARE(*m_log, sequence);
        QCOMPARE(m_store->recordingPath(), m_recordings->recordingsDirectoryDisplayPath());
        QCOMPARE(child<MiddleElidedLabel>(view.get(), "recordingPathLabel")->text(),
                 m_store->recordingPath());
        QVERIFY(view->launchAtLogin());
        QVERIFY(child<ToggleSwitch>(view.get(), "launchAtLoginSwitch")->isChecked());
        QVERIFY(!m_loginItems->refuses);

        // Each appearance runs it again (the path is unchanged now, so it is not announced).
        answerFetch({"Work"});
        view->hide();
        m_log->clear();
        view->show();
        QStringList again = sequence;
        again.removeAll(QStringLiteral("store.recordingPath"));
        QCOMPARE(*m_log, again);
    }

    void launchSwitch_data() {
        QTest::addColumn<bool>("refuses");
        QTest::newRow("registered") << false;
        QTest::newRow("refused: the switch shows what the desktop says") << true;
    }
    void launchSwitch() {
        QFETCH(bool, refuses);
        m_loginItems->refuses = refuses;
        auto view = makeView();
        view->show();
        auto* toggle = child<ToggleSwitch>(view.get(), "launchAtLoginSwitch");
        QVERIFY(!toggle->isChecked());
        QTest::mouseClick(toggle, Qt::LeftButton);
        // On a refusal the fake stays unregistered, and the manager, the switch and the window
        // must all agree with it, although the click had just turned the switch on.
        QCOMPARE(m_loginItems->registered, !refuses);
        QCOMPARE(m_launch->isEnabled(), !refuses);
        QCOMPARE(toggle->isChecked(), !refuses);
        QCOMPARE(view->launchAtLogin(), !refuses);
        if (refuses)
            return;
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!m_loginItems->registered);
        QVERIFY(!toggle->isChecked());
    }

    void summaries_data() {
        QTest::addColumn<bool>("useLocal");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("status"); // empty: no status row
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<bool>("cloud");
        // Availability matters only while local summaries are on: then it decides the status text
        // and the fallback note. With them off, both cloud rows expect the same result.
        QTest::newRow("local, available")
            << true << true << "On-device AI is available" << false << false;
        QTest::newRow("local, not available")
            << true << false << SummarisationManager::unsupportedStatus() << true << false;
        QTest::newRow("cloud") << false << false << "" << false << true;
        QTest::newRow("cloud, local available") << false << true << "" << false << true;
    }
    void summaries() {
        QFETCH(bool, useLocal);
        QFETCH(bool, available);
        QFETCH(QString, status);
        QFETCH(bool, fallback);
        QFETCH(bool, cloud);
        // Set before the models are built, so the summary manager does not start from a different
        // availability than the row describes.
        m_probe->available = available;
        buildModels();
        m_summaries->setUseLocal(useLocal);
        auto view = makeView();
        view->show();
        view->setSelectedSection(SettingsSection::ai);

        auto* toggle = child<ToggleSwitch>(view.get(), "useLocalSwitch");
        QCOMPARE(toggle->isChecked(), useLocal);
        auto* statusLabel = child<QLabel>(view.get(), "localStatusLabel");
        QCOMPARE(statusLabel->isVisible(), !status.isEmpty());
        if (!status.isEmpty())
            QCOMPARE(statusLabel->text(), status);
        QCOMPARE(child<QLabel>(view.get(), "fallbackNote")->isVisible(), fallback);
        QCOMPARE(child<QWidget>(view.get(), "cloudRow")->isVisible(), cloud);

        // The switch writes the preference and the rows follow.
        QTest::mouseClick(toggle, Qt::LeftButton);
        // useLocal is still the value from before the click, so the expectations are reversed.
        // Starting from true, the preference becomes false, the cloud row appears and the status
        // label goes away.
        QCOMPARE(m_defaults->boolValue(SummarisationManager::kUseLocalKey), !useLocal);
        QCOMPARE(child<QWidget>(view.get(), "cloudRow")->isVisible(), useLocal);
        QCOMPARE(statusLabel->isVisible(), !useLocal);
    }

    void texts_data() {
        QTest::addColumn<SettingsSection>("section");
        QTest::addColumn<QString>("text");
        const auto general = SettingsSection::general;
        const auto ai = SettingsSection::ai;
        // The text itself names the row, so a failure report shows which wording is missing.
        for (const char* t :
             {"General", "Recording Location", "Change\u2026", "Use default", "Notes", "Folder",
              "Refresh", "Create New Folder", "Startup", "Launch at login", "Quit Parlotte"})
            QTest::newRow(t) << general << QString::fromUtf8(t);
        for (const char* t :
             {"AI & Privacy", "Transcription",
              "Recordings stay on this computer. Your audio never leaves your device.",
              "Always local \u2014 no internet required", "Meeting Summaries",
              "Choose how Parlotte generates your structured meeting notes from the transcript.",
              "On-device AI", "Summaries are generated locally. Nothing leaves this computer."})
            QTest::newRow(t) << ai << QString::fromUtf8(t);
        QTest::newRow("engine") << ai << SettingsView::transcriptionEngineName();
    }
    void texts() {
        QFETCH(SettingsSection, section);
        QFETCH(QString, text);
        auto view = makeView();
        view->show();
        answerFetch({"Work"});
        view->setSelectedSection(section);
        auto* detail = child<QStackedWidget>(view.get(), "settingsDetail");
        // Looks at the current page alone, so the same word in the sidebar or on another page does
        // not count. The list is searched for whole entries, so part of a longer text does not
        // match either.
        QVERIFY2(visibleTexts(detail->currentWidget()).contains(text), qPrintable(text));
    }

    void cloudTextsWhenLocalIsOff() {
        buildModels();
        m_summaries->setUseLocal(false);
        auto view = makeView();
        view->show();
        view->setSelectedSection(SettingsSection::ai);
        const QStringList texts = visibleTexts(view.get());
        QVERIFY(texts.contains(QStringLiteral("No cloud summaries in this version \u2014 your "
                                              "transcript text is never sent to a server.")));
        // Changed in the model and not through the switch, so the window must follow the model's
        // own announcement. No on-device model is available in this test, which is why the
        // fallback note is expected.
        m_summaries->setUseLocal(true);
        QVERIFY(visibleTexts(view.get())
                    .contains(QStringLiteral("Notes are filed without a summary until on-device "
                                             "AI becomes available.")));
    }

    void buttonsReachTheirModels() {
        auto view = makeView();
        view->show();
        auto* path = child<MiddleElidedLabel>(view.get(), "recordingPathLabel");
        // Kept to tell a real change from no change, and to check later that the default comes
        // back.
        const QString defaultPath = path->text();
        QVERIFY(!defaultPath.isEmpty());

        child<QPushButton>(view.get(), "changeFolderButton")->click();
        QCOMPARE(m_panels->directoryRequests.size(), size_t(1));
        QCOMPARE(QString::fromStdString(m_panels->directoryRequests[0].title),
                 SettingsStore::chooseFolderTitle());
        const QString chosen = m_dir->filePath("meetings");
        QVERIFY(QDir().mkpath(chosen));
        // Plays the user picking the folder in the panel. The click above has done no more than
        // open the request.
        m_panels->answer(chosen.toStdString());
        // The new path may arrive on a later turn, so events are processed until the label
        // matches, for two seconds at most.
        QTRY_COMPARE_WITH_TIMEOUT(path->text(), m_recordings->recordingsDirectoryDisplayPath(),
                                  2000);
        // The label matching the model would also hold if neither had changed, so the test asks
        // for a difference from the default as well.
        QVERIFY(path->text() != defaultPath);

        child<QPushButton>(view.get(), "useDefaultFolderButton")->click();
        QCOMPARE(path->text(), defaultPath);

        QCOMPARE(m_quitCalls, 0);
        child<QPushButton>(view.get(), "quitButton")->click();
        QCOMPARE(m_quitCalls, 1);
    }

    void longPathsLoseTheirMiddle_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("elided");
        const QString longPath = QStringLiteral("~/Documents/Meetings/2026/Quarterly planning "
                                                "with the regional teams/Recordings/Archive/"
                                                "Client calls/Final");
        QTest::newRow("fits") << QStringLiteral("~/.local/share/Parlotte/Recordings") << 400
                              << false;
        QTest::newRow("too long for two lines") << longPath << 160 << true;
        QTest::newRow("narrow") << longPath << 60 << true;
    }
    void longPathsLoseTheirMiddle() {
        QFETCH(QString, path);
        QFETCH(int, width);
        QFETCH(bool, elided);
        // Widths are measured with the application font, which main() pins. With another font the
        // same path could break into a different number of lines.
        const QFont font = QApplication::font();
        const QString shown = MiddleElidedLabel::elideMiddle(path, font, width, 2);
        QVERIFY(MiddleElidedLabel::lineCount(shown, font, width) <= 2);
        if (!elided) {
            // A path that fits must come back untouched, without an ellipsis.
            QCOMPARE(shown, path);
            return;
        }
        const qsizetype cut = shown.indexOf(QChar(0x2026));
        QVERIFY(cut > 0);
        QVERIFY(path.startsWith(shown.left(cut)));
        QVERIFY(path.endsWith(shown.mid(cut + 1)));
        QVERIFY(shown.size() <= path.size());
        // Both ends keep about the same share of what survives.
        QVERIFY(qAbs(cut - (shown.size() - cut - 1)) <= 1);
    }

private:
    // Replaced in init(), which also removes the directory of the test before, along with its
    // preferences and folders.
    std::unique_ptr<QTemporaryDir> m_dir;
    Log m_log;
    std::shared_ptr<SettingsUserDefaults> m_defaults;
    std::shared_ptr<LoggingPermissionProvider> m_provider;
    std::shared_ptr<FakeWorkspace> m_workspace;
    std::shared_ptr<ManualScheduler> m_scheduler;
    std::shared_ptr<FakeFilePanels> m_panels;
    std::shared_ptr<FakeLoginItems> m_loginItems;
    std::shared_ptr<FakeLanguageModelProbe> m_probe;
    std::unique_ptr<RecordingFileManager> m_recordings;
    std::unique_ptr<PermissionManager> m_permissions;
    std::unique_ptr<SettingsStore> m_store;
    std::unique_ptr<LaunchManager> m_launch;
    std::unique_ptr<SummarisationManager> m_summaries;
    std::unique_ptr<TemplateManager> m_templates;
    // Folder fetches that have started and wait for an answer, filled by the fetcher given to the
    // store and emptied by answerFetch().
    std::vector<std::function<void(QStringList, bool)>> m_fetches;
    bool m_automationAnswer = false;
    int m_quitCalls = 0;
};

// Written out instead of using QTEST_MAIN, because the font has to be pinned after the application
// object exists and before any test runs.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Stops with an error rather than running on with some other font, as the tests that measure
    // text would then give results that depend on the machine.
    if (!pinApplicationFont()) {
        qWarning("needs fonts-dejavu-core (scripts/install-deps test)");
        return 1;
    }
    TestSettingsView test;
    // Part of what QTEST_MAIN would have done: it tells QtTest where this source lies, which it
    // uses to find test data.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_settingsview.moc"
