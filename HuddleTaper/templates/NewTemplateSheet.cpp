#include "NewTemplateSheet.h"

#include "TemplateManager.h"

NewTemplateSheet::NewTemplateSheet(SaveAction onSave, CancelAction onCancel, QWidget* parent)
    : TemplateEditorSheet(QStringLiteral("New Template"), std::move(onSave), std::move(onCancel),
                          parent) {
    setContent(TemplateManager::builtInTemplates().first().content);
}
