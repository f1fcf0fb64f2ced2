#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// The sheet that names a new notes folder. It only collects the name: "Create" asks the owner
// to use it (createRequested); Cancel, Escape and closing the window reject. Main thread.
class NewNotesFolderSheet : public QDialog {
    Q_OBJECT
public:
    explicit NewNotesFolderSheet(QWidget* parent = nullptr);

    QString name() const;
    void setName(const QString& name);

    // The name trimmed of white space and line breaks at both ends.
    static QString trimmedName(const QString& name);

    QLineEdit* nameField() const { return m_nameField; }
    QPushButton* createButton() const { return m_createButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

signals:
    void nameChanged(const QString& name);
    void createRequested();

private:
    void updateCreateButton();

    QLineEdit* m_nameField = nullptr;
    QPushButton* m_createButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
