#pragma once

#include <QDialog>

#include <memory>

class Pasteboard;

// A template rendered with the sample meeting, shown literally, with Copy (to the clipboard;
// the sheet stays open) and Done (Return). A modal child dialog of fixed size 500 × 450.
// Main thread.
class PreviewSheet : public QDialog {
    Q_OBJECT
public:
    PreviewSheet(QString content, std::shared_ptr<Pasteboard> pasteboard,
                 QWidget* parent = nullptr);

    const QString& content() const { return m_content; }
    void copyToPasteboard();

private:
    QString m_content;
    std::shared_ptr<Pasteboard> m_pasteboard;
};
