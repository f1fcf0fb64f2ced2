/*
 * Builds a row with the title at one end and the button at the other, and turns button clicks into
 * calls of the stored callback.
 */
#include "views/PermissionRow.h"

#include "views/MenuStyle.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

// Label and button are children of the row, so Qt deletes them with it.
PermissionRow::PermissionRow(const QString& title, PermissionStatus status,
                             std::function<void()> action, QWidget* parent)
    : QWidget(parent), m_titleLabel(new QLabel(title, this)),
      m_allowButton(new QPushButton(QCoreApplication::translate("PermissionRow", "Allow"), this)),
      m_status(status), m_action(std::move(action)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_titleLabel->setFont(Style::subheadline(MenuStyle::body()));
    layout->addWidget(m_titleLabel, 0, Qt::AlignVCenter);
    // The stretch takes all spare width, which keeps the button at the far edge.
    layout->addStretch(1);

    m_allowButton->setFont(Style::caption(MenuStyle::body()));
    Style::applyBordered(m_allowButton);
    layout->addWidget(m_allowButton, 0, Qt::AlignVCenter);

    connect(m_allowButton, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a row made without an action ignores the
        // click.
        if (m_action)
            m_action();
    });
}

QString PermissionRow::title() const {
    return m_titleLabel->text();
}
