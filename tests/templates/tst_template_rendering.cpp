// The template record: placeholder substitution, the short transcript, the date fallback, the
// built-in texts and the JSON form.
#include "templates/MeetingContext.h"
#include "templates/MeetingTemplate.h"
#include "templates/TemplateManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QtTest>

// Lets a context travel through the QVariant-based test table as a column; addColumn and QFETCH
// need the type registered.
Q_DECLARE_METATYPE(MeetingContext)

namespace {

// The bars keep neighbouring values apart, so an empty or misplaced one shows by its position. The
// order matters too: the suggestions test strips the brackets, splits at the bars and compares the
// result with the suggestion rows.
const QString kAllPlaceholders = QStringLiteral(
    "[{{meeting_title}}|{{date}}|{{duration}}|{{attendees}}|{{ai_summary}}|{{key_decisions}}|"
    "{{action_items}}|{{follow_ups}}|{{transcript}}|{{short_transcript}}]");

// A Sunday morning; the date fallback test spells out the weekday and the hour, so changing this
// value means changing that text.
const QDateTime kRecordedAt(QDate(2026, 3, 1), QTime(10, 0));

// No value here is empty or contains a token, so a rendered placeholder always differs from its
// token. The transcript is far below 500 characters, which makes its short and full forms equal.
MeetingContext fullContext() {
    return MeetingContext({.title = QStringLiteral("Sprint Review"),
                           .formattedDate = QStringLiteral("2 May 2026, 09:30"),
                           .formattedDuration = QStringLiteral("30 minutes"),
                           .attendees = QStringLiteral("\u2022 Ana\n\u2022 Ben"),
                           .aiSummary = QStringLiteral("We shipped."),
                           .keyDecisions = QStringLiteral("\u2022 Ship it"),
                           .actionItems = QStringLiteral("\u2022 Ana to write notes"),
                           .followUps = QStringLiteral("\u2022 Ask legal"),
                           .transcript = QStringLiteral("Ana: hello"),
                           .recordedAt = kRecordedAt});
}

// Counts characters as a reader sees them, not UTF-16 units: "e" plus a combining accent is two
// units but counts as 1. The finder starts at position 0 and returns -1 once past the end, so
// empty text gives 0.
int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int n = 0;
    while (finder.toNextBoundary() > 0)
        ++n;
    return n;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class TemplateRenderingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void render_data();
    void render();

    void shortTranscriptKeepsCharactersWhole_data();
    void shortTranscriptKeepsCharactersWhole();
    void dateFallsBackToLongDateAndShortTime();

    void builtInTemplates_data();
    void builtInTemplates();
    void placeholderSuggestionsAreTheRenderedPlaceholders();

    void jsonHasExactlyFiveKeys();
    void jsonRoundTrips();
    void decodeList_data();
    void decodeList();
};

// Runs before the first data slot. That order matters because render_data() already formats a date
// while building its rows, which would otherwise fix the formatter to the machine's locale.
void TemplateRenderingTest::initTestCase() {
    // The date formatter takes the locale once, at first use.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void TemplateRenderingTest::render_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<MeetingContext>("context");
    QTest::addColumn<QString>("expected");

    // Near misses: single braces, spaced single braces, and double braces with spaces inside. The
    // text must come back unchanged even though the context has a date to offer.
    const QString plain = QStringLiteral("# Notes\n\nNothing {here} to { {date} } or {{ date }}.");
    QTest::newRow("no tokens") << plain << fullContext() << plain;

    // With only the recording time set, nine placeholders vanish and the date alone is filled in.
    // The expected date comes from the formatter itself, so this row holds whatever its wording.
    const MeetingContext empty({.recordedAt = kRecordedAt});
    QTest::newRow("all-empty context")
        << kAllPlaceholders << empty
        << QStringLiteral("[|%1||||||||]").arg(MeetingContext::defaultDateFormatter(kRecordedAt));

    QTest::newRow("every placeholder")
        << kAllPlaceholders << fullContext()
        << QStringLiteral("[Sprint Review|2 May 2026, 09:30|30 minutes|\u2022 Ana\n\u2022 Ben|"
                          "We shipped.|\u2022 Ship it|\u2022 Ana to write notes|\u2022 Ask legal|"
                          "Ana: hello|Ana: hello]");

    // 603 characters: the short form must stop after 500 and lose END, while the full form keeps
    // it. The short token appears on both sides of the full one to show that repeats are replaced
    // and that neither token disturbs the other.
    const QString longTranscript = QString(600, QLatin1Char('x')) + QStringLiteral("END");
    QTest::newRow("short and full transcript together")
        << QStringLiteral("S={{short_transcript}}\nF={{transcript}}\nS2={{short_transcript}}")
        << MeetingContext({.transcript = longTranscript, .recordedAt = kRecordedAt})
        << QStringLiteral("S=%1\nF=%2\nS2=%1").arg(QString(500, QLatin1Char('x')), longTranscript);

    // Substitution goes token by token, so a value put in early is scanned for the tokens that
    // follow. The title goes in before the date and the duration, hence "Standup {{date}}
    // {{duration}}" ends as "Standup May 2 5 min".
    QTest::newRow("title containing {{date}}")
        << QStringLiteral("# {{meeting_title}}")
        << MeetingContext({.title = QStringLiteral("Standup {{date}} {{duration}}"),
                           .formattedDate = QStringLiteral("May 2"),
                           .formattedDuration = QStringLiteral("5 min")})
        << QStringLiteral("# Standup May 2 5 min");

    // The other half of the order: by the time the duration goes in, title and date are done, so
    // their tokens inside its value stay as text. Reordering the substitutions would break this
    // row or the one above.
    QTest::newRow("later value is not scanned for earlier tokens")
        << QStringLiteral("{{duration}}")
        << MeetingContext({.title = QStringLiteral("T"),
                           .formattedDate = QStringLiteral("D"),
                           .formattedDuration = QStringLiteral("{{meeting_title}} {{date}}")})
        << QStringLiteral("{{meeting_title}} {{date}}");

    // A token must match exactly: a different case or a space inside the braces makes it unknown,
    // and unknown tokens stay visible in the output instead of turning into nothing.
    QTest::newRow("unknown placeholder left alone")
        << QStringLiteral("{{owner}} {{Meeting_Title}} {{meeting_title}} {{ transcript}}")
        << fullContext()
        << QStringLiteral("{{owner}} {{Meeting_Title}} Sprint Review {{ transcript}}");

    // This template places the follow-ups under both Key Topics and Next Steps, so "Ask legal" has
    // to appear in each. The expected text has no line break at its end.
    QTest::newRow("General Meeting Notes: follow-ups twice")
        << TemplateManager::builtInTemplates().at(0).content << fullContext()
        << QStringLiteral("---\n"
                          "title: \"Sprint Review\"\n"
                          "date: 2 May 2026, 09:30\n"
                          "participants:\n"
                          "\u2022 Ana\n\u2022 Ben\n"
                          "type: meeting\n"
                          "---\n"
                          "\n"
                          "# Sprint Review\n"
                          "\n"
                          "**Date:** 2 May 2026, 09:30\n"
                          "**Duration:** 30 minutes\n"
                          "**Participants:** \u2022 Ana\n\u2022 Ben\n"
                          "\n"
                          "## Summary\n"
                          "\n"
                          "We shipped.\n"
                          "\n"
                          "## Key Topics\n"
                          "\n"
                          "\u2022 Ask legal\n"
                          "\n"
                          "## Decisions\n"
                          "\n"
                          "\u2022 Ship it\n"
                          "\n"
                          "## Action Items\n"
                          "\n"
                          "\u2022 Ana to write notes\n"
                          "\n"
                          "## Next Steps\n"
                          "\n"
                          "\u2022 Ask legal");

    // 499 ASCII letters, a thumbs-up with a skin tone (two code points, four UTF-16 units, one
    // character), then one more letter.
    const QString thumbs = QStringLiteral("\U0001F44D\U0001F3FD");
    // This is 503 UTF-16 units but 500 characters. Cutting at 500 units would keep only the first
    // half of the thumbs-up's surrogate pair.
    const QString cut = QString(499, QLatin1Char('a')) + thumbs;
    QTest::newRow("501 characters cut to 500, multi-byte character kept whole")
        << QStringLiteral("<{{short_transcript}}>")
        << MeetingContext({.transcript = cut + QLatin1Char('b'), .recordedAt = kRecordedAt})
        << QStringLiteral("<%1>").arg(cut);
}

// Compares the whole output rather than searching in it, so stray or missing blank lines fail as
// well.
void TemplateRenderingTest::render() {
    QFETCH(QString, content);
    QFETCH(MeetingContext, context);
    QFETCH(QString, expected);
    MeetingTemplate t;
    t.content = content;
    QCOMPARE(t.render(context), expected);
}

void TemplateRenderingTest::shortTranscriptKeepsCharactersWhole_data() {
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<QString>("expected");

    // Puts whatever follows at position 500, the last character kept.
    const QString a499 = QString(499, QLatin1Char('a'));
    const QString combining = QStringLiteral("e\u0301"); // e + acute accent
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // ZWJ
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA"); // regional indicators
    QTest::newRow("combining accent at 500")
        << a499 + combining + QStringLiteral("z") << a499 + combining;
    // The family is five code points in eight UTF-16 units and still one character, so it fits
    // whole and only the z is dropped.
    QTest::newRow("joined emoji at 500") << a499 + family + QStringLiteral("z") << a499 + family;
    // Four regional indicators in a row must be read as two pairs: the first flag is character 500
    // and stays, the second is character 501 and goes.
    QTest::newRow("flag at 500") << a499 + flag + flag << a499 + flag;
    // The accented letter is a single code point here, and nothing lies beyond the limit, so the
    // text comes back whole.
    QTest::newRow("exactly 500") << a499 + QStringLiteral("\u00e9")
                                 << a499 + QStringLiteral("\u00e9");
    QTest::newRow("shorter") << QStringLiteral("short") << QStringLiteral("short");
    QTest::newRow("empty") << QString() << QString();
}

void TemplateRenderingTest::shortTranscriptKeepsCharactersWhole() {
    QFETCH(QString, transcript);
    QFETCH(QString, expected);
    const MeetingContext context({.transcript = transcript});
    QCOMPARE(context.shortTranscript(), expected);
    // The limit is in characters; the joined emoji row gives 507 UTF-16 units and still counts as
    // 500.
    QVERIFY(graphemeCount(context.shortTranscript()) <= MeetingContext::shortTranscriptLength);
    // Shortening must leave the stored transcript as it was given.
    QCOMPARE(context.transcript(), transcript);
}

void TemplateRenderingTest::dateFallsBackToLongDateAndShortTime() {
    // No date text is given, so it is derived from the recording time. The expected wording relies
    // on the US English locale set in initTestCase().
    const MeetingContext fallback({.recordedAt = kRecordedAt});
    // Newer locale data puts a narrow no-break space before "AM".
    QCOMPARE(QString(fallback.formattedDate()).replace(QChar(0x202f), QLatin1Char(' ')),
             QStringLiteral("Sunday, March 1, 2026 10:00 AM"));

    // Date text that is given wins over the recording time and is not parsed or reformatted.
    const MeetingContext given(
        {.formattedDate = QStringLiteral("yesterday"), .recordedAt = kRecordedAt});
    QCOMPARE(given.formattedDate(), QStringLiteral("yesterday"));
}

void TemplateRenderingTest::builtInTemplates_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isDefault");
    // Pins the length of the text, so an edit to a built-in template usually needs a new number
    // here. It counts bytes, not characters: the em dash in the third template takes three.
    QTest::addColumn<int>("utf8Bytes");
    QTest::addColumn<QString>("typeLine");

    QTest::newRow("1") << 0 << "General Meeting Notes" << true << 349 << "type: meeting";
    QTest::newRow("2") << 1 << "Executive Brief" << false << 247 << "type: executive-brief";
    QTest::newRow("3") << 2 << "Action Items Focus" << false << 283 << "type: action-items";
    QTest::newRow("4") << 3 << "Full Transcript" << false << 363 << "type: transcript";
}

void TemplateRenderingTest::builtInTemplates() {
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(bool, isDefault);
    QFETCH(int, utf8Bytes);
    QFETCH(QString, typeLine);

    const QList<MeetingTemplate>& all = TemplateManager::builtInTemplates();
    // Comes before the lookup by index, since QCOMPARE leaves the test on failure and a shorter
    // list is then never read out of range.
    QCOMPARE(all.size(), 4);
    const MeetingTemplate& t = all.at(index);
    QCOMPARE(t.name, name);
    QCOMPARE(t.isDefault, isDefault);
    QVERIFY(t.isBuiltIn);
    QCOMPARE(t.content.toUtf8().size(), utf8Bytes);
    QVERIFY(t.content.startsWith(
        QStringLiteral("---\ntitle: \"{{meeting_title}}\"\ndate: {{date}}\n")));
    // The type is the last line of the front matter, followed by the closing dashes, a blank line
    // and the heading. The match stops right after the title token because the third template's
    // heading goes on.
    QVERIFY(t.content.contains(QLatin1Char('\n') + typeLine +
                               QStringLiteral("\n---\n\n# {{meeting_title}}")));
    QVERIFY(!t.content.endsWith(QLatin1Char('\n')));
    QVERIFY(!t.content.contains(QLatin1Char('\r')));
    QVERIFY(!t.content.contains(QStringLiteral("{{short_transcript}}")));
    if (index == 2)
        QVERIFY(t.content.contains(QStringLiteral("# {{meeting_title}} \u2014 Action Items\n")));

    // Built once per process: the same ids on every read, all distinct.
    QCOMPARE(TemplateManager::builtInTemplates().at(index).id, t.id);
    // Each row compares its own id with the other three, so the four rows together cover all
    // pairs.
    for (int other = 0; other < all.size(); ++other)
        if (other != index)
            QVERIFY(all.at(other).id != t.id);
}

void TemplateRenderingTest::placeholderSuggestionsAreTheRenderedPlaceholders() {
    const QList<TemplateManager::PlaceholderSuggestion>& rows =
        TemplateManager::placeholderSuggestions();
    QStringList placeholders;
    for (const auto& row : rows)
        placeholders << row.placeholder;
    // Dropping the first and last character removes the brackets, leaving ten tokens. Order counts
    // as well as content, so a new placeholder has to take the same place in both lists.
    QCOMPARE(placeholders,
             kAllPlaceholders.mid(1, kAllPlaceholders.size() - 2).split(QLatin1Char('|')));
    QCOMPARE(rows.at(0).description, QStringLiteral("Meeting title (detected or manual)"));
    QCOMPARE(rows.at(4).description, QStringLiteral("AI-generated 3-5 sentence summary"));
    QCOMPARE(rows.at(9).description, QStringLiteral("First 500 words of transcript"));

    // Every suggestion is one that rendering replaces.
    MeetingTemplate t;
    // A token that rendering doesn't know would come back unchanged and fail here, with its name
    // as the message.
    for (const auto& row : rows) {
        t.content = row.placeholder;
        QVERIFY2(t.render(fullContext()) != row.placeholder, qPrintable(row.placeholder));
    }
}

void TemplateRenderingTest::jsonHasExactlyFiveKeys() {
    // The line breaks, quotes and accents exercise escaping. Neither text contains a colon or
    // comma followed by a space, so finding one in the bytes can only mean spaced-out JSON.
    MeetingTemplate t{QUuid::createUuid(), QStringLiteral("Caf\u00e9 \"notes\"\n"),
                      QStringLiteral("# {{meeting_title}}\n\u2014"), false, false};
    const QByteArray bytes = t.encoded();
    QVERIFY2(!bytes.contains('\n') && !bytes.contains(": ") && !bytes.contains(", "),
             bytes.constData()); // compact
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    QStringList keys = o.keys();
    keys.sort();
    // Comparing the full sorted list catches an extra key as well as a missing one.
    QCOMPARE(keys, (QStringList{"content", "id", "isBuiltIn", "isDefault", "name"}));
    const QString id = o.value(QStringLiteral("id")).toString();
    // Upper-case digits without braces. QUuid's own toString() writes lower case, in braces by
    // default, so the encoder has to convert.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                               "[0-9A-F]{12}$"))
                 .match(id)
                 .hasMatch(),
             qPrintable(id));
    QVERIFY(o.value(QStringLiteral("isDefault")).isBool());
    QVERIFY(o.value(QStringLiteral("isBuiltIn")).isBool());
}

void TemplateRenderingTest::jsonRoundTrips() {
    // One record has text outside ASCII, including an emoji that needs a surrogate pair; the other
    // has blank texts and both flags set, so a flag lost on the way shows up.
    const QList<MeetingTemplate> list = {
        {QUuid::createUuid(), QStringLiteral("One"), QStringLiteral("a\u2014b \U0001F44D"), false,
         false},
        {QUuid::createUuid(), QString(), QString(), true, true},
    };
    const std::optional<QList<MeetingTemplate>> back =
        MeetingTemplate::decodeList(MeetingTemplate::encodeList(list));
    QVERIFY(back);
    QCOMPARE(*back, list);
    // Takes the other route, a single record encoded and read back without the list around it.
    QCOMPARE(MeetingTemplate::fromJson(QJsonDocument::fromJson(list[0].encoded()).object()),
             std::optional<MeetingTemplate>(list[0]));
}

void TemplateRenderingTest::decodeList_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("expectedCount"); // -1: rejected

    // One valid id and one valid set of fields, from which most rows below are built with a single
    // thing wrong, so a rejection points to its cause.
    const QByteArray id = "\"id\":\"6F1D5B0E-2C3A-4B5D-9E8F-0123456789AB\"";
    const QByteArray rest = "\"name\":\"N\",\"content\":\"C\",\"isDefault\":false";
    auto obj = [&](const QByteArray& body) { return "{" + body + "}"; };
    const QByteArray good = obj(id + "," + rest + ",\"isBuiltIn\":false");

    QTest::newRow("empty list") << QByteArray("[]") << 0;
    // Both objects carry the same id; decoding keeps duplicates rather than merging or refusing
    // them.
    QTest::newRow("two objects") << "[" + good + "," + good + "]" << 2;
    QTest::newRow("other keys ignored, any order")
        << "[{\"extra\":[1,2],\"isBuiltIn\":true,\"content\":\"C\",\"isDefault\":false,"
           "\"name\":\"N\"," +
               id + "}]"
        << 1;
    // Reading accepts either case, although the encoder writes upper case only.
    QTest::newRow("lower-case id")
        << "[" + obj(id.toLower() + "," + rest + ",\"isBuiltIn\":false") + "]" << 1;
    // QUuid also yields the nil id for text it can't parse, so a nil result alone can't be the
    // sign of a bad id: this row must pass while "not-a-uuid" fails.
    QTest::newRow("nil uuid") << "[" +
                                     obj("\"id\":\"00000000-0000-0000-0000-000000000000\"," + rest +
                                         ",\"isBuiltIn\":false") +
                                     "]"
                              << 1;
    // One bad object rejects the whole list; the good one before it is not returned on its own.
    QTest::newRow("one object lacks isBuiltIn")
        << "[" + good + "," + obj(id + "," + rest) + "]" << -1;
    QTest::newRow("missing id") << "[" + obj(rest + ",\"isBuiltIn\":false") + "]" << -1;
    QTest::newRow("bool as text") << "[" + obj(id + "," + rest + ",\"isBuiltIn\":\"false\"") + "]"
                                  << -1;
    // No conversion between JSON types: 0 does not stand for false, just as the text "false"
    // doesn't.
    QTest::newRow("bool as number") << "[" + obj(id + "," + rest + ",\"isBuiltIn\":0") + "]" << -1;
    QTest::newRow("name null") << "[" +
                                      obj(id + ",\"name\":null,\"content\":\"C\",\"isDefault\":"
                                               "false,\"isBuiltIn\":false") +
                                      "]"
                               << -1;
    QTest::newRow("id not a uuid")
        << "[" + obj("\"id\":\"not-a-uuid\"," + rest + ",\"isBuiltIn\":false") + "]" << -1;
    // QUuid would parse this form, so the decoder has to refuse the braces itself.
    QTest::newRow("id in braces") << "[" +
                                         obj("\"id\":\"{6F1D5B0E-2C3A-4B5D-9E8F-0123456789AB}\"," +
                                             rest + ",\"isBuiltIn\":false") +
                                         "]"
                                  << -1;
    QTest::newRow("one object, not a list") << good << -1;
    QTest::newRow("malformed") << QByteArray("[{\"id\":") << -1;
    QTest::newRow("not an object in list") << QByteArray("[1]") << -1;
}

// Checks acceptance and count only; that the field values survive is covered by jsonRoundTrips().
void TemplateRenderingTest::decodeList() {
    QFETCH(QByteArray, json);
    QFETCH(int, expectedCount);
    const std::optional<QList<MeetingTemplate>> decoded = MeetingTemplate::decodeList(json);
    // Rejection is an empty optional, which differs from the valid empty list with its count of 0.
    // The return keeps the code below from reading a missing list.
    if (expectedCount < 0) {
        QVERIFY(!decoded);
        return;
    }
    QVERIFY(decoded);
    QCOMPARE(decoded->size(), expectedCount);
}

// Starts a QCoreApplication without a GUI, so the test needs no display.
QTEST_GUILESS_MAIN(TemplateRenderingTest)
#include "tst_template_rendering.moc"
