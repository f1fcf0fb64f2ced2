// The settings window as the app builds it: no arguments, the shared instances over the real
// Linux services (temporary XDG folders, no sound server, the local notes library).
#include "composition/desktop/DesktopComposition.h"
#include "settings/PermissionManager.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsView.h"
#include "storage/RecordingFileManager.h"
#include "templates/TemplatesTabView.h"
#include "ui/MiddleElidedLabel.h"

#include <QComboBox>
#include <QtTest>

class TestSettingsViewShared : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("PARLOTTE_TEST_TMP"), "run under scripts/run-isolated");
        installDesktopServices();
        buildDesktopGraph();
    }

    void builtWithNoArguments() {
        SettingsView view;
        view.resize(720, 520);
        view.show();
        QCOMPARE(view.findChild<MiddleElidedLabel*>("recordingPathLabel")->text(),
                 RecordingFileManager::shared().recordingsDirectoryDisplayPath());
        // The appearance asked for the folder list; the local notes library answers.
        QVERIFY(SettingsStore::shared().isLoadingFolders());
        QTRY_VERIFY_WITH_TIMEOUT(!SettingsStore::shared().isLoadingFolders(), 10000);
        auto* picker = view.findChild<QComboBox*>("notesFolderPicker");
        QVERIFY(picker->isVisible());
        QCOMPARE(picker->itemText(0), QStringLiteral("Default"));

        view.setSelectedSection(SettingsSection::templates);
        QVERIFY(qobject_cast<TemplatesTabView*>(view.templatesView()));
    }
};

QTEST_MAIN(TestSettingsViewShared)
#include "tst_settingsview_shared.moc"
