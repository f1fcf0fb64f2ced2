// Renders every window of the app in its main states to PNG files, offscreen, with staged
// services: no sound server, session bus or real notes are needed, and nothing of the user's is
// read or written (run it under scripts/run-isolated, as scripts/screenshots does).
#include "StagedServices.h"
#include "composition/desktop/DesktopComposition.h"

#include "app/CallDetector.h"
#include "app/RecorderUIModel.h"
#include "capture/AudioCaptureEngine.h"
#include "platform/Services.h"
#include "platform/desktop/QtPasteboard.h"
#include "platform/localnotes/LocalNotesScriptHost.h"
#include "platform/system/FsBookmarkService.h"
#include "platform/system/SettingsUserDefaults.h"
#include "settings/PermissionManager.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsView.h"
#include "shell/AppDelegate.h"
#include "shell/NoTrayWindow.h"
#include "shell/Popover.h"
#include "shell/StatusItemView.h"
#include "ui/LevelMeter.h"
#include "ui/Symbols.h"
#include "views/MenuView.h"
#include "views/OnboardingStepStack.h"
#include "views/OnboardingView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <optional>
#include <tuple>

namespace {

// Runs the event loop until the condition holds; false when it did not within the time.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
    // The condition is tested before the deadline, so one that already holds returns true without
    // running any events, and one that comes true in the last pass still counts.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // The 20 ms cap keeps a long run of events from holding up the next look at the condition
        // and the deadline.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets queued blocks, layouts and paints run.
void settle(int ms = 150) {
    // Unlike waitFor, this uses up the whole time even when no events are pending, so timers that
    // fall due within it also get to fire.
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Saves pictures of widgets and remembers whether anything went wrong. A failure is reported and
// the run goes on, so one bad window does not cost the other pictures; main turns the flag into
// the exit code at the end.
class Shooter {
public:
    explicit Shooter(QDir out) : m_out(std::move(out)) {}

    // The name is given without its extension and becomes the file name in the output folder, so
    // two shots with the same name would overwrite each other. The widget stays the caller's.
    void shoot(QWidget* widget, const QString& name) {
        // Callers change state and shoot straight away; the queued updates from that change have
        // to run first or the picture would show the earlier state.
        settle();
        const QString path = m_out.filePath(name + QStringLiteral(".png"));
        const QImage image = widget->grab().toImage();
        // A blank picture marks the run as failed but is still written, so it can be looked at.
        if (looksBlank(image)) {
            std::fprintf(stderr, "%s came out blank\n", qPrintable(name));
            m_failed = true;
        }
        if (image.save(path)) {
            std::printf("%s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            m_failed = true;
        }
    }
    void fail(const char* what) {
        std::fprintf(stderr, "screenshots: %s\n", what);
        m_failed = true;
    }
    bool failed() const { return m_failed; }

private:
    // Blank: under 1 % of the pixels differ from the top-left one (the window background).
    static bool looksBlank(const QImage& image) {
        // Also keeps pixel(0, 0) below from being asked of an image that has no pixels.
        if (image.isNull())
            return true;
        // This format has one 32-bit value per pixel, which is what lets the scan lines be read as
        // QRgb, and it makes the alpha the same everywhere so that only colour counts as a
        // difference.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        const QRgb background = rgb.pixel(0, 0);
        qint64 differing = 0;
        for (int y = 0; y < rgb.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            for (int x = 0; x < rgb.width(); ++x)
                differing += line[x] != background ? 1 : 0;
        }
        // Multiplying instead of dividing keeps the 1 % test exact in whole numbers. At 480 x 560
        // there are 268800 pixels: 2687 differing ones give 268700 and count as blank, 2688 give
        // 268800 and do not.
        return differing * 100 < qint64(rgb.width()) * rgb.height();
    }

    QDir m_out;
    bool m_failed = false;
};

// Handles to the staged objects that are also installed in services(). Both sides share the same
// objects, so changing one through here changes what the app is told.
struct Stage {
    std::shared_ptr<SettingsUserDefaults> defaults;
    std::shared_ptr<staged::Permissions> permissions;
    std::shared_ptr<staged::SoundServer> soundServer;
};

// The settings file and the notes folders lie inside tmp, so tmp has to outlive everything that
// uses the services.
Stage installStagedServices(const QTemporaryDir& tmp) {
    const QString notesRoot = tmp.filePath(QStringLiteral("Notes"));
    // "Meetings" has to be among these, as it is the folder stored below as the chosen one.
    // Creating the subfolders creates the notes root too.
    for (const char* folder : {"Meetings", "Work", "Family"})
        QDir().mkpath(notesRoot + QLatin1Char('/') + QLatin1String(folder));

    Stage stage;
    stage.defaults =
        std::make_shared<SettingsUserDefaults>(tmp.filePath(QStringLiteral("Parlotte.conf")));
    stage.permissions = std::make_shared<staged::Permissions>();
    // Notes automation was allowed before, and a notes folder chosen.
    stage.defaults->setBool(PermissionManager::kAutomationPromptAttemptedKey, true);
    stage.defaults->setBool(PermissionManager::kAutomationGrantedCachedKey, true);
    stage.defaults->setString(SettingsStore::kNotesFolderNameKey, "Meetings");

    Services& s = services();
    s.userDefaults = stage.defaults;
    s.workspace = std::make_shared<staged::Workspace>();
    s.loginItems = std::make_shared<staged::LoginItems>();
    s.filePanels = std::make_shared<staged::FilePanels>();
    s.pasteboard = std::make_shared<QtPasteboard>();
    s.systemAudio = std::make_shared<staged::SystemAudio>();
    s.microphone = std::make_shared<staged::Microphone>();
    s.assetWriters = std::make_shared<staged::Writers>();
    s.permissions = stage.permissions;
    // Kept under its staged type as well, because shootPopover needs to publish made-up server
    // states through it.
    stage.soundServer = std::make_shared<staged::SoundServer>();
    s.soundServer = stage.soundServer;
    s.bookmarks = std::make_shared<FsBookmarkService>();
    s.volumes = std::make_shared<staged::Volumes>();
    // The lambda holds its own copy of the path, as the local variable is gone once this function
    // returns.
    s.scriptHost = std::make_shared<LocalNotesScriptHost>([notesRoot] { return notesRoot; });
    return stage;
}

// Moves the onboarding one step on and returns when the new page has come to rest, ready to be
// shot.
void pressPrimary(OnboardingView& view, Shooter& shooter) {
    // Read before the click, so a step change made during the click itself is noticed as well as a
    // later one.
    const int from = view.currentStep();
    view.primaryButton()->click();
    if (!waitFor([&] { return view.currentStep() > from; }))
        shooter.fail("the onboarding did not move on");
    // Without this wait the next picture could catch the change of pages half-way. Running out of
    // time here is not counted as a failure.
    waitFor([&] { return !view.stepStack()->isAnimating(); });
}

// Walks one view through its steps from first to last. The number in each picture's name is the
// step's place in that walk, so a step added or removed in the view means changing the presses and
// the names together.
void shootOnboarding(Shooter& shooter) {
    OnboardingView view;
    view.resize(480, 560);
    view.show();
    shooter.shoot(&view, QStringLiteral("onboarding-0-welcome"));
    pressPrimary(view, shooter);
    shooter.shoot(&view, QStringLiteral("onboarding-1-microphone"));
    pressPrimary(view, shooter); // the staged microphone request is allowed
    shooter.shoot(&view, QStringLiteral("onboarding-2-system-audio"));
    pressPrimary(view, shooter);
    // The button is found by its object name, so this string has to match the one set in the view.
    view.findChild<QPushButton*>(QStringLiteral("testConnectionButton"))->click();
    // Relies on the click having already marked the test as running; otherwise the wait would end
    // at once and the picture would show the page without a result.
    if (!waitFor([&] { return !view.notesTestInProgress(); }))
        shooter.fail("the notes connection test did not finish");
    shooter.shoot(&view, QStringLiteral("onboarding-3-notes"));
    pressPrimary(view, shooter);
    shooter.shoot(&view, QStringLiteral("onboarding-4-ai"));
    pressPrimary(view, shooter);
    shooter.shoot(&view, QStringLiteral("onboarding-5-ready"));
}

// Takes one popover through a chain of states, each picture starting from what the one before left
// behind, so the order of the blocks matters. Both staged objects must be the installed ones, or
// the changes made here would not reach the app.
void shootPopover(Shooter& shooter, staged::Permissions& permissions,
                  staged::SoundServer& soundServer) {
    PermissionManager& manager = PermissionManager::shared();
    AudioCaptureEngine& engine = AudioCaptureEngine::shared();
    // The onboarding has already had the microphone allowed, so the permissions are put back to
    // missing for the first picture.
    permissions.screenHeld = false;
    permissions.microphone = MicrophoneAuthorization::notDetermined;
    // The staged values are changed behind the manager's back; it is told to look again after each
    // change, before the picture is taken.
    manager.refreshStatus();

    Popover popover(QSize(MenuView::kSide, MenuView::kSide));
    auto* menu = new MenuView;
    menu->showCallOffers(&CallDetector::shared());
    popover.setContentWidget(menu);
    popover.showRelativeTo(QRect(900, 0, 24, 24));
    shooter.shoot(&popover, QStringLiteral("popover-permissions"));

    // No sound server to be reached at all.
    permissions.server = SoundServerStatus::unreachable;
    manager.refreshStatus();
    shooter.shoot(&popover, QStringLiteral("popover-no-sound-server"));
    // Put back without a refresh of its own, as the one after the next two changes covers all
    // three.
    permissions.server = SoundServerStatus::ready;

    permissions.screenHeld = true;
    permissions.microphone = MicrophoneAuthorization::authorized;
    manager.refreshStatus();
    shooter.shoot(&popover, QStringLiteral("popover-idle"));

    // A video call opens the microphone.
    const SoundServerState quiet = soundServer.state();
    // Works on a copy, so the quiet state stays as it was and can be published again to end the
    // call.
    SoundServerState call = quiet;
    call.captureStreams.push_back({41, "laptop-mic", "Jitsi Meet", "jitsi-meet", false});
    soundServer.publish(call);
    // Checked once, with no waiting: the offer has to be there by the time publish returns.
    if (!CallDetector::shared().offeredApp())
        shooter.fail("the staged call was not offered");
    shooter.shoot(&popover, QStringLiteral("popover-call-offer"));
    // The offer is turned down and the stream taken away before recording starts, so the recording
    // pictures begin without a call on offer.
    CallDetector::shared().notNow();
    soundServer.publish(quiet);

    engine.startRecording();
    if (!waitFor([&] { return engine.isRecording(); }))
        shooter.fail("the staged recording did not start");
    settle(2200); // a couple of ticks of the elapsed time
    shooter.shoot(&popover, QStringLiteral("popover-recording"));
    // The staged sources deliver no audio: the meters get readings of a talking microphone and a
    // quieter far side, a few of them so the peak hold shows.
    for (const auto& [micPeak, micRMS, farPeak, farRMS] :
         {std::tuple{-8.0f, -17.0f, -20.0f, -28.0f}, std::tuple{-14.0f, -21.0f, -24.0f, -31.0f}}) {
        // The louder reading comes first: the microphone peak goes from -8 to -14, which gives the
        // held peak a lower level to stand above.
        menu->microphoneMeter()->setLevels(micPeak, micRMS);
        menu->systemAudioMeter()->setLevels(farPeak, farRMS);
    }
    shooter.shoot(&popover, QStringLiteral("popover-meters"));

    // No audio reaches the staged engine, so no file is written; stand one in for the
    // recording so the popover offers it as the latest.
    QFile recorded(engine.outputURL().toLocalFile());
    // Opening for writing is enough to create the file, empty. It is done while the engine is
    // still recording, so the file exists by the time the recording stops.
    if (!recorded.open(QIODevice::WriteOnly))
        shooter.fail("could not stage the recorded file");
    recorded.close();
    engine.stopRecording();
    if (!waitFor([&] { return !engine.isRecording(); }))
        shooter.fail("the staged recording did not stop");
    shooter.shoot(&popover, QStringLiteral("popover-latest-recording"));

    RecorderUIModel::shared().showNotesAutomationDenied();
    shooter.shoot(&popover, QStringLiteral("popover-alert"));
    // The model is shared and outlives this popover, so the alert is taken down before the later
    // windows are built.
    RecorderUIModel::shared().clearActiveAlert();
}

// The tray icon as a panel shows it: idle, recording and the recording blink's other phase, on
// a dark and on a light panel.
void shootTrayIcons(Shooter& shooter) {
    for (const auto& [name, panel, text] :
         {std::tuple{"tray-icon-dark-panel", QColor(0x20, 0x20, 0x20), QColor(0xEE, 0xEE, 0xEE)},
          std::tuple{"tray-icon-light-panel", QColor(0xF0, 0xF0, 0xF0),
                     QColor(0x20, 0x20, 0x20)}}) {
        QWidget strip;
        strip.setFixedSize(240, 32);
        // Twice the strip's size with a pixel ratio of 2: the drawing below keeps to 240 x 32
        // coordinates while the image holds 480 x 64 pixels, for sharper edges.
        QImage image(strip.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(panel);
        QPainter p(&image);
        p.setPen(text);
        p.drawText(QRectF(10, 0, 60, 32), Qt::AlignVCenter, QStringLiteral("12:30"));
        // An empty tint leaves the symbol in the colour it was made with.
        struct Look {
            const char* symbol;
            std::optional<QColor> tint;
        };
        // Left edge of the first icon, clear of the clock text that ends at 70. With steps of 40
        // the three icons start at 96, 136 and 176.
        qreal x = 96;
        for (const Look& look : {Look{"mic.circle.fill", std::nullopt},
                                 Look{"record.circle.fill", AppDelegate::systemRedColor()},
                                 Look{"record.circle.fill", AppDelegate::trayGlyphColor()}}) {
            StatusItemView view(QSizeF(StatusItemView::statusItemLength, 32));
            view.setOutlineColor(AppDelegate::trayOutlineColor());
            view.setImage(Symbols::image(QString::fromLatin1(look.symbol), 128,
                                         AppDelegate::trayGlyphColor()));
            view.setContentTintColor(look.tint);
            // The view paints straight into the image through the given painter, so it is never
            // shown as a window.
            view.draw(p, QRectF(x, 0, StatusItemView::statusItemLength, 32));
            x += 40;
        }
        // The painter has to let go of the image before its pixels are turned into a pixmap.
        p.end();
        // The strip is the label's parent and deletes it at the end of each round.
        auto* label = new QLabel(&strip);
        label->setPixmap(QPixmap::fromImage(image));
        label->setGeometry(strip.rect());
        strip.show();
        shooter.shoot(&strip, QString::fromLatin1(name));
    }
}

void shootNoTrayWindow(Shooter& shooter) {
    NoTrayWindow window(new MenuView);
    window.adjustSize();
    window.show();
    shooter.shoot(&window, QStringLiteral("no-tray-window"));
}

void shootSettings(Shooter& shooter) {
    SettingsView view;
    view.resize(720, 520);
    view.show();
    // Gives the loading of the folders time to begin. A wait started too early would find nothing
    // loading and end at once.
    settle(100);
    if (!waitFor([] { return !SettingsStore::shared().isLoadingFolders(); }))
        shooter.fail("the notes folders did not load");
    // The same view serves all three pictures; shoot lets each newly chosen section lay itself out
    // before the grab.
    view.setSelectedSection(SettingsSection::general);
    shooter.shoot(&view, QStringLiteral("settings-general"));
    view.setSelectedSection(SettingsSection::ai);
    shooter.shoot(&view, QStringLiteral("settings-ai-privacy"));
    view.setSelectedSection(SettingsSection::templates);
    shooter.shoot(&view, QStringLiteral("settings-templates"));
}

} // namespace

// Exits with 2 for wrong usage, 1 when a folder cannot be made or any picture or staged step
// failed, and 0 otherwise.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parlotte"));
    // Counted after the application object is made, since QApplication takes the options it knows,
    // such as -platform, out of argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    // The path "." makes the output folder itself along with any missing parents, and succeeds if
    // it is already there.
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    // Declared before the stage and the shooter, so it is destroyed after them; its folder is
    // removed with everything in it.
    QTemporaryDir tmp;
    if (!tmp.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // The staged services go in before the graph is built, so they are already in place for
    // whatever the building asks of them.
    Stage stage = installStagedServices(tmp);
    buildDesktopGraph();

    Shooter shooter(out);
    shootOnboarding(shooter);
    shootPopover(shooter, *stage.permissions, *stage.soundServer);
    shootSettings(shooter);
    shootTrayIcons(shooter);
    shootNoTrayWindow(shooter);
    return shooter.failed() ? 1 : 0;
}
