/*
 * Starts the shared editor with the first built-in template's text, set once the base constructor
 * has created the content editor.
 */
#include "NewTemplateSheet.h"

#include "TemplateManager.h"
#include <QCoreApplication>

NewTemplateSheet::NewTemplateSheet(SaveAction onSave, CancelAction onCancel, QWidget* parent)
    : TemplateEditorSheet(QCoreApplication::translate("NewTemplateSheet", "New Template"),
                          std::move(onSave), std::move(onCancel), parent) {
    setContent(TemplateManager::builtInTemplates().first().content);
}
