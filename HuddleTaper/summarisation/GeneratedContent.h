#pragma once

#include "summarisation/GenerationID.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

// Structured content as a language model fills it in: null, a truth value, a number, a text, an
// array, or a structure whose named properties keep their order. A structure may carry the
// identifier of the generation it came from. A plain value; any thread.
class GeneratedContent {
public:
    enum class Kind { null, boolean, number, string, array, structure };
    using Property = std::pair<QString, GeneratedContent>;

    GeneratedContent() = default; // null
    GeneratedContent(bool value);
    GeneratedContent(double value);
    GeneratedContent(const QString& value);
    GeneratedContent(const char* value) : GeneratedContent(QString::fromUtf8(value)) {}

    static GeneratedContent array(std::vector<GeneratedContent> elements);
    static GeneratedContent strings(const QStringList& values);
    // Properties in the given order; a repeated name keeps its first value.
    static GeneratedContent structure(std::vector<Property> properties,
                                      std::optional<GenerationID> id = std::nullopt);
    static GeneratedContent structure(std::initializer_list<Property> properties,
                                      std::optional<GenerationID> id = std::nullopt);

    Kind kind() const { return m_kind; }
    std::optional<bool> boolValue() const;
    std::optional<double> numberValue() const;
    std::optional<QString> stringValue() const;
    // Every element must be a text; otherwise absent.
    std::optional<QStringList> stringsValue() const;

    // Array elements, or structure values in property order.
    const std::vector<GeneratedContent>& elements() const { return m_elements; }
    // Structure property names in order; empty for other kinds.
    const QStringList& propertyNames() const { return m_names; }
    // The named property of a structure, or null when there is none.
    const GeneratedContent* property(const QString& name) const;

    const std::optional<GenerationID>& id() const { return m_id; }

    // Compact JSON, structure properties in their order (unlike QJsonObject, which sorts them).
    QString jsonString() const;

    // Compares values, not generation identifiers.
    friend bool operator==(const GeneratedContent& a, const GeneratedContent& b);

private:
    Kind m_kind = Kind::null;
    bool m_bool = false;
    double m_number = 0;
    QString m_string;
    std::vector<GeneratedContent> m_elements;
    QStringList m_names;
    std::optional<GenerationID> m_id;
};
