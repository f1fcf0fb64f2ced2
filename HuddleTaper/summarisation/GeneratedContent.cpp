/*
 * Builds, reads and prints a tree of tagged values. The constructors and factories set m_kind and
 * fill only the members that kind uses, and the readers check m_kind before handing out anything.
 * Arrays and structures share m_elements; for a structure, m_names runs parallel to it, so index i
 * in one belongs to index i in the other. Printing and comparing recurse through the elements.
 */
#include "GeneratedContent.h"

#include <QJsonArray>
#include <QJsonDocument>

GeneratedContent::GeneratedContent(bool value) : m_kind(Kind::boolean), m_bool(value) {}

GeneratedContent::GeneratedContent(double value) : m_kind(Kind::number), m_number(value) {}

GeneratedContent::GeneratedContent(const QString& value) : m_kind(Kind::string), m_string(value) {}

GeneratedContent GeneratedContent::array(std::vector<GeneratedContent> elements) {
    GeneratedContent content;
    content.m_kind = Kind::array;
    content.m_elements = std::move(elements);
    return content;
}

GeneratedContent GeneratedContent::strings(const QStringList& values) {
    std::vector<GeneratedContent> elements;
    elements.reserve(values.size());
    for (const QString& value : values)
        elements.emplace_back(value);
    return array(std::move(elements));
}

GeneratedContent GeneratedContent::structure(std::vector<Property> properties,
                                             std::optional<GenerationID> id) {
    GeneratedContent content;
    content.m_kind = Kind::structure;
    content.m_id = id;
    for (Property& property : properties) {
        // Skipping the name and the value together keeps the two lists the same length. Given a=1,
        // b=2, a=3, the names become a, b and the elements 1, 2.
        if (content.m_names.contains(property.first))
            continue;
        content.m_names.append(property.first);
        content.m_elements.push_back(std::move(property.second));
    }
    return content;
}

GeneratedContent GeneratedContent::structure(std::initializer_list<Property> properties,
                                             std::optional<GenerationID> id) {
    // Naming the vector type selects the other overload. The elements are copied, since an
    // initializer list gives only const access.
    return structure(std::vector<Property>(properties), id);
}

std::optional<bool> GeneratedContent::boolValue() const {
    return m_kind == Kind::boolean ? std::optional(m_bool) : std::nullopt;
}

std::optional<double> GeneratedContent::numberValue() const {
    return m_kind == Kind::number ? std::optional(m_number) : std::nullopt;
}

std::optional<QString> GeneratedContent::stringValue() const {
    return m_kind == Kind::string ? std::optional(m_string) : std::nullopt;
}

std::optional<QStringList> GeneratedContent::stringsValue() const {
    if (m_kind != Kind::array)
        return std::nullopt;
    QStringList values;
    values.reserve(qsizetype(m_elements.size()));
    for (const GeneratedContent& element : m_elements) {
        // One element of another kind rejects the whole array, while an empty array gives an empty
        // list, not an absent one.
        if (element.m_kind != Kind::string)
            return std::nullopt;
        values.append(element.m_string);
    }
    return values;
}

const GeneratedContent* GeneratedContent::property(const QString& name) const {
    if (m_kind != Kind::structure)
        return nullptr;
    const qsizetype index = m_names.indexOf(name);
    // The pointer refers into m_elements, so it is valid only while this content lives and is not
    // assigned to.
    return index < 0 ? nullptr : &m_elements[size_t(index)];
}

namespace {
// A one-element array is the shortest way to borrow Qt's JSON escaping of one scalar.
QString jsonScalar(const QJsonValue& value) {
    // The text a"b is written as ["a\"b"]; dropping the first and last byte leaves "a\"b", quotes
    // included.
    const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}
} // namespace

QString GeneratedContent::jsonString() const {
    switch (m_kind) {
    case Kind::null:
        return QStringLiteral("null");
    case Kind::boolean:
        return m_bool ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::number:
        return jsonScalar(m_number);
    case Kind::string:
        return jsonScalar(m_string);
    case Kind::array: {
        QStringList parts;
        for (const GeneratedContent& element : m_elements)
            parts.append(element.jsonString());
        return u'[' + parts.join(u',') + u']';
    }
    case Kind::structure: {
        QStringList parts;
        // Names go through jsonScalar too, because a quote or backslash in a name needs escaping
        // just as in a value.
        for (qsizetype i = 0; i < m_names.size(); ++i)
            parts.append(jsonScalar(m_names[i]) + u':' + m_elements[size_t(i)].jsonString());
        return u'{' + parts.join(u',') + u'}';
    }
    }
    return {};
}

bool operator==(const GeneratedContent& a, const GeneratedContent& b) {
    // Members a kind does not use keep their defaults, so comparing them all is harmless. Names
    // are compared in order: a structure a, b differs from b, a even with equal values.
    return a.m_kind == b.m_kind && a.m_bool == b.m_bool && a.m_number == b.m_number &&
           a.m_string == b.m_string && a.m_elements == b.m_elements && a.m_names == b.m_names;
}
