/*
 * Fills the shared editor with an existing template's name and content, reading them from
 * m_template because t has been moved from by then.
 */
#include "EditTemplateSheet.h"

#include <QCoreApplication>

EditTemplateSheet::EditTemplateSheet(std::optional<MeetingTemplate> t, SaveAction onSave,
                                     CancelAction onCancel, QWidget* parent)
    : TemplateEditorSheet(QCoreApplication::translate("EditTemplateSheet", "Edit Template"),
                          std::move(onSave), std::move(onCancel), parent),
      m_template(std::move(t)) {
    if (m_template) {
        setName(m_template->name);
        setContent(m_template->content);
    }
}
