#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What a record asks a language model to fill in: its type and its properties in declared
// order, each with a name, an optional description, a value type and its guides (constraints).
// A plain value; any thread.
class GenerationSchema {
public:
    enum class ValueType { string, stringList };

    struct Property {
        QString name;
        std::optional<QString> description;
        ValueType type = ValueType::string;
        QStringList guides;

        friend bool operator==(const Property&, const Property&) = default;
    };

    GenerationSchema(QString typeName, std::optional<QString> description,
                     std::vector<Property> properties);

    const QString& typeName() const { return m_typeName; }
    const std::optional<QString>& description() const { return m_description; }
    const std::vector<Property>& properties() const { return m_properties; }

    // "String" or "[String]".
    static QString valueTypeName(ValueType type);

private:
    QString m_typeName;
    std::optional<QString> m_description;
    std::vector<Property> m_properties;
};
