/*
 * Converts two records to and from GeneratedContent and describes each with a schema. Reading goes
 * through a PropertyReader, which copies one property after another into optionals and remembers
 * the first failure, so the callers check for an error once, after the last read. Full records
 * read with required set and then unwrap the optionals; partial records read without it and keep
 * them. Schema, writer and readers share the same name constants, so what generatedContent writes,
 * fromContent can read back.
 */
#include "LocalSummariser.h"

namespace {

using ValueType = GenerationSchema::ValueType;
using ContentError = LocalSummariser::ContentError;

// The enumerator's number becomes the error's code: 1 for a missing property, 2 for a wrong type.
Error contentError(ContentError code, const QString& message) {
    return Error{LocalSummariser::kErrorDomain, static_cast<std::int64_t>(code),
                 message.toStdString()};
}

// Reads named properties of a structure, keeping the first failure. With required set, a
// missing property is a failure; otherwise it stays absent.
class PropertyReader {
public:
    PropertyReader(const GeneratedContent& content, bool required)
        : m_content(content), m_required(required) {
        // Recorded before any read, so a non-structure is reported as a type mismatch and not as
        // its first property missing.
        if (content.kind() != GeneratedContent::Kind::structure)
            m_error = contentError(ContentError::typeMismatch,
                                   QStringLiteral("The content is not a structure."));
    }

    void text(const QString& name, std::optional<QString>& out) {
        if (const GeneratedContent* value = find(name)) {
            // A property that is present but null yields no string, so it counts as a mismatch
            // even when required is false.
            out = value->stringValue();
            if (!out)
                mismatch(name, ValueType::string);
        }
    }

    void texts(const QString& name, std::optional<QStringList>& out) {
        if (const GeneratedContent* value = find(name)) {
            // The array must hold texts throughout: "a", 1 fails as not of type [String], while an
            // empty array passes as an empty list.
            out = value->stringsValue();
            if (!out)
                mismatch(name, ValueType::stringList);
        }
    }

    const std::optional<Error>& error() const { return m_error; }

private:
    const GeneratedContent* find(const QString& name) {
        // After a failure the remaining reads do nothing, which keeps the first error and leaves
        // their outputs untouched.
        if (m_error)
            return nullptr;
        const GeneratedContent* value = m_content.property(name);
        // Without required, the null goes back with no error set, and the caller's optional stays
        // absent.
        if (!value && m_required)
            m_error = contentError(ContentError::missingProperty,
                                   QStringLiteral("The property “%1” is missing.").arg(name));
        return value;
    }

    void mismatch(const QString& name, ValueType expected) {
        // Passing both arguments in one arg call fills the markers in a single pass, so a name
        // that itself contains %2 is not substituted again.
        m_error = contentError(ContentError::typeMismatch,
                               QStringLiteral("The property “%1” is not of type %2.")
                                   .arg(name, GenerationSchema::valueTypeName(expected)));
    }

    // Held by reference: the content must outlive the reader.
    const GeneratedContent& m_content;
    bool m_required;
    std::optional<Error> m_error;
};

const QString kOverview = QStringLiteral("overview");
const QString kDecisions = QStringLiteral("decisions");
const QString kActionItems = QStringLiteral("actionItems");
const QString kNextSteps = QStringLiteral("nextSteps");
const QString kTopics = QStringLiteral("topics");
const QString kStatus = QStringLiteral("status");

} // namespace

const GenerationSchema& LocalSummariser::MeetingSummary::generationSchema() {
    // Built on the first call and shared afterwards; C++ makes this initialization happen once
    // even with several threads. Each entry gives name, description, type and guides in the order
    // of Property's members.
    static const GenerationSchema schema(
        QStringLiteral("MeetingSummary"), std::nullopt,
        {
            {kOverview,
             QStringLiteral("2-3 sentence overview of what was discussed"),
             ValueType::string,
             {}},
            {kDecisions,
             QStringLiteral("Key decisions made during the meeting"),
             ValueType::stringList,
             {}},
            {kActionItems,
             QStringLiteral("Action items with owner names where mentioned"),
             ValueType::stringList,
             {}},
            {kNextSteps, QStringLiteral("Next steps agreed upon"), ValueType::stringList, {}},
            {kTopics, QStringLiteral("Main topics discussed"), ValueType::stringList, {}},
        });
    return schema;
}

GeneratedContent LocalSummariser::MeetingSummary::generatedContent() const {
    // The order here becomes the property order in the JSON and matches the schema's; keep the two
    // in step.
    return GeneratedContent::structure({
        {kOverview, overview},
        {kDecisions, GeneratedContent::strings(decisions)},
        {kActionItems, GeneratedContent::strings(actionItems)},
        {kNextSteps, GeneratedContent::strings(nextSteps)},
        {kTopics, GeneratedContent::strings(topics)},
    });
}

Result<LocalSummariser::MeetingSummary>
LocalSummariser::MeetingSummary::fromContent(const GeneratedContent& content) {
    PartiallyGenerated partial;
    // The optionals of the partial form serve as scratch space; its id is not used.
    PropertyReader reader(content, true);
    reader.text(kOverview, partial.overview);
    reader.texts(kDecisions, partial.decisions);
    reader.texts(kActionItems, partial.actionItems);
    reader.texts(kNextSteps, partial.nextSteps);
    reader.texts(kTopics, partial.topics);
    if (reader.error())
        return *reader.error();
    // With required set and no error, each optional has been filled, so the dereferences hold. The
    // values are matched by position, and four neighbours share the type QStringList, so a swapped
    // pair would compile unnoticed.
    return MeetingSummary{*partial.overview, *partial.decisions, *partial.actionItems,
                          *partial.nextSteps, *partial.topics};
}

Result<LocalSummariser::MeetingSummary::PartiallyGenerated>
LocalSummariser::MeetingSummary::PartiallyGenerated::fromContent(const GeneratedContent& content) {
    PartiallyGenerated partial;
    PropertyReader reader(content, false);
    reader.text(kOverview, partial.overview);
    reader.texts(kDecisions, partial.decisions);
    reader.texts(kActionItems, partial.actionItems);
    reader.texts(kNextSteps, partial.nextSteps);
    reader.texts(kTopics, partial.topics);
    if (reader.error())
        return *reader.error();
    // partial already has a fresh id from its default constructor. Partials from one generation
    // therefore match only if their content carries the id; two reads of content without one give
    // different ids.
    if (content.id())
        partial.id = *content.id();
    return partial;
}

const GenerationSchema& LocalSummariser::CheckResponse::generationSchema() {
    static const GenerationSchema schema(QStringLiteral("CheckResponse"), std::nullopt,
                                         {{kStatus, std::nullopt, ValueType::string, {}}});
    return schema;
}

GeneratedContent LocalSummariser::CheckResponse::generatedContent() const {
    return GeneratedContent::structure({{kStatus, status}});
}

// Follows the same steps as MeetingSummary::fromContent; with a single property, a plain optional
// is enough to read into.
Result<LocalSummariser::CheckResponse>
LocalSummariser::CheckResponse::fromContent(const GeneratedContent& content) {
    std::optional<QString> status;
    PropertyReader reader(content, true);
    reader.text(kStatus, status);
    if (reader.error())
        return *reader.error();
    return CheckResponse{*status};
}

Result<LocalSummariser::CheckResponse::PartiallyGenerated>
LocalSummariser::CheckResponse::PartiallyGenerated::fromContent(const GeneratedContent& content) {
    PartiallyGenerated partial;
    PropertyReader reader(content, false);
    reader.text(kStatus, partial.status);
    if (reader.error())
        return *reader.error();
    if (content.id())
        partial.id = *content.id();
    // An absent status still gives a successful result, since the reader was not told to require
    // it.
    return partial;
}
