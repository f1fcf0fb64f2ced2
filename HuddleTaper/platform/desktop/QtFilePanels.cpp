/*
 * Builds one QFileDialog per request and returns at once; the choice comes later through the
 * completion, as a path or as nullopt. Both choosers start from startFolder(), set up the dialog
 * and hand it to present(), which wires the answer and opens it. The directory chooser can also
 * add a prompt row first.
 */
#include "QtFilePanels.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>
#include <vector>

namespace {
// Never the process's working folder: the given folder when it exists, else home.
QString startFolder(const std::string& requested) {
    const QString path = QString::fromStdString(requested);
    return !path.isEmpty() && QFileInfo(path).isDir() ? path : QDir::homePath();
}

// The prompt on a line of its own above Qt's own dialog (a native one has no place for it),
// instead of as the "Look in" label, which squeezes the path beside it.
void addPrompt(QFileDialog* dialog, const QString& message) {
    // Null when the dialog has no grid layout; the prompt is then left out.
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    if (!grid)
        return;
    struct Placed {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    // Everything is taken out before anything goes back, so moved items cannot mix with those
    // still to be read. takeAt(0) shifts the rest down, hence index 0 each time, and the position
    // must be read before the item leaves the grid.
    std::vector<Placed> placed;
    while (grid->count() > 0) {
        Placed p{};
        grid->getItemPosition(0, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
        p.item = grid->takeAt(0);
        placed.push_back(p);
    }
    // An item at row 2 goes to row 3 with its column and spans unchanged, which frees row 0 for
    // the label.
    for (const Placed& p : placed)
        grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan);
    auto* label = new QLabel(message, dialog);
    label->setObjectName(QStringLiteral("filePanelPrompt"));
    label->setWordWrap(true);
    // Markup characters in the message are shown as they are.
    label->setTextFormat(Qt::PlainText);
    grid->addWidget(label, 0, 0, 1, std::max(1, grid->columnCount()));
}

// Delivers the answer once, whether the dialog was accepted or rejected, then deletes it.
void present(QFileDialog* dialog, std::function<void(std::optional<std::string>)> completion) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Shared because the lambda is not mutable and so could not change a bool captured by value.
    auto done = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [dialog, completion, done](int result) {
                         if (*done)
                             return;
                         *done = true;
                         const QStringList files = dialog->selectedFiles();
                         if (result == QDialog::Accepted && !files.isEmpty())
                             completion(files.first().toStdString());
                         else
                             completion(std::nullopt);
                     });
    dialog->open();
}
} // namespace

void QtFilePanels::chooseDirectory(const DirectoryRequest& request,
                                   std::function<void(std::optional<std::string>)> completion) {
    auto* dialog = new QFileDialog(nullptr, QString::fromStdString(request.title),
                                   startFolder(request.startDirectory));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    // ReadOnly removes the means to create folders, and those to rename or delete as well.
    dialog->setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    if (!request.message.empty())
        addPrompt(dialog, QString::fromStdString(request.message));
    if (!request.prompt.empty())
        dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    present(dialog, std::move(completion));
}

void QtFilePanels::chooseSaveFile(const SaveRequest& request,
                                  std::function<void(std::optional<std::string>)> completion) {
    auto* dialog = new QFileDialog(nullptr, QString::fromStdString(request.title),
                                   startFolder(request.startDirectory));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile accepts a name that does not exist yet, which a save needs.
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!request.nameFilter.empty())
        dialog->setNameFilter(QString::fromStdString(request.nameFilter));
    dialog->selectFile(QString::fromStdString(request.suggestedFileName));
    present(dialog, std::move(completion));
}
