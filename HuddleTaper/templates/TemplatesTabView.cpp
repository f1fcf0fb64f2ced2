/*
 * Connects the template store to the templates page and runs its sheets. User actions go to the
 * manager, and the page redraws from the manager's signals: a change of the custom templates
 * rebuilds rows and picker, a change of the selected id only updates the marks. Each sheet has a
 * flag and a QPointer that its setter changes together, so showing builds a sheet and hiding
 * discards it. Callbacks that lead back to the page hold it through a QPointer and do nothing once
 * it is gone.
 */
#include "TemplatesTabView.h"

#include "EditTemplateSheet.h"
#include "NewTemplateSheet.h"
#include "PreviewSheet.h"
#include "TemplateRowView.h"
#include "base/OutsideText.h"
#include "platform/FilePanels.h"
#include "platform/Pasteboard.h"
#include "platform/Services.h"
#include "ui/ElidingComboBox.h"
#include "ui/Style.h"
#include "ui/Symbols.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    return Style::label(text, Style::subheadline(), Style::secondary(parent), parent);
}

// Hides a sheet without its rejected signal (which means Cancel) and frees it later, since
// this may run inside one of its own button handlers.
void dismiss(QDialog* sheet) {
    if (!sheet)
        return;
    // Comes before hiding so that no connection to the sheet's signals can call back into the page
    // while it is being put away.
    sheet->disconnect();
    sheet->hide();
    sheet->deleteLater();
}
} // namespace

std::shared_ptr<FilePanels> TemplatesTabView::sharedFilePanels() {
    return installedService(&Services::filePanels, "file panels");
}

std::shared_ptr<Pasteboard> TemplatesTabView::sharedPasteboard() {
    return installedService(&Services::pasteboard, "clipboard");
}

// Builds the fixed widgets, connects them, then fills the list and picker from the manager. The
// manager is kept by reference and must outlive the page; a null filePanels is accepted and turns
// export off.
TemplatesTabView::TemplatesTabView(TemplateManager& templateManager,
                                   std::shared_ptr<FilePanels> filePanels,
                                   std::shared_ptr<Pasteboard> pasteboard, QWidget* parent)
    : QWidget(parent), m_manager(templateManager), m_filePanels(std::move(filePanels)),
      m_pasteboard(std::move(pasteboard)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(
        secondaryLabel(QCoreApplication::translate("TemplatesTabView", "Active Template"), this));
    header->addStretch(1);
    m_picker = new ElidingComboBox(this);
    m_picker->setObjectName(QStringLiteral("activeTemplatePicker"));
    m_picker->setFixedWidth(160);
    header->addWidget(m_picker);
    stack->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);

    stack->addWidget(
        secondaryLabel(QCoreApplication::translate("TemplatesTabView", "Templates"), this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("templateList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Caps the list's height, so a longer list scrolls instead of pushing the buttons below it
    // down.
    scroll->setMaximumHeight(180);
    auto* rows = new QWidget(scroll);
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(8);
    // The stretch stays the last item of the layout for good; rebuildList inserts rows in front of
    // it, which packs a short list at the top.
    m_rowsLayout->addStretch(1);
    scroll->setWidget(rows);
    stack->addWidget(scroll);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    const QColor buttonText = palette().color(QPalette::ButtonText);
    auto* newButton =
        new QPushButton(Symbols::icon(QStringLiteral("plus"), buttonText),
                        QCoreApplication::translate("TemplatesTabView", "New Template"), this);
    newButton->setObjectName(QStringLiteral("newTemplateButton"));
    m_previewButton =
        new QPushButton(Symbols::icon(QStringLiteral("eye"), buttonText),
                        QCoreApplication::translate("TemplatesTabView", "Preview"), this);
    m_previewButton->setObjectName(QStringLiteral("previewActiveButton"));
    bottom->addWidget(newButton);
    bottom->addWidget(m_previewButton);
    bottom->addStretch(1);
    stack->addLayout(bottom);
    stack->addStretch(1);

    connect(newButton, &QPushButton::clicked, this, &TemplatesTabView::presentNewTemplateSheet);
    connect(m_previewButton, &QPushButton::clicked, this, &TemplatesTabView::previewActiveTemplate);
    // activated fires only when the user picks an entry, not when updateSelection sets the index,
    // so following the manager's selection does not write it back. An entry whose data does not
    // parse as an id is ignored.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const std::optional<QUuid> id =
            MeetingTemplate::parseUuid(m_picker->itemData(index).toString());
        if (id)
            m_manager.selectTemplate(*id);
    });
    connect(&m_manager, &TemplateManager::customTemplatesChanged, this, [this] {
        rebuildList();
        rebuildPicker();
    });
    // A new selection keeps the existing rows and only moves the marks, so clicking a select
    // button does not replace the row that was clicked.
    connect(&m_manager, &TemplateManager::selectedTemplateIdChanged, this,
            &TemplatesTabView::updateSelection);

    // Both need the picker, the rows layout and the preview button, so they run after all widgets
    // exist. The list goes first, and its updateSelection finds an empty picker; rebuildPicker
    // ends with another updateSelection that sets the final index and button state.
    rebuildList();
    rebuildPicker();
}

TemplatesTabView::~TemplatesTabView() = default;

NewTemplateSheet* TemplatesTabView::newTemplateSheet() const {
    return m_newSheet;
}

EditTemplateSheet* TemplatesTabView::editTemplateSheet() const {
    return m_editSheet;
}

PreviewSheet* TemplatesTabView::previewSheet() const {
    return m_previewSheet;
}

void TemplatesTabView::rebuildList() {
    // Rows may be rebuilt from inside one of their own buttons (Delete): free them later.
    for (const QPointer<TemplateRowView>& row : std::as_const(m_rows)) {
        if (row) {
            // Taken out of the layout at once, because deleteLater leaves the old row alive until
            // control returns to the event loop and it would still take up space beside the new
            // ones.
            m_rowsLayout->removeWidget(row);
            row->hide();
            row->deleteLater();
        }
    }
    m_rows.clear();

    const QPointer<TemplatesTabView> self(this);
    // Stays empty when nothing is selected, and an empty optional equals no id, so then no row is
    // marked.
    const std::optional<QUuid> selected = m_manager.selectedTemplateId();
    for (const MeetingTemplate& t : m_manager.allTemplates()) {
        TemplateRowView::Actions actions;
        actions.onSelect = [self, id = t.id] {
            if (self)
                self->m_manager.selectTemplate(id);
        };
        // Edit, export and preview carry a copy of the template as it was when the rows were
        // built; select and delete need only its id.
        actions.onEdit = [self, t] {
            if (self)
                self->startEditing(t);
        };
        actions.onDelete = [self, id = t.id] {
            if (self)
                self->m_manager.deleteTemplate(id);
        };
        actions.onExport = [self, t] {
            if (self)
                self->exportTemplate(t);
        };
        actions.onPreview = [self, t] {
            if (self)
                self->showPreview(t);
        };
        auto* row = new TemplateRowView(t, selected == t.id, std::move(actions));
        // Inserts before the trailing stretch, which keeps the manager's order: with no rows
        // count() is 1 and the index 0, with two rows count() is 3 and the index 2. The layout
        // also gives the row its parent.
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row);
        m_rows.append(row);
    }
    updateSelection();
}

void TemplatesTabView::rebuildPicker() {
    // Clearing and adding the first item both move the current index; blocking keeps these passing
    // states from reaching listeners.
    const QSignalBlocker block(m_picker);
    m_picker->clear();
    // Each entry carries its id as item data, and lookups use that and not the text, so two
    // templates with the same name stay distinct.
    for (const MeetingTemplate& t : m_manager.allTemplates())
        m_picker->addItem(OutsideText::name(t.name), MeetingTemplate::uuidString(t.id));
    updateSelection();
}

// Brings the row marks, the picker and the preview button in line with the manager's selected id.
// It changes nothing in the manager, so it can run after any change.
void TemplatesTabView::updateSelection() {
    const std::optional<QUuid> selected = m_manager.selectedTemplateId();
    for (const QPointer<TemplateRowView>& row : std::as_const(m_rows))
        if (row)
            row->setSelected(selected == row->meetingTemplate().id);

    // A stale id (a built-in of an earlier run) shows no entry and offers nothing to preview.
    const int index = selected ? m_picker->findData(MeetingTemplate::uuidString(*selected)) : -1;
    {
        const QSignalBlocker block(m_picker);
        m_picker->setCurrentIndex(index);
    }
    // The index doubles as the test that the active template is among the entries.
    m_previewButton->setEnabled(index >= 0);
}

void TemplatesTabView::presentNewTemplateSheet() {
    setShowNewTemplateSheet(true);
}

void TemplatesTabView::previewActiveTemplate() {
    const std::optional<QUuid> selected = m_manager.selectedTemplateId();
    if (!selected)
        return;
    if (const std::optional<MeetingTemplate> t = m_manager.templateWithId(*selected))
        showPreview(*t);
}

void TemplatesTabView::startEditing(const MeetingTemplate& t) {
    // Must be stored before setEditing, which builds the sheet from it and later applies the edits
    // to it.
    m_selectedTemplate = t;
    setEditing(true);
}

void TemplatesTabView::showPreview(const MeetingTemplate& t) {
    // Must be filled before the sheet is shown, since the sheet receives this text at
    // construction.
    m_previewContent = m_manager.previewTemplate(t);
    setShowPreviewSheet(true);
}

// "Q1/Q2" becomes "Q1-Q2.json". Null characters are dropped because C file functions would take
// one as the end of the path.
QString TemplatesTabView::proposedExportFileName(const QString& templateName) {
    QString name = templateName;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.remove(QChar(0));
    return name + QStringLiteral(".json");
}

void TemplatesTabView::exportTemplate(const MeetingTemplate& t) {
    const QByteArray data = t.encoded();
    // Without encoded data or a file panel there is nothing to save or no way to ask, so no panel
    // opens.
    if (data.isEmpty() || !m_filePanels)
        return;
    FilePanels::SaveRequest request;
    request.suggestedFileName = proposedExportFileName(t.name).toStdString();
    request.nameFilter = "JSON (*.json)";
    // The completion needs only the bytes, so it is safe after the page has gone.
    m_filePanels->chooseSaveFile(request, [data](std::optional<std::string> path) {
        // No path or an empty one ends the export without writing.
        if (!path || path->empty())
            return;
        // Through a temporary file: a failed write leaves any earlier file whole.
        QSaveFile file(QString::fromStdString(*path));
        if (!file.open(QIODevice::WriteOnly))
            return;
        if (file.write(data) != data.size()) {
            file.cancelWriting();
            return;
        }
        // Only this puts the finished file in place of an earlier one; the returns above leave the
        // destination untouched.
        file.commit();
    });
}

// Hiding is harmless when no sheet is open, because dismiss ignores null. Clearing the pointer
// right away lets the next show build a fresh sheet even while the old one waits to be deleted.
void TemplatesTabView::setShowNewTemplateSheet(bool show) {
    m_showNewTemplateSheet = show;
    if (!show) {
        dismiss(m_newSheet);
        m_newSheet.clear();
        return;
    }
    if (m_newSheet)
        return;
    const QPointer<TemplatesTabView> self(this);
    m_newSheet = new NewTemplateSheet(
        [self](const QString& name, const QString& content) {
            if (!self)
                return;
            // A fresh id makes each new template a separate entry, even under a name already in
            // use.
            MeetingTemplate t{QUuid::createUuid(), name, content, false, false};
            self->m_manager.addTemplate(t);
            self->setShowNewTemplateSheet(false);
        },
        [self] {
            if (self)
                self->setShowNewTemplateSheet(false);
        },
        this);
    // open() shows the sheet modally but returns at once, so the result arrives through the
    // callbacks above.
    m_newSheet->open();
}

void TemplatesTabView::setEditing(bool editing) {
    m_isEditing = editing;
    if (!editing) {
        dismiss(m_editSheet);
        m_editSheet.clear();
        return;
    }
    if (m_editSheet)
        return;
    const QPointer<TemplatesTabView> self(this);
    m_editSheet = new EditTemplateSheet(
        m_selectedTemplate,
        [self](const QString& name, const QString& content) {
            if (!self)
                return;
            // Works on a copy of the template being edited and replaces only name and content, so
            // the id and the other fields go back to the manager unchanged.
            if (std::optional<MeetingTemplate> t = self->m_selectedTemplate) {
                t->name = name;
                t->content = content;
                self->m_manager.updateTemplate(*t);
            }
            self->setEditing(false);
        },
        [self] {
            if (self)
                self->setEditing(false);
        },
        this);
    m_editSheet->open();
}

void TemplatesTabView::setShowPreviewSheet(bool show) {
    m_showPreviewSheet = show;
    if (!show) {
        dismiss(m_previewSheet);
        m_previewSheet.clear();
        return;
    }
    if (m_previewSheet)
        return;
    m_previewSheet = new PreviewSheet(m_previewContent, m_pasteboard, this);
    const QPointer<TemplatesTabView> self(this);
    // finished covers every way the dialog can be closed, so the flag and pointer are reset by
    // whichever one the user takes.
    connect(m_previewSheet, &QDialog::finished, this, [self] {
        if (self)
            self->setShowPreviewSheet(false);
    });
    m_previewSheet->open();
}
