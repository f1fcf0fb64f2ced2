/*
 * Checks two separate things: how SummarisationManager keeps its preferences and reports whether a
 * local model is available, and how the summary records turn into generated content and back. The
 * manager tests work on m_defaults, which init() renews before each test and data row, so a choice
 * made in one does not reach the next. The content tests mostly start from sampleSummary() and
 * drop or replace one property. The full form of a record needs its properties present, the
 * partial form accepts an absent one, and both reject a value of the wrong type.
 */
#include "platform/system/DesktopLanguageModelProbe.h"
#include "platform/system/SettingsUserDefaults.h"
#include "summarisation/LocalSummariser.h"
#include "summarisation/SummarisationManager.h"
#include "support/FakeLanguageModelProbe.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Lets a QVariant hold the content, which the data table of mistypedContentFailsBothForms needs.
Q_DECLARE_METATYPE(GeneratedContent)

namespace {

using Summary = LocalSummariser::MeetingSummary;

// The values go in by position: overview, decisions, actionItems, nextSteps, topics. nextSteps is
// left empty on purpose of the checks below, which tell an empty list from an absent one.
Summary sampleSummary() {
    return Summary{QStringLiteral("We planned the launch."),
                   {QStringLiteral("Ship on Friday")},
                   {QStringLiteral("Ana: write notes"), QStringLiteral("Bo: book room")},
                   {},
                   {QStringLiteral("launch"), QStringLiteral("budget")}};
}

// Names and elements run in parallel, so element i belongs to name i and both are read with one
// index. A name that does not occur drops nothing. The identifier of the input is not carried
// over: the copy gets the one passed in, or none.
GeneratedContent withoutProperty(const GeneratedContent& content, const QString& dropped,
                                 std::optional<GenerationID> id = std::nullopt) {
    std::vector<GeneratedContent::Property> kept;
    for (qsizetype i = 0; i < content.propertyNames().size(); ++i)
        if (content.propertyNames()[i] != dropped)
            kept.emplace_back(content.propertyNames()[i], content.elements()[size_t(i)]);
    return GeneratedContent::structure(std::move(kept), id);
}

// Rebuilds the structure with the properties in their old order and only the named value
// exchanged. An unknown name leaves the values as they were, and the result has no identifier.
GeneratedContent replacing(const GeneratedContent& content, const QString& name,
                           const GeneratedContent& value) {
    std::vector<GeneratedContent::Property> props;
    for (qsizetype i = 0; i < content.propertyNames().size(); ++i) {
        const QString& n = content.propertyNames()[i];
        props.emplace_back(n, n == name ? value : content.elements()[size_t(i)]);
    }
    return GeneratedContent::structure(std::move(props));
}

} // namespace

class TestSummarisation : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        // The counter rises before it is used, giving prefs-1.conf, prefs-2.conf and so on. Each
        // run therefore starts on a file that no earlier run has written.
        m_defaults = std::make_shared<SettingsUserDefaults>(
            m_dir.filePath(QStringLiteral("prefs-%1.conf").arg(++m_run)));
    }

    void freshPreferencesReadTrueAndAreNotWrittenBack() {
        SummarisationManager manager(m_defaults, std::make_shared<DesktopLanguageModelProbe>());
        QCOMPARE(manager.useLocal(), true);
        QCOMPARE(manager.cloudFallback(), true);
        // A check of the model must not store the defaults either, so the keys are looked for only
        // after it.
        manager.checkLocalAvailability();
        QVERIFY(!m_defaults->contains(SummarisationManager::kUseLocalKey));
        QVERIFY(!m_defaults->contains(SummarisationManager::kCloudFallbackKey));

        QSignalSpy changed(&manager, &SummarisationManager::useLocalChanged);
        manager.setUseLocal(false);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_defaults->boolValue(SummarisationManager::kUseLocalKey), false);
        // Changing one preference writes that key alone; the other still reads true without being
        // stored.
        QVERIFY(!m_defaults->contains(SummarisationManager::kCloudFallbackKey));

        // A later instance (the next launch) reads what the user chose.
        SummarisationManager next(m_defaults, nullptr);
        // This instance has no probe, as only the stored preferences matter here.
        QCOMPARE(next.useLocal(), false);
        QCOMPARE(next.cloudFallback(), true);
    }

    void availability_data() {
        QTest::addColumn<bool>("frameworkPresent");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("available");
        QTest::newRow("linux desktop")
            << false << QStringLiteral("Not available on Linux yet") << false;
        QTest::newRow("framework present") << true << QStringLiteral("available") << true;
    }

    void availability() {
        QFETCH(bool, frameworkPresent);
        QFETCH(QString, status);
        QFETCH(bool, available);
        // Created in both rows, though handed to the manager in only one. In the Linux row its
        // session count must therefore stay 0.
        auto present = std::make_shared<FakeLanguageModelProbe>(true);
        std::shared_ptr<LanguageModelProbe> probe =
            frameworkPresent ? std::shared_ptr<LanguageModelProbe>(present)
                             : std::make_shared<DesktopLanguageModelProbe>();

        SummarisationManager manager(m_defaults, probe);
        // Status and flag are already right before any explicit check, so construction makes one
        // itself. With the two from the loop, that gives the 3 sessions expected at the end.
        QCOMPARE(manager.localAvailabilityStatus(), status);
        QCOMPARE(manager.localAvailable(), available);

        // The spies are attached after construction, so they count the loop's signals only.
        QSignalSpy statusSpy(&manager, &SummarisationManager::localAvailabilityStatusChanged);
        QSignalSpy availableSpy(&manager, &SummarisationManager::localAvailableChanged);
        // Both signals come with each check even though the values stay the same: the counts are 1
        // after the first round and 2 after the second.
        for (int check = 1; check <= 2; ++check) {
            manager.checkLocalAvailability();
            QCOMPARE(statusSpy.count(), check);
            QCOMPARE(availableSpy.count(), check);
            QCOMPARE(manager.localAvailabilityStatus(), status);
            QCOMPARE(manager.localAvailable(), available);
        }
        // Only a present framework is touched: one throwaway session per check.
        QCOMPARE(present->sessions, frameworkPresent ? 3 : 0);
    }

    void schemasListPropertiesInDeclaredOrder() {
        const GenerationSchema& schema = Summary::generationSchema();
        QCOMPARE(schema.typeName(), QStringLiteral("MeetingSummary"));
        QVERIFY(!schema.description());
        using P = GenerationSchema::Property;
        using T = GenerationSchema::ValueType;
        // Vectors compare element by element in order, so a property moved to another place fails
        // as surely as a changed description.
        const std::vector<P> expected{
            {"overview",
             QStringLiteral("2-3 sentence overview of what was discussed"),
             T::string,
             {}},
            {"decisions",
             QStringLiteral("Key decisions made during the meeting"),
             T::stringList,
             {}},
            {"actionItems",
             QStringLiteral("Action items with owner names where mentioned"),
             T::stringList,
             {}},
            {"nextSteps", QStringLiteral("Next steps agreed upon"), T::stringList, {}},
            {"topics", QStringLiteral("Main topics discussed"), T::stringList, {}},
        };
        QVERIFY(schema.properties() == expected);

        const GenerationSchema& check = LocalSummariser::CheckResponse::generationSchema();
        QCOMPARE(check.typeName(), QStringLiteral("CheckResponse"));
        // The only property has no description, unlike those of the summary, and that absence is
        // part of what is compared.
        const std::vector<P> status{P{"status", std::nullopt, T::string, {}}};
        QVERIFY(check.properties() == status);
    }

    void generatedContentRoundTrips() {
        const Summary summary = sampleSummary();
        const GeneratedContent content = summary.generatedContent();
        QCOMPARE(content.propertyNames(),
                 (QStringList{"overview", "decisions", "actionItems", "nextSteps", "topics"}));
        QVERIFY(!content.id());
        // The raw pieces join into one line without added spaces. Property order counts, and the
        // empty nextSteps appears as [] instead of being left out.
        QCOMPARE(content.jsonString(),
                 QStringLiteral(R"({"overview":"We planned the launch.","decisions":["Ship on )"
                                R"(Friday"],"actionItems":["Ana: write notes","Bo: book room"],)"
                                R"("nextSteps":[],"topics":["launch","budget"]})"));
        QVERIFY(summary.promptRepresentation() == content);

        const Result<Summary> back = Summary::fromContent(content);
        QVERIFY(back.ok());
        // Together with the check above, this shows that nothing is lost on the way out and back,
        // including the empty list.
        QVERIFY(back.value() == summary);

        const LocalSummariser::CheckResponse response{QStringLiteral("ok")};
        const auto backResponse =
            LocalSummariser::CheckResponse::fromContent(response.generatedContent());
        QVERIFY(backResponse.ok());
        QCOMPARE(backResponse.value().status, QStringLiteral("ok"));
    }

    void missingTopicsFailsButPartialLeavesItAbsent() {
        const GenerationID generation;
        // Takes out topics and attaches an identifier, which the partial form has to pass on
        // unchanged.
        const GeneratedContent content =
            withoutProperty(sampleSummary().generatedContent(), "topics", generation);

        const Result<Summary> full = Summary::fromContent(content);
        QVERIFY(!full.ok());
        QCOMPARE(full.error().code, std::int64_t(LocalSummariser::ContentError::missingProperty));
        // The message must name the property that was missing, not just report the failure.
        QVERIFY(QString::fromStdString(full.error().message).contains("topics"));

        const auto partial = Summary::PartiallyGenerated::fromContent(content);
        QVERIFY(partial.ok());
        QVERIFY(!partial.value().topics);
        QCOMPARE(partial.value().overview, sampleSummary().overview);
        QCOMPARE(partial.value().decisions, sampleSummary().decisions);
        QCOMPARE(partial.value().actionItems, sampleSummary().actionItems);
        // An empty list that was present stays an empty list, while the missing topics has no
        // value at all.
        QCOMPARE(partial.value().nextSteps, QStringList{});
        QVERIFY(partial.value().id == generation);

        // Content without an identifier still yields distinct partial records.
        const auto a = Summary::PartiallyGenerated::fromContent(withoutProperty(content, "x"));
        // No property is called "x", so nothing is dropped. The call serves to copy the content
        // without its identifier.
        const auto b = Summary::PartiallyGenerated::fromContent(withoutProperty(content, "x"));
        QVERIFY(a.ok() && b.ok());
        // Both records come from equal content, so the differing identifiers must have been made
        // during conversion.
        QVERIFY(!(a.value().id == b.value().id));
    }

    void mistypedContentFailsBothForms_data() {
        QTest::addColumn<GeneratedContent>("content");
        const GeneratedContent good = sampleSummary().generatedContent();
        QTest::newRow("overview is a list")
            << replacing(good, "overview", GeneratedContent::strings({"a"}));
        QTest::newRow("topics is a text") << replacing(good, "topics", GeneratedContent("a"));
        // The property is a list, as it should be, but its element is not text, so the elements
        // have to be checked too.
        QTest::newRow("decision is a number")
            << replacing(good, "decisions", GeneratedContent::array({GeneratedContent(1.0)}));
        // A null value is not the same as a missing property: it fails the partial form as well.
        QTest::newRow("nextSteps is null") << replacing(good, "nextSteps", GeneratedContent());
        QTest::newRow("not a structure") << GeneratedContent::strings({"overview"});
    }

    void mistypedContentFailsBothForms() {
        QFETCH(GeneratedContent, content);
        const auto full = Summary::fromContent(content);
        QVERIFY(!full.ok());
        // The property is there, so the code must be typeMismatch and not missingProperty.
        QCOMPARE(full.error().code, std::int64_t(LocalSummariser::ContentError::typeMismatch));
        QVERIFY(!Summary::PartiallyGenerated::fromContent(content).ok());
    }

    void checkResponsePartialForm() {
        const GenerationID generation;
        // A structure without any properties but with an identifier: the full form has no status
        // to read and fails, while the partial form succeeds with status absent.
        const GeneratedContent empty = GeneratedContent::structure({}, generation);
        QVERIFY(!LocalSummariser::CheckResponse::fromContent(empty).ok());
        const auto partial = LocalSummariser::CheckResponse::PartiallyGenerated::fromContent(empty);
        QVERIFY(partial.ok());
        QVERIFY(!partial.value().status);
        QVERIFY(partial.value().id == generation);
        // A status that is present but holds a boolean is refused even by the partial form, which
        // forgives only absence.
        QVERIFY(!LocalSummariser::CheckResponse::PartiallyGenerated::fromContent(
                     GeneratedContent::structure({{"status", GeneratedContent(true)}}))
                     .ok());
    }

private:
    // Shared by all tests of the class and removed with the test object, so the numbered
    // preference files lie side by side until then.
    QTemporaryDir m_dir;
    int m_run = 0;
    std::shared_ptr<SettingsUserDefaults> m_defaults;
};

QTEST_GUILESS_MAIN(TestSummarisation)
#include "tst_summarisation.moc"
