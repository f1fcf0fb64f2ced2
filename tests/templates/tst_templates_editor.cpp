// The templates page offscreen: rows and badges, the sheets and their keys, export through a
// save dialog answered by the test, and Copy onto the real clipboard.
#include "support/FakeFilePanels.h"
#include "support/PinnedFont.h"

#include "platform/FilePanels.h"
#include "platform/desktop/QtPasteboard.h"
#include "platform/system/SettingsUserDefaults.h"
#include "templates/EditTemplateSheet.h"
#include "templates/NewTemplateSheet.h"
#include "templates/PreviewSheet.h"
#include "templates/TemplateManager.h"
#include "templates/TemplateRowView.h"
#include "templates/TemplatesTabView.h"
#include "ui/ElidingComboBox.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

namespace {

QUuid generalId() {
    return TemplateManager::builtInTemplates().at(0).id;
}

// Both flags are false, which makes it a user template: its row gets the edit, export and delete
// buttons. The random id keeps templates of equal name apart.
MeetingTemplate userTemplate(const QString& name) {
    return MeetingTemplate{QUuid::createUuid(), name,
                           QStringLiteral("# {{meeting_title}}\n\n{{action_items}}"), false, false};
}

// Searches the whole tree below parent by object name and type, and gives null if either does not
// match. The object names set by the views are thus part of what these tests rely on.
template <typename T> T* child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(QLatin1String(name));
}

// Asks whether the button exists at all. One that is merely hidden or disabled would still count
// as present.
bool hasButton(TemplateRowView* row, const char* name) {
    return child<QToolButton>(row, name) != nullptr;
}

void click(QWidget* parent, const char* name) {
    QAbstractButton* button = parent->findChild<QAbstractButton*>(QLatin1String(name));
    // A failed check here leaves only this helper: the test is marked as failed, but the caller
    // runs on. Checking for enabled first matters because a click on a disabled button has no
    // effect and would show up only later, as a puzzling mismatch.
    QVERIFY2(button, name);
    QVERIFY2(button->isEnabled(), name);
    QTest::mouseClick(button, Qt::LeftButton);
}

// The chips share one object name, so the text is what tells them apart. Null means that no chip
// carries this placeholder.
QPushButton* chip(QWidget* sheet, const QString& placeholder) {
    for (QPushButton* b : sheet->findChildren<QPushButton*>(QStringLiteral("placeholderChip")))
        if (b->text() == placeholder)
            return b;
    return nullptr;
}

} // namespace

// A test works on a real manager and a real preferences file in its own directory; only the file
// dialog is a fake. init does not open the page, so a test can add templates or a selection first
// and see how the page shows them on opening.
class TemplatesEditorTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void builtInRowsOfferOnlyPreview();
    void newTemplateIsAppendedAndNotSelected();
    void newSheetStartsFreshEachTime();
    void chipsAppendAtTheEnd();
    void saveDisabledWhileNameEmpty_data();
    void saveDisabledWhileNameEmpty();
    void editSavesAtOnceAndCancelChangesNothing();
    void savedTextKeepsItsCharacters_data();
    void savedTextKeepsItsCharacters();
    void pickerAndBadgeFitTheirText();
    void chipsScrollWithEitherWheel_data();
    void chipsScrollWithEitherWheel();
    void deletingActiveUserTemplateMovesSelection();
    void pickerSelectsTemplate();
    void staleSelectionShowsNoEntry();
    void exportWritesOneObjectWithFiveKeys();
    void exportCancelledWritesNothing();
    void exportProposalStaysInChosenFolder();
    void copyPutsRenderedSampleOnClipboard();

private:
    QList<TemplateRowView*> rows() const;
    void openTab();
    template <typename Sheet> Sheet* waitForSheet(Sheet* (TemplatesTabView::*getter)() const);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<SettingsUserDefaults> m_defaults;
    std::unique_ptr<TemplateManager> m_manager;
    // Stands in for the save dialog: it records the request in lastSave and stays showing until
    // the test calls answer with a path or with nullopt.
    std::shared_ptr<FakeFilePanels> m_panels;
    std::shared_ptr<QtPasteboard> m_pasteboard;
    // Built on a reference to the manager, so it must be destroyed before m_manager, both in
    // cleanup and in tests that reload the store.
    std::unique_ptr<TemplatesTabView> m_tab;
};

void TemplatesEditorTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_defaults = std::make_shared<SettingsUserDefaults>(m_dir->filePath("Parlotte.conf"));
    m_manager = std::make_unique<TemplateManager>(m_defaults);
    m_panels = std::make_shared<FakeFilePanels>();
    m_pasteboard = std::make_shared<QtPasteboard>();
}

void TemplatesEditorTest::cleanup() {
    // The page goes first because it refers to the manager, then the manager, then the store it
    // uses, and last the directory with the file. The panels and the pasteboard are simply
    // replaced by the next init.
    m_tab.reset();
    m_manager.reset();
    m_defaults.reset();
    m_dir.reset();
}

void TemplatesEditorTest::openTab() {
    m_tab = std::make_unique<TemplatesTabView>(*m_manager, m_panels, m_pasteboard);
    m_tab->resize(560, 420);
    m_tab->show();
    // Mouse and key events need a window that is really up. As in click, a failure here returns
    // from openTab only, not from the test that called it.
    QVERIFY(QTest::qWaitForWindowExposed(m_tab.get()));
}

QList<TemplateRowView*> TemplatesEditorTest::rows() const {
    // In list order; rows replaced by a rebuild have left the layout already.
    QList<TemplateRowView*> result;
    // The rows sit in the layout of the scroll area's inner widget. Items that are no rows, such
    // as a spacer whose widget() is null, drop out through the cast. The pointers are good until
    // the list is rebuilt, so tests call rows() again after a change.
    QLayout* layout = child<QScrollArea>(m_tab.get(), "templateList")->widget()->layout();
    for (int i = 0; i < layout->count(); ++i)
        if (auto* row = qobject_cast<TemplateRowView*>(layout->itemAt(i)->widget()))
            result << row;
    return result;
}

// Takes the page's getter, so one helper serves the new, edit and preview sheets. It does not wait
// for a sheet to be created: the click or call before it must already have done that. Null means
// no sheet or one that did not appear in time, so callers check the result.
template <typename Sheet>
Sheet* TemplatesEditorTest::waitForSheet(Sheet* (TemplatesTabView::*getter)() const) {
    Sheet* sheet = (m_tab.get()->*getter)();
    if (sheet && !QTest::qWaitForWindowExposed(sheet))
        return nullptr;
    return sheet;
}

void TemplatesEditorTest::builtInRowsOfferOnlyPreview() {
    openTab();
    const QList<TemplateRowView*> list = rows();
    QCOMPARE(list.size(), 4);
    for (int i = 0; i < 4; ++i) {
        TemplateRowView* row = list[i];
        QCOMPARE(row->meetingTemplate(), TemplateManager::builtInTemplates().at(i));
        QVERIFY(hasButton(row, "previewButton"));
        QCOMPARE(child<QToolButton>(row, "previewButton")->toolTip(), QStringLiteral("Preview"));
        QVERIFY(!hasButton(row, "editButton"));
        QVERIFY(!hasButton(row, "exportButton"));
        QVERIFY(!hasButton(row, "deleteButton"));
        QCOMPARE(child<QLabel>(row, "builtInLabel")->text(), QStringLiteral("Built-in"));
        // Two separate facts that coincide here: the first template carries the default badge, and
        // it is also selected because nothing is stored yet. The other three rows must show
        // neither.
        QCOMPARE(child<QLabel>(row, "defaultBadge") != nullptr, i == 0);
        QCOMPARE(row->isSelected(), i == 0);
    }
    QCOMPARE(child<QLabel>(list[0], "defaultBadge")->text(), QStringLiteral("Default"));

    auto* picker = child<QComboBox>(m_tab.get(), "activeTemplatePicker");
    QCOMPARE(picker->count(), 4);
    QCOMPARE(picker->width(), 160);
    QCOMPARE(picker->currentText(), QStringLiteral("General Meeting Notes"));
    QVERIFY(child<QPushButton>(m_tab.get(), "previewActiveButton")->isEnabled());
}

void TemplatesEditorTest::newTemplateIsAppendedAndNotSelected() {
    openTab();
    click(m_tab.get(), "newTemplateButton");
    // The page has a flag as well as the sheet pointer. Both are checked on opening and again on
    // closing, since one could be left behind when the other is cleared.
    QVERIFY(m_tab->showNewTemplateSheet());
    NewTemplateSheet* sheet = waitForSheet(&TemplatesTabView::newTemplateSheet);
    QVERIFY(sheet);
    QVERIFY(sheet->isModal());
    QCOMPARE(sheet->parentWidget(), m_tab.get());
    QCOMPARE(sheet->size(), QSize(500, 450));
    QCOMPARE(child<QLineEdit>(sheet, "nameField")->placeholderText(),
             QStringLiteral("Template Name"));
    QVERIFY(sheet->name().isEmpty());
    // A new template does not begin empty: it is prefilled with the text of the first built-in
    // one, while the name is left for the user.
    QCOMPARE(sheet->content(), TemplateManager::builtInTemplates().at(0).content);

    QTest::keyClicks(child<QLineEdit>(sheet, "nameField"), QStringLiteral("Retro"));
    click(sheet, "saveButton");
    // The sheet goes away through the event loop, not within the click, so the check is repeated
    // while events run. A plain QVERIFY could come too early.
    QTRY_VERIFY(!m_tab->newTemplateSheet());
    QVERIFY(!m_tab->showNewTemplateSheet());

    const QList<TemplateRowView*> list = rows();
    QCOMPARE(list.size(), 5);
    // A copy of the template, not a reference into the row, so it can still be compared after the
    // checks on the widgets.
    const MeetingTemplate added = list.last()->meetingTemplate();
    QCOMPARE(added.name, QStringLiteral("Retro"));
    QCOMPARE(added.content, TemplateManager::builtInTemplates().at(0).content);
    QVERIFY(!added.isDefault && !added.isBuiltIn);
    QVERIFY(hasButton(list.last(), "editButton") && hasButton(list.last(), "exportButton") &&
            hasButton(list.last(), "deleteButton"));
    QVERIFY(!child<QLabel>(list.last(), "builtInLabel"));
    QVERIFY(!list.last()->isSelected());

    auto* picker = child<QComboBox>(m_tab.get(), "activeTemplatePicker");
    QCOMPARE(picker->count(), 5);
    // Index 4 is the place after the four built-in ones, the same order as in the rows. The
    // current entry stays the general template: saving a new template does not make it active.
    QCOMPARE(picker->itemText(4), QStringLiteral("Retro"));
    QCOMPARE(picker->currentText(), QStringLiteral("General Meeting Notes"));
    QCOMPARE(m_manager->selectedTemplateId(), std::optional<QUuid>(generalId()));
    QCOMPARE(m_manager->customTemplates(), QList<MeetingTemplate>{added});
}

void TemplatesEditorTest::newSheetStartsFreshEachTime() {
    openTab();
    m_tab->presentNewTemplateSheet();
    NewTemplateSheet* sheet = waitForSheet(&TemplatesTabView::newTemplateSheet);
    QVERIFY(sheet);
    sheet->setName(QStringLiteral("Draft"));
    sheet->setContent(QStringLiteral("scratch"));
    // Escape must act as Cancel even with the focus in the name field and with changed text in the
    // sheet.
    QTest::keyClick(child<QLineEdit>(sheet, "nameField"), Qt::Key_Escape);
    QTRY_VERIFY(!m_tab->newTemplateSheet());
    QVERIFY(!m_tab->showNewTemplateSheet());
    QVERIFY(m_manager->customTemplates().isEmpty());

    m_tab->presentNewTemplateSheet();
    // The pointer is fetched again because the first sheet is gone. The empty name and the
    // prefilled text show that nothing of the discarded draft is carried over.
    sheet = waitForSheet(&TemplatesTabView::newTemplateSheet);
    QVERIFY(sheet);
    QVERIFY(sheet->name().isEmpty());
    QCOMPARE(sheet->content(), TemplateManager::builtInTemplates().at(0).content);
}

void TemplatesEditorTest::chipsAppendAtTheEnd() {
    openTab();
    m_tab->presentNewTemplateSheet();
    NewTemplateSheet* sheet = waitForSheet(&TemplatesTabView::newTemplateSheet);
    QVERIFY(sheet);

    const QList<QPushButton*> chips =
        sheet->findChildren<QPushButton*>(QStringLiteral("placeholderChip"));
    // One chip for each suggestion, in the same order, with the placeholder as its text and the
    // description as its tooltip.
    QCOMPARE(chips.size(), 10);
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(chips[i]->text(), TemplateManager::placeholderSuggestions().at(i).placeholder);
        QCOMPARE(chips[i]->toolTip(), TemplateManager::placeholderSuggestions().at(i).description);
    }

    // The cursor at the start must not matter.
    auto* editor = child<QPlainTextEdit>(sheet, "contentEditor");
    editor->moveCursor(QTextCursor::Start);
    QPushButton* date = chip(sheet, QStringLiteral("{{date}}"));
    QVERIFY(date);
    QTest::mouseClick(date, Qt::LeftButton);
    // The second click shows that a chip adds its text again instead of replacing or ignoring what
    // the first one added. Both must land behind the prefilled content.
    QTest::mouseClick(date, Qt::LeftButton);
    QCOMPARE(sheet->content(), TemplateManager::builtInTemplates().at(0).content +
                                   QStringLiteral("{{date}}{{date}}"));
    // The text is added without moving the user's cursor, which is still at the start where the
    // test put it.
    QCOMPARE(editor->textCursor().position(), 0);
    QVERIFY(m_tab->newTemplateSheet()); // a chip never closes the sheet
}

void TemplatesEditorTest::saveDisabledWhileNameEmpty_data() {
    QTest::addColumn<bool>("editing");
    QTest::newRow("new template") << false;
    QTest::newRow("edit template") << true;
}

void TemplatesEditorTest::saveDisabledWhileNameEmpty() {
    QFETCH(bool, editing);
    const MeetingTemplate mine = userTemplate("Mine");
    // Added in both rows. This is why the final count differs: editing replaces this one and
    // leaves 1, a new template comes on top and makes 2.
    m_manager->addTemplate(mine);
    openTab();
    // Both sheets derive from this type, so the steps after the branch are the same for either.
    TemplateEditorSheet* sheet = nullptr;
    if (editing) {
        click(rows().last(), "editButton");
        sheet = waitForSheet(&TemplatesTabView::editTemplateSheet);
    } else {
        click(m_tab.get(), "newTemplateButton");
        sheet = waitForSheet(&TemplatesTabView::newTemplateSheet);
    }
    QVERIFY(sheet);
    QCOMPARE(sheet->size(), QSize(500, 450));
    auto* name = child<QLineEdit>(sheet, "nameField");
    auto* save = child<QPushButton>(sheet, "saveButton");
    // The edit sheet opens with the name "Mine" and can be saved at once; the new sheet opens
    // without a name and cannot.
    QCOMPARE(save->isEnabled(), editing);

    name->clear();
    QVERIFY(!save->isEnabled());
    QTest::keyClick(name, Qt::Key_Return); // the default key does nothing while disabled
    QVERIFY(sheet->isVisible());

    QTest::keyClicks(name, QStringLiteral(" "));
    QVERIFY(save->isEnabled()); // not trimmed
    QTest::keyClick(name, Qt::Key_Backspace);
    QVERIFY(!save->isEnabled());

    // The name is a single space again, so Return now reaches an enabled Save button. It is the
    // same key that did nothing above, and the space must be stored as it is.
    QTest::keyClicks(name, QStringLiteral(" "));
    QTest::keyClick(name, Qt::Key_Return);
    // Whichever sheet was open, both getters must end up null, so one check covers the two rows.
    QTRY_VERIFY(!m_tab->newTemplateSheet() && !m_tab->editTemplateSheet());
    QCOMPARE(m_manager->customTemplates().size(), editing ? 1 : 2);
    QCOMPARE(m_manager->customTemplates().last().name, QStringLiteral(" "));
}

void TemplatesEditorTest::editSavesAtOnceAndCancelChangesNothing() {
    const MeetingTemplate mine = userTemplate("Standup");
    // Added before the template under test, so that an edit which changed the wrong entry would
    // show. It also puts "Standup" at picker index 5: four built-in ones, then "Other" at 4.
    m_manager->addTemplate(userTemplate("Other"));
    m_manager->addTemplate(mine);
    openTab();

    click(rows().last(), "editButton");
    QVERIFY(m_tab->isEditing());
    QCOMPARE(m_tab->selectedTemplate(), std::optional<MeetingTemplate>(mine));
    EditTemplateSheet* sheet = waitForSheet(&TemplatesTabView::editTemplateSheet);
    QVERIFY(sheet);
    QCOMPARE(child<QLabel>(sheet, "titleLabel")->text(), QStringLiteral("Edit Template"));
    QCOMPARE(sheet->name(), mine.name);
    QCOMPARE(sheet->content(), mine.content);

    // Cancel first: nothing changes.
    sheet->setName(QStringLiteral("Discarded"));
    // The name was changed just before, so Cancel has something to throw away. The stored template
    // must still equal the original in full.
    click(sheet, "cancelButton");
    QTRY_VERIFY(!m_tab->editTemplateSheet());
    QVERIFY(!m_tab->isEditing());
    QCOMPARE(m_manager->customTemplates().last(), mine);

    click(rows().last(), "editButton");
    sheet = waitForSheet(&TemplatesTabView::editTemplateSheet);
    QVERIFY(sheet);
    sheet->setName(QStringLiteral("Daily Standup"));
    // Goes to the end of the text, like a click on a chip, which is why the expected content below
    // is the old one plus the placeholder.
    sheet->insertPlaceholder(QStringLiteral("{{follow_ups}}"));
    click(sheet, "saveButton");
    QTRY_VERIFY(!m_tab->editTemplateSheet());

    MeetingTemplate expected = mine;
    expected.name = QStringLiteral("Daily Standup");
    expected.content = mine.content + QStringLiteral("{{follow_ups}}");
    QCOMPARE(m_manager->customTemplates().last(), expected);
    QCOMPARE(child<QLabel>(rows().last(), "nameLabel")->text(), QStringLiteral("Daily Standup"));
    QCOMPARE(child<QComboBox>(m_tab.get(), "activeTemplatePicker")->itemText(5),
             QStringLiteral("Daily Standup"));

    // And it is in the store for the next start.
    m_tab.reset();
    m_manager.reset();
    // A new manager on the same store has to load the list from the stored data, so an edit held
    // only in the old manager's memory would be missing here.
    TemplateManager reloaded(m_defaults);
    QCOMPARE(reloaded.customTemplates().last(), expected);
}

void TemplatesEditorTest::savedTextKeepsItsCharacters_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("appended"); // typed at the end before saving; empty: untouched
    QTest::addColumn<QString>("saved");

    // These characters are hard to keep in a text editor widget: toPlainText() turns no-break
    // spaces into plain ones and gives line separators back as \\n. A sheet that saved that text
    // directly would alter templates the user never touched.
    const QString nbsp(QChar::Nbsp), lineSep(QChar::LineSeparator);
    // Four breaks of four kinds: CR LF, LF, CR and U+2028. Turning them all into one style would
    // change the text, so this row passes only if each is kept as it was.
    const QString mixed = QStringLiteral("a\r\nb\nc\rd") + lineSep + QStringLiteral("e");
    QTest::newRow("no-break spaces") << QStringLiteral("10") + nbsp + QStringLiteral("min") << ""
                                     << QStringLiteral("10") + nbsp + QStringLiteral("min");
    QTest::newRow("CR LF") << "# A\r\n\r\nB\r\n"
                           << ""
                           << "# A\r\n\r\nB\r\n";
    QTest::newRow("CR") << "# A\r\rB"
                        << ""
                        << "# A\r\rB";
    QTest::newRow("U+2028") << "A" + lineSep + "B"
                            << ""
                            << "A" + lineSep + "B";
    QTest::newRow("mixed") << mixed << "" << mixed;
    QTest::newRow("trailing break") << "A\n"
                                    << ""
                                    << "A\n";
    // Edited: what the editor keeps is written back, new lines in the text's own style.
    QTest::newRow("edited CR LF") << "A\r\nB" + nbsp << "\n{{x}}"
                                  << "A\r\nB" + nbsp + "\r\n{{x}}";
    QTest::newRow("edited CR") << "A\rB"
                               << "\n{{x}}"
                               << "A\rB\r{{x}}";
    // Here the text already ends in \\n and no Return is typed. The older U+2028 must stay
    // although the text was edited and also holds a different kind of break.
    QTest::newRow("edited U+2028") << "A" + lineSep + "B\n"
                                   << "{{x}}"
                                   << "A" + lineSep + "B\n{{x}}";
}

void TemplatesEditorTest::savedTextKeepsItsCharacters() {
    QFETCH(QString, content);
    QFETCH(QString, appended);
    QFETCH(QString, saved);
    MeetingTemplate mine = userTemplate("Mine");
    mine.content = content;
    m_manager->addTemplate(mine);
    openTab();

    click(rows().last(), "editButton");
    EditTemplateSheet* sheet = waitForSheet(&TemplatesTabView::editTemplateSheet);
    QVERIFY(sheet);
    // Checked before any typing: opening the sheet alone must not have changed what it would save.
    QCOMPARE(sheet->content(), content);
    if (!appended.isEmpty()) {
        auto* editor = child<QPlainTextEdit>(sheet, "contentEditor");
        editor->moveCursor(QTextCursor::End);
        // Typed as a user would: Return for a line break.
        const QStringList parts = appended.split(u'\n');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0)
                QTest::keyClick(editor, Qt::Key_Return);
            QTest::keyClicks(editor, parts[i]);
        }
    }
    click(sheet, "saveButton");
    QTRY_VERIFY(!m_tab->editTemplateSheet());
    QCOMPARE(m_manager->customTemplates().last().content, saved);

    m_tab.reset();
    m_manager.reset();
    // Read back by a new manager, so the characters must also survive being encoded for the store,
    // not just the way through the editor.
    QCOMPARE(TemplateManager(m_defaults).customTemplates().last().content, saved);
}

void TemplatesEditorTest::pickerAndBadgeFitTheirText() {
    // What fits into the picker and how tall the badge gets depend on the font. Without a known
    // one the limits below would mean nothing, so the test is skipped.
    if (!pinApplicationFont())
        QSKIP("fonts-dejavu-core is not installed");
    openTab();
    auto* picker = child<ElidingComboBox>(m_tab.get(), "activeTemplatePicker");
    QVERIFY(picker);
    QCOMPARE(picker->currentText(), QStringLiteral("General Meeting Notes"));
    // currentText() is the full name; displayedText() is what is shown in the narrow picker. The
    // test needs both to prove that the text is shortened for display and not in the data.
    const QString shown = picker->displayedText();
    QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
    QVERIFY(QStringLiteral("General Meeting Notes").startsWith(shown.chopped(1)));

    // The badge is its text and padding, not the height of the row's buttons.
    auto* badge = child<QLabel>(rows().first(), "defaultBadge");
    QVERIFY(badge);
    // In a row the layout could stretch the label to the height of the buttons. Equality with its
    // own size hint rules that out, and the next check allows 4 pixels beyond the font's height
    // for padding.
    QCOMPARE(badge->height(), badge->sizeHint().height());
    QVERIFY(badge->height() <= badge->fontMetrics().height() + 4);
    QVERIFY(badge->height() < child<QLabel>(rows().first(), "nameLabel")->height() + 4);
}

void TemplatesEditorTest::chipsScrollWithEitherWheel_data() {
    QTest::addColumn<QPoint>("angle");
    // Qt counts wheel angles in eighths of a degree, so 120 is 15 degrees, one notch of a usual
    // mouse. The vertical row is the special case: a turn downwards must move a bar that runs
    // sideways.
    QTest::newRow("vertical wheel") << QPoint(0, -120);
    QTest::newRow("horizontal wheel") << QPoint(-120, 0);
}

void TemplatesEditorTest::chipsScrollWithEitherWheel() {
    QFETCH(QPoint, angle);
    if (!pinApplicationFont())
        QSKIP("fonts-dejavu-core is not installed");
    openTab();
    m_tab->presentNewTemplateSheet();
    NewTemplateSheet* sheet = waitForSheet(&TemplatesTabView::newTemplateSheet);
    QVERIFY(sheet);
    auto* row = child<QScrollArea>(sheet, "placeholderRow");
    QScrollBar* bar = row->horizontalScrollBar();
    // The test makes sense only if the chips are wider than the row. The pinned font makes that
    // predictable, and the message tells this case from a wheel that does not work.
    QVERIFY2(bar->maximum() > 0, "the chips fit; nothing to scroll");
    QCOMPARE(bar->value(), 0);

    // Sent where a wheel over a chip ends up: chips ignore it, so it reaches the viewport.
    QWidget* viewport = row->viewport();
    const QPointF at(viewport->rect().center());
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent delivers the event before it returns, so the bar can be read at once without
    // waiting.
    QApplication::sendEvent(viewport, &wheel);
    QVERIFY(bar->value() > 0);
}

void TemplatesEditorTest::deletingActiveUserTemplateMovesSelection() {
    const MeetingTemplate mine = userTemplate("Mine");
    m_manager->addTemplate(mine);
    openTab();
    click(rows().last(), "selectButton");
    QCOMPARE(m_manager->selectedTemplateId(), std::optional<QUuid>(mine.id));
    QVERIFY(rows().last()->isSelected());
    QVERIFY(!rows().first()->isSelected());
    // The picker stays the same widget while the list changes, so this pointer is used again after
    // the deletion. The rows are fetched anew each time.
    auto* picker = child<QComboBox>(m_tab.get(), "activeTemplatePicker");
    QCOMPARE(picker->currentText(), QStringLiteral("Mine"));

    // The deleted template is the active one, so row list, picker and manager all have to move to
    // the general template together; the checks below look at each of them.
    click(rows().last(), "deleteButton"); // no confirmation
    QCOMPARE(rows().size(), 4);
    QVERIFY(rows().first()->isSelected());
    QCOMPARE(picker->count(), 4);
    QCOMPARE(picker->currentText(), QStringLiteral("General Meeting Notes"));
    QCOMPARE(m_manager->selectedTemplateId(), std::optional<QUuid>(generalId()));
}

void TemplatesEditorTest::pickerSelectsTemplate() {
    openTab();
    auto* picker = child<QComboBox>(m_tab.get(), "activeTemplatePicker");
    picker->setFocus();
    // On a closed combo box the Down key steps to the next entry, here from index 0 to 1, without
    // opening the list. The choice must count at once, in the manager, the rows and the store.
    QTest::keyClick(picker, Qt::Key_Down);
    QCOMPARE(picker->currentText(), QStringLiteral("Executive Brief"));
    QCOMPARE(m_manager->selectedTemplateId(),
             std::optional<QUuid>(TemplateManager::builtInTemplates().at(1).id));
    QVERIFY(rows().at(1)->isSelected());
    QVERIFY(!rows().at(0)->isSelected());
    QCOMPARE(m_defaults->stringValue(TemplateManager::selectedTemplateIdKey),
             std::optional<std::string>(
                 MeetingTemplate::uuidString(TemplateManager::builtInTemplates().at(1).id)
                     .toStdString()));
}

void TemplatesEditorTest::staleSelectionShowsNoEntry() {
    // As after a restart with a built-in template stored as active.
    m_manager->selectTemplate(QUuid::createUuid());
    openTab();
    auto* picker = child<QComboBox>(m_tab.get(), "activeTemplatePicker");
    // No entry at all, instead of showing the first one: the picker must not claim that a template
    // is active when the stored id matches none.
    QCOMPARE(picker->currentIndex(), -1);
    QVERIFY(picker->currentText().isEmpty());
    for (TemplateRowView* row : rows())
        QVERIFY(!row->isSelected());
    auto* preview = child<QPushButton>(m_tab.get(), "previewActiveButton");
    QVERIFY(!preview->isEnabled());
    // Called directly, past the disabled button, so the method itself must cope with a selection
    // that has no template and open nothing.
    m_tab->previewActiveTemplate();
    QVERIFY(!m_tab->previewSheet());

    // Choosing a row is the way out of this state: the picker gets a current entry again and the
    // preview button becomes usable.
    click(rows().at(3), "selectButton");
    QCOMPARE(picker->currentText(), QStringLiteral("Full Transcript"));
    QVERIFY(preview->isEnabled());
    click(m_tab.get(), "previewActiveButton");
    PreviewSheet* sheet = waitForSheet(&TemplatesTabView::previewSheet);
    QVERIFY(sheet);
    QCOMPARE(sheet->content(),
             m_manager->previewTemplate(TemplateManager::builtInTemplates().at(3)));
}

void TemplatesEditorTest::exportWritesOneObjectWithFiveKeys() {
    // The dash in the name and the bullet in the content lie outside ASCII, so the proposed file
    // name and the written JSON are both tested with such text.
    const MeetingTemplate mine{QUuid::createUuid(), QStringLiteral("Team Sync \u2014 Q1"),
                               QStringLiteral("# {{meeting_title}}\n\u2022 {{action_items}}"),
                               false, false};
    m_manager->addTemplate(mine);
    openTab();
    const QString target = m_dir->filePath(QStringLiteral("chosen.json"));
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Far longer than the exported object. If the file were not cut to its new length, the
        // leftover would follow the JSON and make the parsing below fail. The inner block closes
        // the file before the export starts.
        old.write(QByteArray(4096, 'x')); // replaced, not appended to
    }

    click(rows().last(), "exportButton");
    QVERIFY(m_panels->lastSave);
    QCOMPARE(QString::fromStdString(m_panels->lastSave->suggestedFileName),
             QStringLiteral("Team Sync \u2014 Q1.json"));
    QVERIFY(QString::fromStdString(m_panels->lastSave->nameFilter).contains("*.json"));
    QVERIFY(m_panels->isShowing()); // the page did not wait for the answer

    // Plays the user's choice of a path. The file is read straight afterwards, so it must be
    // completely written and closed when this call returns.
    m_panels->answer(target.toStdString());
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(doc.isObject());
    QStringList keys = doc.object().keys();
    keys.sort();
    // The exact set of keys: an extra one fails as well as a missing one. The list loader turns
    // down entries that lack a key, so the format has to stay complete.
    QCOMPARE(keys, (QStringList{"content", "id", "isBuiltIn", "isDefault", "name"}));
    QCOMPARE(MeetingTemplate::fromJson(doc.object()), std::optional<MeetingTemplate>(mine));
    QCOMPARE(doc.object().value("id").toString(), MeetingTemplate::uuidString(mine.id));
    // The export must match encoded() byte for byte, so the file format and the template's own
    // encoding cannot drift apart.
    QCOMPARE(bytes, mine.encoded());
}

void TemplatesEditorTest::exportCancelledWritesNothing() {
    m_manager->addTemplate(userTemplate("Mine"));
    openTab();
    // Listed after the template has been added, so that a difference later on can come only from
    // the export.
    const QStringList before = QDir(m_dir->path()).entryList(QDir::Files);
    click(rows().last(), "exportButton");
    QVERIFY(m_panels->isShowing());
    // An empty optional is the fake dialog's way of saying that the user cancelled.
    m_panels->answer(std::nullopt);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), before);
}

void TemplatesEditorTest::exportProposalStaysInChosenFolder() {
    QCOMPARE(TemplatesTabView::proposedExportFileName(QStringLiteral("Plain")),
             QStringLiteral("Plain.json"));
    // A slash in a template name would turn the proposal into a path leading elsewhere. Each one
    // becomes a hyphen, while dots and spaces stay, so "../../.bashrc" gives "..-..-.bashrc" plus
    // the extension.
    QCOMPARE(TemplatesTabView::proposedExportFileName(QStringLiteral("../../.bashrc")),
             QStringLiteral("..-..-.bashrc.json"));
    QCOMPARE(TemplatesTabView::proposedExportFileName(QStringLiteral("Q1/Q2 review")),
             QStringLiteral("Q1-Q2 review.json"));
    QCOMPARE(TemplatesTabView::proposedExportFileName(QStringLiteral(" ")),
             QStringLiteral(" .json"));
}

void TemplatesEditorTest::copyPutsRenderedSampleOnClipboard() {
    openTab();
    // Puts other text on the clipboard first, so the check after Copy cannot pass on something
    // left there by an earlier run.
    m_pasteboard->setString("something else");
    const MeetingTemplate brief = TemplateManager::builtInTemplates().at(1);
    click(rows().at(1), "previewButton");
    QVERIFY(m_tab->showPreviewSheet());
    PreviewSheet* sheet = waitForSheet(&TemplatesTabView::previewSheet);
    QVERIFY(sheet);
    QCOMPARE(sheet->size(), QSize(500, 450));
    const QString rendered = m_manager->previewTemplate(brief);
    // The same rendered text is expected in three places: from the manager, in the page's state
    // and in the sheet's text field. Copy is then held to that text too.
    QCOMPARE(m_tab->previewContent(), rendered);
    QCOMPARE(child<QPlainTextEdit>(sheet, "previewText")->toPlainText(), rendered);
    QVERIFY(child<QPlainTextEdit>(sheet, "previewText")->isReadOnly());

    click(sheet, "copyButton");
    QCOMPARE(QString::fromStdString(m_pasteboard->string()), rendered);
    QVERIFY(rendered.contains(QStringLiteral("**Date:** March 1, 2026 at 10:00 AM | **Duration:** "
                                             "45 minutes")));
    QVERIFY(rendered.contains(QStringLiteral("# Q1 Planning Meeting")));
    QVERIFY(sheet->isVisible()); // Copy leaves the sheet open

    // Return is Done.
    QTest::keyClick(sheet->focusWidget() ? sheet->focusWidget() : sheet, Qt::Key_Return);
    // Closing runs through the event loop here as well, so the pointer is polled first and the
    // page's flag is checked after it.
    QTRY_VERIFY(!m_tab->previewSheet());
    QVERIFY(!m_tab->showPreviewSheet());
}

// Supplies a main with a full QApplication, which the widgets and the clipboard need.
QTEST_MAIN(TemplatesEditorTest)
#include "tst_templates_editor.moc"
