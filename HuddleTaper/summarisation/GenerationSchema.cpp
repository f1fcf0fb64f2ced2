/*
 * Takes over the parts of a schema as given, without checking them, and spells each value type as
 * text, for instance in type mismatch messages.
 */
#include "GenerationSchema.h"

GenerationSchema::GenerationSchema(QString typeName, std::optional<QString> description,
                                   std::vector<Property> properties)
    : m_typeName(std::move(typeName)), m_description(std::move(description)),
      m_properties(std::move(properties)) {}

QString GenerationSchema::valueTypeName(ValueType type) {
    switch (type) {
    case ValueType::string:
        return QStringLiteral("String");
    case ValueType::stringList:
        return QStringLiteral("[String]");
    }
    return {};
}
