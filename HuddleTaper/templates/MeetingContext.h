#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// The ready-formatted texts that fill a template's placeholders. A value: the two derived
// fields (shortTranscript, the date fallback) are fixed when it is built. Any thread.
class MeetingContext {
public:
    // What the caller supplies; build with designated initialisers.
    struct Input {
        QString title;
        QString formattedDate; // empty: recordedAt in the locale's long date and short time
        QString formattedDuration;
        QString attendees;
        QString aiSummary;
        QString keyDecisions;
        QString actionItems;
        QString followUps;
        QString transcript;
        std::optional<QUrl> recordingURL;
        QDateTime recordedAt = QDateTime::currentDateTime();
    };

    static constexpr int shortTranscriptLength = 500; // user-perceived characters

    MeetingContext() : MeetingContext(Input{}) {}
    explicit MeetingContext(Input input);

    const QString& title() const { return m_title; }
    const QString& formattedDate() const { return m_formattedDate; }
    const QString& formattedDuration() const { return m_formattedDuration; }
    const QString& attendees() const { return m_attendees; }
    const QString& aiSummary() const { return m_aiSummary; }
    const QString& keyDecisions() const { return m_keyDecisions; }
    const QString& actionItems() const { return m_actionItems; }
    const QString& followUps() const { return m_followUps; }
    const QString& transcript() const { return m_transcript; }
    const QString& shortTranscript() const { return m_shortTranscript; }
    const std::optional<QUrl>& recordingURL() const { return m_recordingURL; }
    const QDateTime& recordedAt() const { return m_recordedAt; }

    // The first `count` grapheme clusters of `text` (all of it when shorter), so a character
    // built from several code points is never split. Any thread.
    static QString leadingCharacters(const QString& text, int count);

    // `date` in the locale's long date and short time, local time zone. The locale is taken
    // once, at first use, like one shared formatter. Any thread.
    static QString defaultDateFormatter(const QDateTime& date);

private:
    QString m_title;
    QString m_formattedDate;
    QString m_formattedDuration;
    QString m_attendees;
    QString m_aiSummary;
    QString m_keyDecisions;
    QString m_actionItems;
    QString m_followUps;
    QString m_transcript;
    QString m_shortTranscript;
    std::optional<QUrl> m_recordingURL;
    QDateTime m_recordedAt;
};
