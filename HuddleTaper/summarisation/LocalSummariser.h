#pragma once

#include "platform/Result.h"
#include "summarisation/GeneratedContent.h"
#include "summarisation/GenerationID.h"
#include "summarisation/GenerationSchema.h"

#include <QString>
#include <QStringList>

#include <optional>

// The records an on-device model would fill in. Nothing generates or reads them yet; they are
// here so the data model is whole. Plain values; any thread.
class LocalSummariser {
public:
    LocalSummariser() = delete;

    // Why content could not become a record.
    enum class ContentError { missingProperty = 1, typeMismatch = 2 };
    static constexpr const char* kErrorDomain = "LocalSummariser";

    struct MeetingSummary {
        QString overview;
        QStringList decisions;
        QStringList actionItems;
        QStringList nextSteps;
        QStringList topics;

        // The streaming form: each property absent until the model has produced it.
        struct PartiallyGenerated {
            GenerationID id;
            std::optional<QString> overview;
            std::optional<QStringList> decisions;
            std::optional<QStringList> actionItems;
            std::optional<QStringList> nextSteps;
            std::optional<QStringList> topics;

            // Present properties must have the right type. id is the content's generation
            // identifier (a fresh one when the content carries none).
            static Result<PartiallyGenerated> fromContent(const GeneratedContent& content);
        };

        static const GenerationSchema& generationSchema();
        // Every property in declared order; no generation identifier.
        GeneratedContent generatedContent() const;
        // Fails on a missing property or one of the wrong type.
        static Result<MeetingSummary> fromContent(const GeneratedContent& content);
        GeneratedContent instructionsRepresentation() const { return generatedContent(); }
        GeneratedContent promptRepresentation() const { return generatedContent(); }

        friend bool operator==(const MeetingSummary&, const MeetingSummary&) = default;
    };

    struct CheckResponse {
        QString status;

        struct PartiallyGenerated {
            GenerationID id;
            std::optional<QString> status;

            static Result<PartiallyGenerated> fromContent(const GeneratedContent& content);
        };

        static const GenerationSchema& generationSchema();
        GeneratedContent generatedContent() const;
        static Result<CheckResponse> fromContent(const GeneratedContent& content);
        GeneratedContent instructionsRepresentation() const { return generatedContent(); }
        GeneratedContent promptRepresentation() const { return generatedContent(); }

        friend bool operator==(const CheckResponse&, const CheckResponse&) = default;
    };
};
