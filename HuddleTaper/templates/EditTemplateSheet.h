#pragma once

#include "MeetingTemplate.h"
#include "TemplateEditorSheet.h"

#include <optional>

// The editor for an existing template, starting from its name and content (empty when there
// is none). Main thread.
class EditTemplateSheet : public TemplateEditorSheet {
    Q_OBJECT
public:
    EditTemplateSheet(std::optional<MeetingTemplate> t, SaveAction onSave, CancelAction onCancel,
                      QWidget* parent = nullptr);

    const std::optional<MeetingTemplate>& meetingTemplate() const { return m_template; }

private:
    std::optional<MeetingTemplate> m_template;
};
