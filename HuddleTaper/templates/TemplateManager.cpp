/*
 * Holds the user's templates and the selected id in memory and writes each to the preferences
 * store when it changes. The constructor loads both. A change to the list updates the member,
 * emits the signal and then saves, so directly connected listeners run before the store is
 * written. The built-in templates live in a static list and are joined with the user's only on
 * reading. A null store is accepted and gives a manager that works in memory alone.
 */
#include "TemplateManager.h"
#include "base/SharedInstance.h"

#include "platform/Services.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

namespace {

// The opening "---" must be the very first characters for the block to count as YAML front matter,
// so nothing may come between it and the raw string's start. A placeholder may appear several
// times, as the follow-ups do here, since render replaces every occurrence.
const QString kGeneralMeetingNotes = QStringLiteral(R"md(---
title: "{{meeting_title}}"
date: {{date}}
participants:
{{attendees}}
type: meeting
---

# {{meeting_title}}

**Date:** {{date}}
**Duration:** {{duration}}
**Participants:** {{attendees}}

## Summary

{{ai_summary}}

## Key Topics

{{follow_ups}}

## Decisions

{{key_decisions}}

## Action Items

{{action_items}}

## Next Steps

{{follow_ups}})md");

const QString kExecutiveBrief = QStringLiteral(R"md(---
title: "{{meeting_title}}"
date: {{date}}
type: executive-brief
---

# {{meeting_title}}

**Date:** {{date}} | **Duration:** {{duration}}

## Executive Summary

{{ai_summary}}

## Decisions

{{key_decisions}}

## Action Items

{{action_items}})md");

const QString kActionItemsFocus = QStringLiteral(R"md(---
title: "{{meeting_title}}"
date: {{date}}
type: action-items
---

# {{meeting_title}} )md"
                                                 "\u2014"
                                                 R"md( Action Items

**Date:** {{date}} | **Duration:** {{duration}}

## Action Items

{{action_items}}

## Context

{{ai_summary}}

## Decisions

{{key_decisions}}

## Participants

{{attendees}})md");

const QString kFullTranscript = QStringLiteral(R"md(---
title: "{{meeting_title}}"
date: {{date}}
participants:
{{attendees}}
type: transcript
---

# {{meeting_title}}

**Date:** {{date}} | **Duration:** {{duration}}
**Participants:** {{attendees}}

## Summary

{{ai_summary}}

## Key Decisions

{{key_decisions}}

## Action Items

{{action_items}}

## Next Steps

{{follow_ups}}

## Full Transcript

{{transcript}})md");

std::vector<std::uint8_t> bytesOf(const QByteArray& data) {
    return {data.begin(), data.end()};
}

} // namespace

TemplateManager& TemplateManager::shared() {
    return SharedInstance<TemplateManager>::get("TemplateManager");
}

void TemplateManager::installShared(TemplateManager* instance) {
    SharedInstance<TemplateManager>::install(instance);
}

// Neither load emits a signal: nothing can be connected yet, so whoever uses the manager reads the
// starting state from its getters.
TemplateManager::TemplateManager(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults)) {
    loadCustomTemplates();
    loadSelectedTemplateId();
}

const QList<MeetingTemplate>& TemplateManager::builtInTemplates() {
    // Created on the first call and then kept, so the random ids stay the same until the process
    // ends. The order counts: the first entry supplies the text of a new template and is the last
    // resort when a selected template is deleted. The two flags are isDefault and isBuiltIn.
    static const QList<MeetingTemplate> templates = {
        {QUuid::createUuid(), QStringLiteral("General Meeting Notes"), kGeneralMeetingNotes, true,
         true},
        {QUuid::createUuid(), QStringLiteral("Executive Brief"), kExecutiveBrief, false, true},
        {QUuid::createUuid(), QStringLiteral("Action Items Focus"), kActionItemsFocus, false, true},
        {QUuid::createUuid(), QStringLiteral("Full Transcript"), kFullTranscript, false, true},
    };
    return templates;
}

const QList<TemplateManager::PlaceholderSuggestion>& TemplateManager::placeholderSuggestions() {
    // Each token must match one in MeetingTemplate::render to the letter, as the editor's chips
    // insert it verbatim and render leaves unknown tokens in the text.
    static const QList<PlaceholderSuggestion> suggestions = {
        {QStringLiteral("{{meeting_title}}"), QStringLiteral("Meeting title (detected or manual)")},
        {QStringLiteral("{{date}}"), QStringLiteral("Formatted date")},
        {QStringLiteral("{{duration}}"), QStringLiteral("Recording duration")},
        {QStringLiteral("{{attendees}}"), QStringLiteral("Speaker list from diarization")},
        {QStringLiteral("{{ai_summary}}"), QStringLiteral("AI-generated 3-5 sentence summary")},
        {QStringLiteral("{{key_decisions}}"), QStringLiteral("Bulleted list of decisions")},
        {QStringLiteral("{{action_items}}"), QStringLiteral("Bulleted list with owners")},
        {QStringLiteral("{{follow_ups}}"), QStringLiteral("Questions needing answers")},
        {QStringLiteral("{{transcript}}"), QStringLiteral("Full transcript with speaker labels")},
        {QStringLiteral("{{short_transcript}}"), QStringLiteral("First 500 words of transcript")},
    };
    return suggestions;
}

MeetingContext TemplateManager::sampleContext() {
    const QString bullet = QStringLiteral("\u2022 ");
    const QStringList fullNames = {QStringLiteral("Priya Raman"),
                                   QStringLiteral("Tom\u00e1s Okafor"),
                                   QStringLiteral("Lena Voss")};
    const QStringList firstNames = {QStringLiteral("Priya"), QStringLiteral("Tom\u00e1s"),
                                    QStringLiteral("Lena")};
    // Each text begins with the space that separates it from the first name put before it.
    const QStringList tasks = {
        QStringLiteral(" to finalize mobile app launch checklist (due: March 15)"),
        QStringLiteral(" to create social media calendar (due: March 10)"),
        QStringLiteral(" to post job listings for 2 engineers (due: March 5)"),
    };
    QStringList attendees;
    QStringList actions;
    // The three lists run in parallel: index 0 joins the first full name into the attendees, and
    // the first short name with the first task into the actions. A person added to fullNames needs
    // an entry in the other two as well, or the index runs past their end.
    for (qsizetype i = 0; i < fullNames.size(); ++i) {
        attendees << bullet + fullNames[i];
        actions << bullet + firstNames[i] + tasks[i];
    }
    // Designated initialisers have to follow the order in which Input declares its fields. The
    // date is given as text, so the locale fallback is not used and the sample shows the same date
    // everywhere.
    return MeetingContext({
        .title = QStringLiteral("Q1 Planning Meeting"),
        .formattedDate = QStringLiteral("March 1, 2026 at 10:00 AM"),
        .formattedDuration = QStringLiteral("45 minutes"),
        .attendees = attendees.join(QLatin1Char('\n')),
        .aiSummary = QStringLiteral(
            "The team discussed Q1 objectives, focusing on product launches and marketing "
            "campaigns. Key priorities include launching the new mobile app by end of March and "
            "increasing social media engagement by 25%."),
        .keyDecisions =
            QStringList{bullet + QStringLiteral("Approved Q1 budget of $50K for marketing"),
                        bullet + QStringLiteral("Mobile app launch target: March 31, 2026"),
                        bullet + QStringLiteral("New hiring freeze lifted for engineering team")}
                .join(QLatin1Char('\n')),
        .actionItems = actions.join(QLatin1Char('\n')),
        .followUps = QStringList{bullet + QStringLiteral("Follow up with legal on app compliance"),
                                 bullet + QStringLiteral("Schedule review meeting for March 20")}
                         .join(QLatin1Char('\n')),
        .transcript = QStringLiteral("[Full transcript would appear here with speaker labels...]"),
        .recordingURL = std::nullopt,
        .recordedAt = QDateTime::currentDateTime(),
    });
}

QList<MeetingTemplate> TemplateManager::allTemplates() const {
    return builtInTemplates() + m_customTemplates;
}

// Built-in templates are searched first, so they win if an id occurs in both lists. The result is
// a copy; to change a stored template, pass the altered copy to updateTemplate.
std::optional<MeetingTemplate> TemplateManager::templateWithId(const QUuid& id) const {
    for (const MeetingTemplate& t : builtInTemplates())
        if (t.id == id)
            return t;
    for (const MeetingTemplate& t : m_customTemplates)
        if (t.id == id)
            return t;
    return std::nullopt;
}

// Ids are not compared with those already present. If two entries share one, lookups and updates
// reach the first, while deleteTemplate removes both.
void TemplateManager::addTemplate(const MeetingTemplate& t) {
    Q_ASSERT(QThread::currentThread() == thread());
    m_customTemplates.append(t);
    emit customTemplatesChanged();
    saveCustomTemplates();
}

void TemplateManager::updateTemplate(const MeetingTemplate& t) {
    Q_ASSERT(QThread::currentThread() == thread());
    for (MeetingTemplate& existing : m_customTemplates) {
        if (existing.id == t.id) {
            existing = t;
            emit customTemplatesChanged();
            saveCustomTemplates();
            // Leaving at once also means the loop never goes on over a list that a listener may
            // have changed during the signal.
            return;
        }
    }
}

void TemplateManager::deleteTemplate(const QUuid& id) {
    Q_ASSERT(QThread::currentThread() == thread());
    const auto found = std::find_if(m_customTemplates.cbegin(), m_customTemplates.cend(),
                                    [&](const MeetingTemplate& t) { return t.id == id; });
    // Only a decoded list could hold a built-in flag; such an entry is not the user's to delete.
    if (found == m_customTemplates.cend() || found->isBuiltIn)
        return;
    // Removes all entries with the id, though only the first one found had its flag tested above.
    m_customTemplates.removeIf([&](const MeetingTemplate& t) { return t.id == id; });
    emit customTemplatesChanged();
    saveCustomTemplates();
    // Comes after the save, so the shorter list is already stored when the selection moves. The
    // first built-in template is used only if none is marked as default.
    if (m_selectedTemplateId == id) {
        std::optional<QUuid> fallback = defaultTemplateId();
        if (!fallback && !builtInTemplates().isEmpty())
            fallback = builtInTemplates().first().id;
        if (fallback)
            selectTemplate(*fallback);
    }
}

void TemplateManager::selectTemplate(const QUuid& id) {
    Q_ASSERT(QThread::currentThread() == thread());
    // Has to be worked out before the assignment, after which the two would be equal. Choosing the
    // current id again rewrites the store but emits nothing. Unlike the list changes, the store is
    // written before the signal, so a listener that reads it finds the new id.
    const bool changed = m_selectedTemplateId != id;
    m_selectedTemplateId = id;
    if (m_defaults)
        m_defaults->setString(selectedTemplateIdKey, MeetingTemplate::uuidString(id).toStdString());
    if (changed)
        emit selectedTemplateIdChanged();
}

QString TemplateManager::previewTemplate(const MeetingTemplate& t) const {
    return t.render(sampleContext());
}

void TemplateManager::saveCustomTemplates() {
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_defaults)
        return;
    // Must come before customTemplatesKey is overwritten, since that key holds the stored copy of
    // these bytes. The reset limits this to the first save, so later ones leave the copy set aside
    // as it is.
    if (m_unreadableStoredData) {
        m_defaults->setData(unreadableTemplatesKey, *m_unreadableStoredData);
        m_unreadableStoredData.reset();
    }
    m_defaults->setData(customTemplatesKey,
                        bytesOf(MeetingTemplate::encodeList(m_customTemplates)));
}

void TemplateManager::loadCustomTemplates() {
    m_customTemplates.clear();
    if (!m_defaults)
        return;
    const std::optional<std::vector<std::uint8_t>> data = m_defaults->dataValue(customTemplatesKey);
    // Nothing stored is the normal state before the first save, not a failure, so the list simply
    // stays empty.
    if (!data)
        return;
    const QByteArray bytes(reinterpret_cast<const char*>(data->data()), qsizetype(data->size()));
    if (std::optional<QList<MeetingTemplate>> decoded = MeetingTemplate::decodeList(bytes))
        m_customTemplates = std::move(*decoded);
    else
        m_unreadableStoredData = *data;
}

void TemplateManager::loadSelectedTemplateId() {
    m_selectedTemplateId.reset();
    if (m_defaults) {
        if (const std::optional<std::string> text =
                m_defaults->stringValue(selectedTemplateIdKey)) {
            m_selectedTemplateId = MeetingTemplate::parseUuid(QString::fromStdString(*text));
            if (m_selectedTemplateId)
                return;
        }
    }
    // Reached without a store, without a stored text or with one that parseUuid refuses. The
    // default is set in memory only; the store gets an id when selectTemplate is called.
    m_selectedTemplateId = defaultTemplateId();
}

// The first marked entry wins if several are marked, and nullopt means that none is.
std::optional<QUuid> TemplateManager::defaultTemplateId() {
    for (const MeetingTemplate& t : builtInTemplates())
        if (t.isDefault)
            return t.id;
    return std::nullopt;
}
