#pragma once

#include "MeetingTemplate.h"
#include "TemplateManager.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class EditTemplateSheet;
class FilePanels;
class NewTemplateSheet;
class Pasteboard;
class PreviewSheet;
class QComboBox;
class QPushButton;
class QVBoxLayout;
class TemplateRowView;

// The templates page of the settings window: active-template picker, the list of all
// templates, and the new, edit and preview sheets. Built each time the page is shown; the
// store keeps its data. Main thread.
class TemplatesTabView : public QWidget {
    Q_OBJECT
public:
    explicit TemplatesTabView(TemplateManager& templateManager = TemplateManager::shared(),
                              std::shared_ptr<FilePanels> filePanels = sharedFilePanels(),
                              std::shared_ptr<Pasteboard> pasteboard = sharedPasteboard(),
                              QWidget* parent = nullptr);
    ~TemplatesTabView() override;

    // services()' panels and clipboard, or the desktop ones when the registry has none.
    static std::shared_ptr<FilePanels> sharedFilePanels();
    static std::shared_ptr<Pasteboard> sharedPasteboard();

    // View state.
    const std::optional<MeetingTemplate>& selectedTemplate() const { return m_selectedTemplate; }
    bool isEditing() const { return m_isEditing; }
    bool showNewTemplateSheet() const { return m_showNewTemplateSheet; }
    bool showPreviewSheet() const { return m_showPreviewSheet; }
    const QString& previewContent() const { return m_previewContent; }

    // The sheet on screen, if any (for the settings window and tests).
    NewTemplateSheet* newTemplateSheet() const;
    EditTemplateSheet* editTemplateSheet() const;
    PreviewSheet* previewSheet() const;

    void presentNewTemplateSheet();
    // Previews the active template; does nothing when the active id names no template.
    void previewActiveTemplate();
    void startEditing(const MeetingTemplate& t);
    void showPreview(const MeetingTemplate& t);
    // Asks for a place without blocking and writes the one-object JSON there.
    void exportTemplate(const MeetingTemplate& t);

    // The file name the export proposes: the name with ".json"; a "/" would name a folder, so
    // it becomes "-".
    static QString proposedExportFileName(const QString& templateName);

private:
    void rebuildList();
    void rebuildPicker();
    void updateSelection();
    void setEditing(bool editing);
    void setShowNewTemplateSheet(bool show);
    void setShowPreviewSheet(bool show);

    TemplateManager& m_manager;
    std::shared_ptr<FilePanels> m_filePanels;
    std::shared_ptr<Pasteboard> m_pasteboard;

    std::optional<MeetingTemplate> m_selectedTemplate;
    bool m_isEditing = false;
    bool m_showNewTemplateSheet = false;
    bool m_showPreviewSheet = false;
    QString m_previewContent;

    QComboBox* m_picker = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<QPointer<TemplateRowView>> m_rows;
    QPushButton* m_previewButton = nullptr;
    QPointer<NewTemplateSheet> m_newSheet;
    QPointer<EditTemplateSheet> m_editSheet;
    QPointer<PreviewSheet> m_previewSheet;
};
