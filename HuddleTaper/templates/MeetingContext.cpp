/*
 * Gathers a meeting's details into one object and derives two of them: a shortened transcript and,
 * if the input has no formatted date, one made from the recording time.
 */
#include "MeetingContext.h"

#include <QLocale>
#include <QTextBoundaryFinder>

MeetingContext::MeetingContext(Input input)
    : m_title(std::move(input.title)), m_formattedDate(std::move(input.formattedDate)),
      m_formattedDuration(std::move(input.formattedDuration)),
      m_attendees(std::move(input.attendees)), m_aiSummary(std::move(input.aiSummary)),
      m_keyDecisions(std::move(input.keyDecisions)), m_actionItems(std::move(input.actionItems)),
      m_followUps(std::move(input.followUps)), m_transcript(std::move(input.transcript)),
      m_recordingURL(std::move(input.recordingURL)), m_recordedAt(input.recordedAt) {
    m_shortTranscript = leadingCharacters(m_transcript, shortTranscriptLength);
    if (m_formattedDate.isEmpty())
        m_formattedDate = defaultDateFormatter(m_recordedAt);
}

QString MeetingContext::leadingCharacters(const QString& text, int count) {
    if (count <= 0)
        return {};
    // Counts graphemes, not QChars, so an accent stays with its letter. With "e", a combining
    // accent, "x", "y" and count 2, end becomes 3.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // The text has fewer characters than count, so all of it is returned.
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

QString MeetingContext::defaultDateFormatter(const QDateTime& date) {
    struct Formatter {
        QLocale locale;
        QString format;
    };
    // The locale and format are fixed at the first call; a later change of the default locale has
    // no effect here.
    static const Formatter formatter = [] {
        const QLocale locale;
        return Formatter{locale, locale.dateFormat(QLocale::LongFormat) + QLatin1Char(' ') +
                                     locale.timeFormat(QLocale::ShortFormat)};
    }();
    return formatter.locale.toString(date.toLocalTime(), formatter.format);
}
