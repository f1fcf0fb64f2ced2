#include "QtFilePanels.h"

#include <QDir>
#include <QFileDialog>

namespace {
// Delivers the answer once, whether the dialog was accepted or rejected, then deletes it.
void present(QFileDialog* dialog, std::function<void(std::optional<std::string>)> completion)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto done = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion, done](int result) {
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
                                   std::function<void(std::optional<std::string>)> completion)
{
    auto* dialog = new QFileDialog(nullptr, QString::fromStdString(request.title),
                                   QString::fromStdString(request.startDirectory));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    if (!request.message.empty())
        dialog->setLabelText(QFileDialog::LookIn, QString::fromStdString(request.message));
    if (!request.prompt.empty())
        dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    present(dialog, std::move(completion));
}

void QtFilePanels::chooseSaveFile(const SaveRequest& request,
                                  std::function<void(std::optional<std::string>)> completion)
{
    auto* dialog = new QFileDialog(nullptr, QString::fromStdString(request.title),
                                   QString::fromStdString(request.startDirectory));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!request.nameFilter.empty())
        dialog->setNameFilter(QString::fromStdString(request.nameFilter));
    dialog->selectFile(QString::fromStdString(request.suggestedFileName));
    present(dialog, std::move(completion));
}
