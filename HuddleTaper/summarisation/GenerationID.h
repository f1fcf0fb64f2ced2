#pragma once

#include <QString>
#include <QUuid>

// Identifies one generation, so the partial records streamed from it can be told apart.
// A plain value; any thread.
class GenerationID {
public:
    // A fresh, unique identifier.
    GenerationID() : m_uuid(QUuid::createUuid()) {}
    explicit GenerationID(const QUuid& uuid) : m_uuid(uuid) {}

    QUuid uuid() const { return m_uuid; }
    QString toString() const { return m_uuid.toString(QUuid::WithoutBraces); }

    friend bool operator==(const GenerationID& a, const GenerationID& b) = default;

private:
    QUuid m_uuid;
};
