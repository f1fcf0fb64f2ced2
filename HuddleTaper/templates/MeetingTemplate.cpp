/*
 * Fills a template's placeholders from a meeting's texts and moves templates to and from JSON.
 * Writing and reading share one set of key names, so what toJson produces is accepted by fromJson.
 * Lists are all or nothing: decodeList gives up at the first element that fromJson refuses, so a
 * caller gets the whole list or nullopt, never part of one.
 */
#include "MeetingTemplate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace {
// These names are the stored format. As fromJson demands all five, renaming one would make lists
// saved earlier unreadable.
const QString kId = QStringLiteral("id");
const QString kName = QStringLiteral("name");
const QString kContent = QStringLiteral("content");
const QString kIsDefault = QStringLiteral("isDefault");
const QString kIsBuiltIn = QStringLiteral("isBuiltIn");
} // namespace

QString MeetingTemplate::render(const MeetingContext& with) const {
    // The order matters: a value inserted early is scanned by the later steps, never the
    // reverse, and "{{transcript}}" is not a substring of "{{short_transcript}}".
    const std::pair<QLatin1String, const QString*> steps[] = {
        {QLatin1String("{{meeting_title}}"), &with.title()},
        {QLatin1String("{{date}}"), &with.formattedDate()},
        {QLatin1String("{{duration}}"), &with.formattedDuration()},
        {QLatin1String("{{attendees}}"), &with.attendees()},
        {QLatin1String("{{ai_summary}}"), &with.aiSummary()},
        {QLatin1String("{{key_decisions}}"), &with.keyDecisions()},
        {QLatin1String("{{action_items}}"), &with.actionItems()},
        {QLatin1String("{{follow_ups}}"), &with.followUps()},
        {QLatin1String("{{transcript}}"), &with.transcript()},
        {QLatin1String("{{short_transcript}}"), &with.shortTranscript()},
    };
    QString text = content;
    // A title of "{{date}}" is turned into the meeting's date by the second step, while a
    // transcript containing "{{date}}" keeps it, because that step has already run.
    for (const auto& [placeholder, value] : steps)
        text.replace(placeholder, *value, Qt::CaseSensitive);
    return text;
}

QJsonObject MeetingTemplate::toJson() const {
    return QJsonObject{{kId, uuidString(id)},
                       {kName, name},
                       {kContent, content},
                       {kIsDefault, isDefault},
                       {kIsBuiltIn, isBuiltIn}};
}

std::optional<MeetingTemplate> MeetingTemplate::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value(kId);
    const QJsonValue name = o.value(kName);
    const QJsonValue content = o.value(kContent);
    const QJsonValue isDefault = o.value(kIsDefault);
    const QJsonValue isBuiltIn = o.value(kIsBuiltIn);
    // A missing key reads as an undefined value, which fails its type test, so absent and wrongly
    // typed fields are refused alike.
    if (!id.isString() || !name.isString() || !content.isString() || !isDefault.isBool() ||
        !isBuiltIn.isBool())
        return std::nullopt;
    const std::optional<QUuid> uuid = parseUuid(id.toString());
    if (!uuid)
        return std::nullopt;
    return MeetingTemplate{*uuid, name.toString(), content.toString(), isDefault.toBool(),
                           isBuiltIn.toBool()};
}

QByteArray MeetingTemplate::encoded() const {
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

QByteArray MeetingTemplate::encodeList(const QList<MeetingTemplate>& templates) {
    QJsonArray array;
    for (const MeetingTemplate& t : templates)
        array.append(t.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<MeetingTemplate>> MeetingTemplate::decodeList(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    // A lone object, such as encoded() produces, is refused here too. An empty array is valid and
    // gives an empty list, not nullopt.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QList<MeetingTemplate> result;
    const QJsonArray array = doc.array();
    result.reserve(array.size());
    for (const QJsonValue& v : array) {
        std::optional<MeetingTemplate> t = fromJson(v);
        if (!t)
            return std::nullopt;
        result.append(std::move(*t));
    }
    return result;
}

QString MeetingTemplate::uuidString(const QUuid& id) {
    // QUuid writes lower-case digits, hence the conversion.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> MeetingTemplate::parseUuid(const QString& text) {
    // QUuid::fromString also takes braces and reads the all-zero text as "invalid"; the
    // stored form is exactly 8-4-4-4-12 hex digits.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool hyphenSlot = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex =
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        // Index 8 passes only with a hyphen and index 7 only with a hex digit, so 36 characters
        // with a misplaced hyphen still fail.
        if (hyphenSlot ? c != u'-' : !hex)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}
