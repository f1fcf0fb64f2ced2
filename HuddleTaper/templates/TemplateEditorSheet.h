#pragma once

#include <QDialog>

#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The layout both template editors share: title, name field, placeholder chips, content
// editor, Cancel (Escape) and Save (Return, disabled while the name is empty). A modal child
// dialog of fixed size 500 × 450. Main thread.
class TemplateEditorSheet : public QDialog {
    Q_OBJECT
public:
    using SaveAction = std::function<void(const QString& name, const QString& content)>;
    using CancelAction = std::function<void()>;

    QString name() const;
    QString content() const;
    void setName(const QString& name);
    void setContent(const QString& content);

    // Appends at the very end of the content, wherever the cursor is, with no separator.
    void insertPlaceholder(const QString& placeholder);

protected:
    TemplateEditorSheet(const QString& title, SaveAction onSave, CancelAction onCancel,
                        QWidget* parent);

private:
    QWidget* makePlaceholderRow();
    void save();
    // The editor's text with its separators turned back into the loaded text's line breaks.
    QString editedContent() const;

    SaveAction m_onSave;
    CancelAction m_onCancel;
    QLineEdit* m_nameField = nullptr;
    QPlainTextEdit* m_contentEditor = nullptr;
    QPushButton* m_saveButton = nullptr;
    // The editor folds CR, CR LF and U+2028 into its own separators and reports no-break spaces
    // as spaces, so the text as given is kept for as long as the editor still shows it.
    QString m_loadedContent;
    QString m_loadedRawText;
    QString m_lineBreak = QStringLiteral("\n");
};
