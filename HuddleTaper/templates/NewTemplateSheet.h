#pragma once

#include "TemplateEditorSheet.h"

// The editor for a new template: empty name, the content of "General Meeting Notes" each time
// it is created. Main thread.
class NewTemplateSheet : public TemplateEditorSheet {
    Q_OBJECT
public:
    NewTemplateSheet(SaveAction onSave, CancelAction onCancel, QWidget* parent = nullptr);
};
