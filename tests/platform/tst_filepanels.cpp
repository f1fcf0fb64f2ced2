// The Qt file dialogs behind FilePanels: where they open and where the folder prompt goes.
#include "platform/desktop/QtFilePanels.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

class TestFilePanels : public QObject {
    Q_OBJECT

    static QFileDialog* openDialog() {
        // The panels do not hand out their dialog, so it is looked up among the top-level widgets.
        // Checking visibility skips a dialog from an earlier row that is closed but not yet
        // deleted.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
                return dialog;
        return nullptr;
    }

private slots:
    void initTestCase() {
        // A working folder no dialog may open in.
        QVERIFY(m_cwd.isValid());
        // Makes a dialog that ignores its start folder noticeable, since it would open here and
        // match neither expected path.
        QVERIFY(QDir::setCurrent(m_cwd.path()));
    }

    void startFolder_data() {
        QTest::addColumn<bool>("directory");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("opensIn");
        const QString home = QDir::homePath();
        for (bool directory : {true, false}) {
            const char* kind = directory ? "folder chooser" : "save panel";
            QTest::addRow("%s, given folder", kind)
                << directory << m_given.path() << m_given.path();
            QTest::addRow("%s, none", kind) << directory << QString() << home;
            // "gone" is never created, so the panel has to notice the missing folder and fall back
            // to home.
            QTest::addRow("%s, missing", kind) << directory << m_given.filePath("gone") << home;
        }
    }
    void startFolder() {
        QFETCH(bool, directory);
        QFETCH(QString, start);
        QFETCH(QString, opensIn);
        QtFilePanels panels;
        // The outer optional tells whether the callback has run, the inner one whether a path was
        // chosen. A cancelled dialog gives an outer value holding an empty inner one.
        std::optional<std::optional<std::string>> answer;
        auto done = [&answer](std::optional<std::string> path) { answer = path; };
        if (directory) {
            FilePanels::DirectoryRequest request;
            request.title = "Choose Folder";
            request.message = "Choose where recordings are saved";
            request.startDirectory = start.toStdString();
            panels.chooseDirectory(request, done);
        } else {
            FilePanels::SaveRequest request;
            request.suggestedFileName = "t.json";
            request.startDirectory = start.toStdString();
            panels.chooseSaveFile(request, done);
        }
        QFileDialog* dialog = openDialog();
        QVERIFY(dialog);
        // Canonical paths are compared because a temporary folder may be reached through a
        // symbolic link.
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(opensIn).canonicalPath());
        if (directory) {
            // The prompt has a line of its own; the "Look in" label keeps its short text.
            auto* prompt = dialog->findChild<QLabel*>("filePanelPrompt");
            QVERIFY(prompt);
            QCOMPARE(prompt->text(), QStringLiteral("Choose where recordings are saved"));
            QVERIFY(dialog->labelText(QFileDialog::LookIn) != prompt->text());
        }
        // Cancelling must still answer the caller, though the answer may arrive only after the
        // event loop has turned.
        dialog->reject();
        QTRY_VERIFY(answer.has_value());
        QVERIFY(!answer->has_value());
    }

private:
    QTemporaryDir m_cwd;
    QTemporaryDir m_given;
};

// The dialogs are widgets, so a full QApplication is needed.
QTEST_MAIN(TestFilePanels)
#include "tst_filepanels.moc"
