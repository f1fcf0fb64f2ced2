#pragma once

#include "MeetingContext.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

// A named Markdown text with "{{placeholder}}" tokens. A value, equal when all five fields are.
// Any thread.
struct MeetingTemplate {
    QUuid id = QUuid::createUuid();
    QString name;
    QString content;
    bool isDefault = false;
    bool isBuiltIn = false;

    friend bool operator==(const MeetingTemplate&, const MeetingTemplate&) = default;

    // The content with the ten known placeholders replaced, one after the other, each over the
    // text the step before produced. Other "{{...}}" texts are left alone.
    QString render(const MeetingContext& with) const;

    // The JSON form: exactly id (upper-case hyphenated UUID), name, content, isDefault,
    // isBuiltIn. Reading needs all five with the right types and ignores other keys.
    QJsonObject toJson() const;
    static std::optional<MeetingTemplate> fromJson(const QJsonValue& value);

    // Compact UTF-8 JSON: one object (the export file) or an array (the stored list).
    QByteArray encoded() const;
    static QByteArray encodeList(const QList<MeetingTemplate>& templates);
    // nullopt when the data is not a JSON array or any element is not a valid template.
    static std::optional<QList<MeetingTemplate>> decodeList(const QByteArray& data);

    // The canonical 36-character upper-case form, and its strict inverse (either case accepted,
    // no braces).
    static QString uuidString(const QUuid& id);
    static std::optional<QUuid> parseUuid(const QString& text);
};

Q_DECLARE_METATYPE(MeetingTemplate)
