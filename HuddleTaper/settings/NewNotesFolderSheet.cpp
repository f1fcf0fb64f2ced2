/*
 * Builds a small window-modal dialog around one text field and keeps Create enabled only while the
 * field holds more than white space. Edits flow from the field through textChanged to the button
 * state and then to nameChanged. Create emits createRequested without closing the dialog, so the
 * owner reads name() and decides when to close it.
 */
#include "NewNotesFolderSheet.h"

#include "ui/Style.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

NewNotesFolderSheet::NewNotesFolderSheet(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("newFolderSheet"));
    setWindowTitle(QCoreApplication::translate("NewNotesFolderSheet", "Create Notes Folder"));
    setWindowModality(Qt::WindowModal);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);
    // Ties the dialog to its layout's size hint, so it cannot be resized by hand.
    stack->setSizeConstraint(QLayout::SetFixedSize);

    auto* title =
        Style::label(QCoreApplication::translate("NewNotesFolderSheet", "Create Notes Folder"),
                     Style::headline(), palette().color(QPalette::WindowText), this);
    title->setAlignment(Qt::AlignCenter);
    stack->addWidget(title);

    auto* message = Style::label(
        QCoreApplication::translate(
            "NewNotesFolderSheet", "Enter a name for the new notes folder where recordings will be "
                                   "saved."),
        Style::caption(), Style::secondary(this), this);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    message->setFixedWidth(300);
    stack->addWidget(message);

    m_nameField = new QLineEdit(this);
    m_nameField->setObjectName(QStringLiteral("folderNameField"));
    m_nameField->setPlaceholderText(
        QCoreApplication::translate("NewNotesFolderSheet", "Folder name"));
    m_nameField->setFixedWidth(300);
    stack->addWidget(m_nameField);

    auto* buttons = new QHBoxLayout;
    m_cancelButton =
        new QPushButton(QCoreApplication::translate("NewNotesFolderSheet", "Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelFolderButton"));
    // Push buttons in a dialog are auto-default, so a focused Cancel would otherwise take over the
    // Enter key from Create.
    m_cancelButton->setAutoDefault(false);
    m_createButton =
        new QPushButton(QCoreApplication::translate("NewNotesFolderSheet", "Create"), this);
    m_createButton->setObjectName(QStringLiteral("createFolderConfirmButton"));
    m_createButton->setDefault(true);
    buttons->addWidget(m_cancelButton);
    buttons->addStretch(1);
    buttons->addWidget(m_createButton);
    stack->addLayout(buttons);

    // Escape and the window's close button reject the dialog too, so Cancel is one path.
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_createButton, &QPushButton::clicked, this, [this] {
        if (!trimmedName(name()).isEmpty())
            emit createRequested();
    });
    // textChanged also fires for changes made in code, so setName() with a new text emits
    // nameChanged as well. The button is updated first, so listeners find it in its new state.
    connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString& text) {
        updateCreateButton();
        emit nameChanged(text);
    });
    // The field starts empty and no textChanged has fired yet, so this call is what disables
    // Create at the start.
    updateCreateButton();
    m_nameField->setFocus();
}

// Returns the text as typed; a caller that wants it without outer white space passes it through
// trimmedName().
QString NewNotesFolderSheet::name() const {
    return m_nameField->text();
}

void NewNotesFolderSheet::setName(const QString& name) {
    m_nameField->setText(name);
    updateCreateButton();
}

QString NewNotesFolderSheet::trimmedName(const QString& name) {
    return name.trimmed();
}

void NewNotesFolderSheet::updateCreateButton() {
    m_createButton->setEnabled(!trimmedName(name()).isEmpty());
}
