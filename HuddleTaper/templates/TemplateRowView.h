/*
 * Declares a list row that owns a copy of its template and hands clicks to callbacks supplied at
 * construction; only its selected state can change later.
 */
#pragma once

#include "MeetingTemplate.h"

#include <QWidget>

#include <functional>

class QToolButton;

// One entry of the templates list: select button, name with its badges, and the per-row
// buttons (only Preview for built-in templates). Main thread.
class TemplateRowView : public QWidget {
    Q_OBJECT
public:
    // Callbacks for the row's buttons. Any of them may be left empty, in which case that click
    // does nothing.
    struct Actions {
        std::function<void()> onSelect;
        std::function<void()> onEdit;
        std::function<void()> onDelete;
        std::function<void()> onExport;
        std::function<void()> onPreview;
    };

    TemplateRowView(MeetingTemplate t, bool isSelected, Actions actions, QWidget* parent = nullptr);

    // Refers to the row's own copy, so the reference is valid only while the row exists.
    const MeetingTemplate& meetingTemplate() const { return m_template; }
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QToolButton* addIconButton(const QString& objectName, const QString& symbol,
                               const QString& toolTip, const QColor& color,
                               const std::function<void()>& action);
    void updateSelectIcon();

    MeetingTemplate m_template;
    bool m_isSelected = false;
    // Read during construction only; the button connections hold their own copies.
    Actions m_actions;
    QToolButton* m_selectButton = nullptr;
    // Holds the icon buttons at the right end and is their parent.
    QWidget* m_buttons = nullptr;
};
