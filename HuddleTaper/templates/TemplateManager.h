#pragma once

#include "MeetingContext.h"
#include "MeetingTemplate.h"

#include <QList>
#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>

class UserDefaults;

// The user's own templates and the id of the active template, kept in the preferences store,
// plus the four built-in templates (never stored) and the preview with a sample meeting.
// Main thread only: every operation, every property read and every notification.
class TemplateManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        QList<MeetingTemplate> customTemplates READ customTemplates NOTIFY customTemplatesChanged)
    Q_PROPERTY(std::optional<QUuid> selectedTemplateId READ selectedTemplateId NOTIFY
                   selectedTemplateIdChanged)
public:
    struct PlaceholderSuggestion {
        QString placeholder;
        QString description;
    };

    static constexpr auto customTemplatesKey = "quillwork.huddle-taper.customTemplates";
    static constexpr auto selectedTemplateIdKey = "quillwork.huddle-taper.selectedTemplateId";
    // Where a stored list that could not be read is kept before the first save replaces it.
    static constexpr auto unreadableTemplatesKey =
        "quillwork.huddle-taper.customTemplates.unreadable";

    // The process instance the composition root installed.
    static TemplateManager& shared();
    // The composition root only, once, before the first shared().
    static void installShared(TemplateManager* instance);
    // Loads the stored state at once.
    explicit TemplateManager(std::shared_ptr<UserDefaults> defaults, QObject* parent = nullptr);

    // Built once per process, each with a fresh random id. Any thread.
    static const QList<MeetingTemplate>& builtInTemplates();
    // The help table of the ten placeholders, in render order. Any thread.
    static const QList<PlaceholderSuggestion>& placeholderSuggestions();
    // The fixed sample meeting of the preview; recordedAt is now. Any thread.
    static MeetingContext sampleContext();

    const QList<MeetingTemplate>& customTemplates() const { return m_customTemplates; }
    const std::optional<QUuid>& selectedTemplateId() const { return m_selectedTemplateId; }
    // The first built-in template marked default ("General Meeting Notes"). Any thread.
    static std::optional<QUuid> defaultTemplateId();
    // The built-in templates, then the user's.
    QList<MeetingTemplate> allTemplates() const;
    // The entry of allTemplates with that id, if any.
    std::optional<MeetingTemplate> templateWithId(const QUuid& id) const;

    void addTemplate(const MeetingTemplate& t);
    // Replaces the first user template with t's id; does nothing (and saves nothing) when
    // there is none, as for every built-in id.
    void updateTemplate(const MeetingTemplate& t);
    // Removes the user template(s) with that id; moves a selection of it to the default.
    void deleteTemplate(const QUuid& id);
    // Not checked against the lists: a stale id is kept and stored as given.
    void selectTemplate(const QUuid& id);
    QString previewTemplate(const MeetingTemplate& t) const;
    void saveCustomTemplates();

signals:
    void customTemplatesChanged();
    void selectedTemplateIdChanged();

private:
    void loadCustomTemplates();
    void loadSelectedTemplateId();

    std::shared_ptr<UserDefaults> m_defaults;
    QList<MeetingTemplate> m_customTemplates;
    std::optional<QUuid> m_selectedTemplateId;
    // Stored bytes that did not decode; saved aside on the first save so they are not lost.
    std::optional<std::vector<std::uint8_t>> m_unreadableStoredData;
};
