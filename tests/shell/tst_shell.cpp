#include "shell/AppDelegate.h"
#include "shell/Popover.h"
#include "app/RecorderUIModel.h"
#include "shell/StatusItemView.h"
#include "app/UpdaterManager.h"
#include "base/NotificationCenter.h"
#include "platform/system/SettingsUserDefaults.h"
#include "ui/Symbols.h"
#include "support/FakeWorkspace.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// A recorder the shell can follow: a flag with a change signal.
class FakeRecorder : public QObject {
    Q_OBJECT
public:
    bool recording = false;
    int starts = 0;
    int stops = 0;
    void set(bool value)
    {
        recording = value;
        emit changed(value);
    }
signals:
    void changed(bool);
};

class TestShell : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void launchFlagsDecideOnboarding_data();
    void launchFlagsDecideOnboarding();
    void onboardingCompletionClosesTheWindow();
    void openSettingsRaisesTheVisibleWindow();
    void recordingBlinksWithOneTimer();
    void contextMenuFollowsRecordingState();
    void leftClickTogglesThePopover();
    void checkForUpdatesOpensTheDownloadPage();
    void statusIconDrawing();
    void alertTexts_data();
    void alertTexts();
    void alertsReplaceAndClear();

private:
    std::unique_ptr<AppDelegate> makeDelegate();

    QTemporaryDir m_dir;
    std::shared_ptr<SettingsUserDefaults> m_defaults;
    std::shared_ptr<FakeWorkspace> m_workspace;
    std::unique_ptr<FakeRecorder> m_recorder;
    int m_quits = 0;
};

void TestShell::init()
{
    QFile::remove(m_dir.filePath("prefs.conf"));
    m_defaults = std::make_shared<SettingsUserDefaults>(m_dir.filePath("prefs.conf"));
    m_workspace = std::make_shared<FakeWorkspace>();
    m_recorder = std::make_unique<FakeRecorder>();
    m_quits = 0;
}

void TestShell::cleanup()
{
    m_recorder.reset();
}

std::unique_ptr<AppDelegate> TestShell::makeDelegate()
{
    AppDelegate::Dependencies deps;
    deps.userDefaults = m_defaults;
    deps.workspace = m_workspace;
    deps.makeMenuView = [] { return new QLabel("menu"); };
    deps.makeSettingsView = [] { return new QLabel("settings"); };
    deps.makeOnboardingView = [] { return new QLabel("onboarding"); };
    FakeRecorder* recorder = m_recorder.get();
    deps.isRecording = [recorder] { return recorder->recording; };
    deps.startRecording = [recorder] { ++recorder->starts; };
    deps.stopRecording = [recorder] { ++recorder->stops; };
    deps.subscribeRecordingState = [recorder](QObject* context, std::function<void(bool)> cb) {
        QObject::connect(recorder, &FakeRecorder::changed, context, cb);
    };
    deps.quit = [this] { ++m_quits; };
    deps.createTrayIcon = false;
    return std::make_unique<AppDelegate>(std::move(deps));
}

void TestShell::launchFlagsDecideOnboarding_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("stored"); // -1 absent, 0 false, 1 true
    QTest::addColumn<int>("expectedStored");
    QTest::addColumn<bool>("opens");
    const QString app = "/usr/bin/parlotte";
    QTest::newRow("first run") << QStringList{app} << -1 << -1 << true;
    QTest::newRow("completed before") << QStringList{app} << 1 << 1 << false;
    QTest::newRow("stored false") << QStringList{app} << 0 << 0 << true;
    QTest::newRow("skip") << QStringList{app, "--skip-onboarding"} << -1 << 1 << false;
    QTest::newRow("reset after completion") << QStringList{app, "--reset-onboarding"} << 1 << -1 << true;
    QTest::newRow("both, reset first") << QStringList{app, "--reset-onboarding", "--skip-onboarding"} << 1 << 1 << false;
    QTest::newRow("both, skip first") << QStringList{app, "--skip-onboarding", "--reset-onboarding"} << -1 << 1 << false;
    QTest::newRow("flags match whole and exact") << QStringList{app, "--Skip-Onboarding", "--skip-onboarding=1"} << -1 << -1 << true;
}

void TestShell::launchFlagsDecideOnboarding()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, stored);
    QFETCH(int, expectedStored);
    QFETCH(bool, opens);
    if (stored >= 0)
        m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, stored == 1);

    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching(arguments);

    const auto value = m_defaults->boolValue(AppDelegate::kHasCompletedOnboarding);
    QCOMPARE(value.has_value() ? int(*value) : -1, expectedStored);
    // The status item is there before the onboarding; the window comes about half a second later.
    QVERIFY(delegate->statusItemView() != nullptr);
    QVERIFY(delegate->onboardingWindow() == nullptr);
    QTest::qWait(300);
    QVERIFY(delegate->onboardingWindow() == nullptr);
    if (opens) {
        QTRY_VERIFY_WITH_TIMEOUT(delegate->onboardingWindow() != nullptr, 2000);
        QWidget* w = delegate->onboardingWindow();
        QCOMPARE(w->windowTitle(), QString("Welcome to Parlotte"));
        QCOMPARE(w->size(), QSize(480, 560));
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!(w->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(w->isVisible());
    } else {
        QTest::qWait(400);
        QVERIFY(delegate->onboardingWindow() == nullptr);
    }
}

void TestShell::onboardingCompletionClosesTheWindow()
{
    auto delegate = makeDelegate();
    // Posted while no onboarding window exists: nothing happens.
    NotificationCenter::defaultCenter().post(AppNotification::onboardingDidComplete);
    delegate->applicationDidFinishLaunching({"parlotte"});
    QTRY_VERIFY(delegate->onboardingWindow() != nullptr);
    QPointer<QWidget> window = delegate->onboardingWindow();
    NotificationCenter::defaultCenter().post(AppNotification::onboardingDidComplete);
    QTRY_VERIFY(delegate->onboardingWindow() == nullptr);
    QVERIFY(window.isNull());
    QVERIFY(delegate->hasShownOnboarding()); // once per process
}

void TestShell::openSettingsRaisesTheVisibleWindow()
{
    m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching({"parlotte"});

    NotificationCenter::defaultCenter().post(AppNotification::openSettingsRequested);
    QTRY_VERIFY(delegate->settingsWindow() != nullptr);
    QPointer<QWidget> first = delegate->settingsWindow();
    QCOMPARE(first->windowTitle(), QString("Parlotte Settings"));
    QCOMPARE(first->size(), QSize(720, 520));
    QCOMPARE(first->minimumSize(), QSize(620, 460));
    QVERIFY(!(first->windowFlags() & Qt::WindowMinimizeButtonHint));

    NotificationCenter::defaultCenter().post(AppNotification::openSettingsRequested);
    QTest::qWait(50);
    QCOMPARE(delegate->settingsWindow(), first.data());

    // Closed, then asked again: a fresh window replaces (and releases) the old one.
    first->close();
    delegate->menuOpenSettings();
    QVERIFY(delegate->settingsWindow() != nullptr);
    QVERIFY(first.isNull());
    QCOMPARE(delegate->settingsWindow()->size(), QSize(720, 520));
    QVERIFY(delegate->settingsWindow()->isVisible());
}

void TestShell::recordingBlinksWithOneTimer()
{
    m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching({"parlotte"});
    StatusItemView* view = delegate->statusItemView();
    QTRY_COMPARE(view->accessibilityDescription(), QString("Parlotte"));
    QVERIFY(!view->contentTintColor().has_value());
    QVERIFY(delegate->recordingBlinkTimer() == nullptr);

    auto activeTimers = [&] {
        int n = 0;
        for (QTimer* t : delegate->findChildren<QTimer*>())
            n += t->isActive();
        return n;
    };

    m_recorder->set(true);
    QTRY_COMPARE(view->accessibilityDescription(), QString("Recording"));
    QCOMPARE(view->contentTintColor(), std::optional<QColor>(AppDelegate::systemRedColor()));
    QVERIFY(delegate->recordingBlinkTimer() != nullptr);
    QCOMPARE(delegate->recordingBlinkTimer()->interval(), 600);
    QCOMPARE(activeTimers(), 1);

    // Ticks: label colour, red, label colour.
    const QList<QColor> expected = {AppDelegate::labelColor(), AppDelegate::systemRedColor(),
                                    AppDelegate::labelColor()};
    for (const QColor& colour : expected) {
        delegate->blinkStep();
        QCOMPARE(view->contentTintColor(), std::optional<QColor>(colour));
    }

    // A second "recording" update: still one timer, and the tint starts again at red.
    delegate->updateMenuBarIcon(true);
    QCOMPARE(view->contentTintColor(), std::optional<QColor>(AppDelegate::systemRedColor()));
    QCoreApplication::processEvents(); // lets the replaced timer be deleted
    QCOMPARE(activeTimers(), 1);

    // The real timer fires on its own.
    QSignalSpy ticks(delegate->recordingBlinkTimer(), &QTimer::timeout);
    QVERIFY(ticks.wait(1500));

    m_recorder->set(false);
    QTRY_COMPARE(view->accessibilityDescription(), QString("Parlotte"));
    QVERIFY(!view->contentTintColor().has_value());
    QVERIFY(delegate->recordingBlinkTimer() == nullptr);
    QCoreApplication::processEvents();
    QCOMPARE(activeTimers(), 0);
}

void TestShell::contextMenuFollowsRecordingState()
{
    m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching({"parlotte"});

    std::unique_ptr<QMenu> menu(delegate->makeContextMenu());
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 7);
    QCOMPARE(actions[0]->text(), QString("Start Recording"));
    QVERIFY(actions[1]->isSeparator());
    QCOMPARE(actions[2]->text(), QString("Settings\u2026"));
    QCOMPARE(actions[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QVERIFY(actions[3]->isSeparator());
    QCOMPARE(actions[4]->text(), QString("Check for Updates..."));
    QVERIFY(actions[5]->isSeparator());
    QCOMPARE(actions[6]->text(), QString("Quit"));
    QCOMPARE(actions[6]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    actions[0]->trigger();
    QCOMPARE(m_recorder->starts, 1);

    // The tray's own menu is rebuilt at each opening.
    m_recorder->recording = true;
    emit delegate->trayMenu()->aboutToShow();
    QCOMPARE(delegate->trayMenu()->actions().first()->text(), QString("Stop Recording"));
    delegate->trayMenu()->actions().first()->trigger();
    QCOMPARE(m_recorder->stops, 1);

    delegate->trayMenu()->actions().last()->trigger();
    QCOMPARE(m_quits, 1);
}

void TestShell::leftClickTogglesThePopover()
{
    m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching({"parlotte"});
    Popover* popover = delegate->popover();
    QCOMPARE(popover->size(), QSize(280, 280));
    QVERIFY(popover->windowFlags() & Qt::Popup);
    QVERIFY(popover->contentWidget() != nullptr);

    delegate->statusItemView()->mouseDown(1); // not the primary button
    QTest::qWait(20);
    QVERIFY(!popover->isVisible());

    delegate->statusItemView()->mouseDown(0);
    QVERIFY(!popover->isVisible()); // deferred by one turn of the event loop
    QTRY_VERIFY(popover->isVisible());
    delegate->statusItemView()->mouseDown(0);
    QTRY_VERIFY(!popover->isVisible());
    delegate->statusItemView()->mouseDown(0);
    QTRY_VERIFY(popover->isVisible());
}

void TestShell::checkForUpdatesOpensTheDownloadPage()
{
    m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching({"parlotte"});
    std::unique_ptr<QMenu> menu(delegate->makeContextMenu());
    menu->actions()[4]->trigger();
    QCOMPARE(m_workspace->openedURLs, std::vector<std::string>{"https://parlotte.app/download"});
    menu->actions()[4]->trigger();
    QCOMPARE(m_workspace->openedURLs.size(), size_t(2));
}

void TestShell::statusIconDrawing()
{
    StatusItemView view(QSizeF(24, 30));
    QCOMPARE(view.intrinsicContentSize(), QSizeF(24, 30));
    QCOMPARE(StatusItemView::symbolRect(QRectF(0, 0, 24, 30)), QRectF(4.8, 7.8, 14.4, 14.4));

    // No image: nothing drawn.
    QImage blank = view.render(1.0);
    QCOMPARE(blank.pixelColor(12, 15).alpha(), 0);

    // A solid square "symbol" makes the drawn area easy to measure.
    QImage square(100, 100, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::black);
    view.setImage(square, "x");
    QImage plain = view.render(4.0); // 96 × 120 device pixels; symbol 57.6 px square
    auto opaqueBounds = [](const QImage& img) {
        QRect r;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > 128)
                    r |= QRect(x, y, 1, 1);
        return r;
    };
    const QRect drawn = opaqueBounds(plain);
    QVERIFY2(qAbs(drawn.width() - 58) <= 1 && qAbs(drawn.height() - 58) <= 1, qPrintable(QString::number(drawn.width())));
    QVERIFY(qAbs(drawn.center().x() - 48) <= 1 && qAbs(drawn.center().y() - 60) <= 1);
    QCOMPARE(plain.pixelColor(48, 60), QColor(Qt::black));

    // Tinted: the symbol's shape in the colour, the background still transparent.
    QImage ring = Symbols::image("record.circle.fill", 100, Qt::black);
    view.setImage(ring, "Recording");
    view.setContentTintColor(QColor(Qt::red));
    QImage tinted = view.render(4.0);
    QCOMPARE(tinted.pixelColor(48, 60), QColor(Qt::red)); // centre dot
    QCOMPARE(tinted.pixelColor(2, 2).alpha(), 0);
    QCOMPARE(opaqueBounds(tinted).width(), opaqueBounds(view.render(4.0)).width());
}

void TestShell::alertTexts_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("automation");
    QTest::newRow("disk full") << 0 << "Not Enough Space"
        << QString::fromUtf8("There isn\xE2\x80\x99t enough free disk space to save the recording. Free some space and try again.") << false;
    QTest::newRow("permission")
        << 1 << "Permission Required"
        << QString::fromUtf8(
               "Screen capture and microphone access are required to record. Check that the sound "
               "server is running and a microphone is connected, then try again.")
        << false;
    QTest::newRow("notes automation")
        << 2 << "Notes Access Not Allowed"
        << QString::fromUtf8("Parlotte cannot write to the notes folder. Check that it exists and "
                             "that you can write to it.")
        << true;
    QTest::newRow("script failure") << 3 << "Could Not Create Note"
                                    << "The recording was saved, but a note could not be created. "
                                       "You can open the recordings folder from the menu."
                                    << false;
}

void TestShell::alertTexts()
{
    QFETCH(int, which);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(bool, automation);
    RecorderUIModel model;
    const std::function<void()> raise[] = {[&] { model.showDiskFull(); }, [&] { model.showPermissionDenied(); },
                                           [&] { model.showNotesAutomationDenied(); },
                                           [&] { model.showAppleScriptFailure(); }};
    raise[which]();
    QVERIFY(model.activeAlert().has_value());
    QCOMPARE(model.activeAlert()->title, title);
    QCOMPARE(model.activeAlert()->message, message);
    QCOMPARE(model.activeAlert()->isAutomationDenied, automation);
}

void TestShell::alertsReplaceAndClear()
{
    RecorderUIModel model;
    QSignalSpy changed(&model, &RecorderUIModel::activeAlertChanged);
    model.showDiskFull();
    const QUuid first = model.activeAlert()->id;
    model.showDiskFull();
    QVERIFY(model.activeAlert()->id != first); // same texts, a new alert
    model.showPermissionDenied();
    QCOMPARE(model.activeAlert()->title, QString("Permission Required")); // the last one wins
    model.clearActiveAlert();
    QVERIFY(!model.activeAlert().has_value());
    QCOMPARE(changed.count(), 4);
}

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
