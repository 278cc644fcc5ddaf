#include "History/HistoryCryptoProvider.h"
#include "History/HistoryStore.h"
#include "HistoryTestSupport.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QTimeZone>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

namespace wf {
namespace {

class RecordingPublisher : public TranscriptEventPublisher {
public:
    void publish(const TranscriptEvent& event) override { events.push_back(event); }
    std::vector<TranscriptEvent> events;
};

// The on-device runtime as a script: one answer per call, each call moving
// the shared clock on by `callMicros`.
class ScriptedBackend : public SmoothingBackend {
public:
    ScriptedBackend(std::vector<std::expected<QString, SmoothingError>> answers,
                    std::atomic<long long>& clockMicros, long long callMicros)
        : answers_(std::move(answers))
        , clockMicros_(clockMicros)
        , callMicros_(callMicros) {}

    std::expected<QString, SmoothingError> smooth(const QString& text, const std::optional<QString>& prompt,
                                                  std::stop_token) override {
        std::lock_guard lock(mutex_);
        calls.emplace_back(text, prompt);
        clockMicros_ += callMicros_;
        if (answers_.empty()) {
            return std::unexpected(SmoothingError::modelNotReady());
        }
        auto answer = answers_.front();
        answers_.erase(answers_.begin());
        return answer;
    }
    std::optional<QString> previewSystemPrompt() override { return QStringLiteral("Standard-Prompt"); }

    std::vector<std::pair<QString, std::optional<QString>>> calls;

private:
    std::mutex mutex_;
    std::vector<std::expected<QString, SmoothingError>> answers_;
    std::atomic<long long>& clockMicros_;
    long long callMicros_;
};

class HistoryRevisionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "history_tests";
            static char* argv[] = {name, nullptr};
            static QCoreApplication* app = new QCoreApplication(argc, argv);
            (void)app;
        }
    }
    void SetUp() override {
        HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey()));
        auto opened = HistoryStore::loadOrSeed(dir_.file(QStringLiteral("history.store")), 30, defaults_,
                                               [this] { return now_; });
        ASSERT_TRUE(opened);
        store_ = std::move(*opened);
        store_->setCompareClock([this] {
            return std::chrono::steady_clock::time_point(std::chrono::microseconds(clockMicros_.load()));
        });
    }
    void TearDown() override {
        store_.reset();
        HistoryCryptoProvider::resetToEphemeralForTesting();
    }

    std::shared_ptr<HistoryEntry> append(const HistoryEntryInit& init) {
        auto entry = std::make_shared<HistoryEntry>(init);
        store_->append(entry);
        return entry;
    }

    // Runs a comparison to its end.
    HistoryStore::CompareResult compare(const QUuid& id) {
        std::optional<HistoryStore::CompareResult> result;
        store_->beginCompareWithAppleFM(id, [&](HistoryStore::CompareResult r) { result = std::move(r); });
        EXPECT_TRUE(test::spinUntil([&] { return result.has_value(); }));
        return result ? *result
                      : HistoryStore::CompareResult(std::unexpected(HistoryCompareError::entryNotFound));
    }

    std::shared_ptr<ScriptedBackend> scripted(std::vector<std::expected<QString, SmoothingError>> answers,
                                              long long callMicros = 1000) {
        auto backend = std::make_shared<ScriptedBackend>(std::move(answers), clockMicros_, callMicros);
        store_->setOnDeviceBackendMaker([backend] { return backend; });
        return backend;
    }

    test::TempDir dir_;
    test::MemoryDefaults defaults_;
    QDateTime now_ = QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());
    std::atomic<long long> clockMicros_{0};
    std::unique_ptr<HistoryStore> store_;
};

TEST_F(HistoryRevisionTest, RetranscriptionReplacesTheRunAndKeepsTheUsersAdditions) {
    auto publisher = std::make_shared<RecordingPublisher>();
    store_->setEgressEventHub(publisher);
    HistoryEntryInit old;
    old.timestamp = now_.addSecs(-300);
    old.layer3InjectDecision = QStringLiteral("silence-skipped");
    old.silenceSkipped = true;
    old.rating = -1;
    old.userCorrection = QStringLiteral("so war es gemeint");
    old.isFavorite = true;
    old.engine = QStringLiteral("whisper.cpp");
    old.audioDurationSec = 2.5;
    old.smoothingVariants = std::vector<SmoothingVariant>{
        {QUuid::createUuid(), QStringLiteral("B"), QStringLiteral("t"), 5, {}, {}, {}}};
    old.extraMetadata = HistoryMetadata{{QStringLiteral("latencyTotalMs"), QStringLiteral("900")},
                                        {QStringLiteral("kept"), QStringLiteral("alt")}};
    const auto entry = append(old);
    const auto seq = entry->sequenceNumber();
    ASSERT_EQ(publisher->events.size(), 1u);

    HistoryEntryInit fresh;
    fresh.rawText = QStringLiteral("neu erkannt");
    fresh.processedText = QStringLiteral("Neu erkannt, drei Wörter.");
    fresh.subprocessedText = QStringLiteral("Neu erkannt drei Wörter");
    fresh.engine = QStringLiteral("remote");
    fresh.processingMs = 420;
    fresh.layer3InjectDecision = QStringLiteral("layer2-disabled");
    fresh.silenceSkipped = true;
    fresh.audioDurationSec = 9;
    fresh.extraMetadata = HistoryMetadata{{QStringLiteral("kept"), QStringLiteral("neu")}};
    store_->applyRetranscription(entry->id(), HistoryEntry(fresh));

    EXPECT_EQ(entry->rawText(), QStringLiteral("neu erkannt"));
    EXPECT_EQ(entry->processedText(), QStringLiteral("Neu erkannt, drei Wörter."));
    EXPECT_EQ(entry->subprocessedText(), QStringLiteral("Neu erkannt drei Wörter"));
    EXPECT_EQ(entry->stored().wordCount, 4);
    EXPECT_EQ(entry->stored().engine, QStringLiteral("remote"));
    EXPECT_EQ(entry->stored().layer3InjectDecision, QStringLiteral("layer2-disabled"));
    EXPECT_EQ(entry->stored().silenceSkipped, false);
    EXPECT_EQ(entry->extraMetadata(),
              (HistoryMetadata{{QStringLiteral("kept"), QStringLiteral("neu")},
                               {QStringLiteral("retranscribedFrom"), QStringLiteral("silence-skipped")}}));
    // Kept: what the user added, the recording, identity, time and number.
    EXPECT_EQ(entry->stored().rating, -1);
    EXPECT_EQ(entry->userCorrection(), QStringLiteral("so war es gemeint"));
    EXPECT_TRUE(entry->stored().isFavorite);
    EXPECT_EQ(entry->smoothingVariants().size(), 1u);
    EXPECT_EQ(entry->stored().audioDurationSec, 2.5);
    EXPECT_EQ(entry->timestamp(), now_.addSecs(-300));
    EXPECT_EQ(entry->sequenceNumber(), seq);
    EXPECT_FALSE(entry->hasUnsavedChanges());
    ASSERT_EQ(publisher->events.size(), 2u);
    EXPECT_EQ(publisher->events[1].seq, seq);
    EXPECT_EQ(publisher->events[1].text, QStringLiteral("Neu erkannt, drei Wörter."));

    // Without an earlier decision; an unknown id changes nothing.
    HistoryEntryInit undecided;
    const auto second = append(undecided);
    store_->applyRetranscription(second->id(), HistoryEntry(fresh));
    EXPECT_EQ(second->extraMetadata()->at(QStringLiteral("retranscribedFrom")), QStringLiteral("unknown"));
    const auto before = publisher->events.size();
    store_->applyRetranscription(QUuid::createUuid(), HistoryEntry(fresh));
    EXPECT_EQ(publisher->events.size(), before);
}

TEST_F(HistoryRevisionTest, ComparisonStoresOneOrTwoVariants) {
    HistoryEntryInit init;
    init.rawText = QStringLiteral("roh ähm text");
    init.processedText = QStringLiteral("Text.");
    const auto rawOnly = append(init);
    init.id = QUuid::createUuid();
    init.subprocessedText = QStringLiteral("Layer-2 Text");
    const auto withLayer2 = append(init);

    struct Case {
        std::shared_ptr<HistoryEntry> entry;
        bool resolverSet;
        std::optional<QString> resolved;
        std::size_t variants;
        QString input;
    };
    const Case cases[] = {
        {rawOnly, false, std::nullopt, 1, QStringLiteral("roh ähm text")},
        {withLayer2, true, std::nullopt, 1, QStringLiteral("Layer-2 Text")},
        {withLayer2, true, QString(), 1, QStringLiteral("Layer-2 Text")},
        {withLayer2, true, QStringLiteral("Mein Prompt"), 2, QStringLiteral("Layer-2 Text")},
    };
    for (const auto& c : cases) {
        c.entry->setSmoothingVariants({});
        const auto backend =
            scripted({QStringLiteral("Antwort eins"), QStringLiteral("Antwort zwei")}, 1'234'900);
        if (c.resolverSet) {
            store_->setCompareUserPromptResolver([c](HistoryStore::PromptReply reply) { reply(c.resolved); });
        } else {
            store_->setCompareUserPromptResolver({});
        }
        const auto result = compare(c.entry->id());
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(result->size(), c.variants);
        EXPECT_EQ(c.entry->smoothingVariants(), *result);
        const auto& minimal = result->front();
        EXPECT_EQ(minimal.backend, HistoryStore::appleComparisonLabels()[0]);
        EXPECT_EQ(minimal.promptStyleTag, QStringLiteral("minimal"));
        EXPECT_EQ(minimal.systemPrompt, QStringLiteral("Standard-Prompt"));
        EXPECT_EQ(minimal.inputText, c.input);
        EXPECT_EQ(minimal.text, QStringLiteral("Antwort eins"));
        EXPECT_EQ(minimal.latencyMs, 1234);
        ASSERT_FALSE(backend->calls.empty());
        EXPECT_EQ(backend->calls[0], std::make_pair(c.input, std::optional<QString>()));
        if (c.variants == 2) {
            EXPECT_EQ((*result)[1].backend, HistoryStore::appleComparisonLabels()[1]);
            EXPECT_EQ((*result)[1].systemPrompt, c.resolved);
            EXPECT_EQ((*result)[1].promptStyleTag, QStringLiteral("user"));
            EXPECT_EQ((*result)[1].inputText, c.input);
            EXPECT_EQ(backend->calls[1].second, c.resolved);
        }
    }
}

TEST_F(HistoryRevisionTest, StoredComparisonsAreReturnedWithoutAskingTheModel) {
    for (const int label : {2, 3, 4}) {
        HistoryEntryInit init;
        const SmoothingVariant other{
            QUuid::createUuid(), QStringLiteral("Lokal"), QStringLiteral("x"), 1, {}, {}, {}};
        const SmoothingVariant apple{QUuid::createUuid(),
                                     HistoryStore::appleComparisonLabels()[label],
                                     QStringLiteral("y"),
                                     2,
                                     {},
                                     {},
                                     {}};
        init.smoothingVariants = std::vector<SmoothingVariant>{other, apple};
        const auto entry = append(init);
        const auto backend = scripted({QStringLiteral("nie")});
        const auto result = compare(entry->id());
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, std::vector<SmoothingVariant>{apple});
        EXPECT_TRUE(backend->calls.empty());
        EXPECT_EQ(entry->smoothingVariants().size(), 2u);
    }
}

TEST_F(HistoryRevisionTest, ComparisonFailures) {
    HistoryEntryInit init;
    init.subprocessedText = QStringLiteral("Text");
    const auto entry = append(init);

    // The second call fails: the first variant stays stored.
    store_->setCompareUserPromptResolver([](HistoryStore::PromptReply reply) { reply(QStringLiteral("P")); });
    scripted({QStringLiteral("eins"), std::unexpected(SmoothingError::safetyBlocked())});
    auto result = compare(entry->id());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(std::get<SmoothingError>(result.error()), SmoothingError::safetyBlocked());
    ASSERT_EQ(entry->smoothingVariants().size(), 1u);
    EXPECT_EQ(entry->smoothingVariants()[0].text, QStringLiteral("eins"));

    // The first call fails: nothing stored.
    HistoryEntryInit other;
    const auto untouched = append(other);
    scripted({std::unexpected(SmoothingError::modelNotReady())});
    result = compare(untouched->id());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(untouched->smoothingVariants().empty());

    // No on-device backend at all.
    store_->setOnDeviceBackendMaker({});
    result = compare(untouched->id());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(std::get<SmoothingError>(result.error()).errorCase(), SmoothingError::Case::backendUnavailable);

    // A deleted entry.
    const QUuid id = untouched->id();
    ASSERT_TRUE(store_->deleteEntry(id));
    result = compare(id);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(errorDescription(result.error()), QStringLiteral("Eintrag nicht gefunden"));
}

TEST_F(HistoryRevisionTest, ExportForEgressUsesTheStoredEntries) {
    HistoryEntryInit init;
    init.processedText = QStringLiteral("a/b");
    append(init);
    init.id = QUuid::createUuid();
    append(init);
    HistorySeqExportRequest request;
    request.range = HistorySeqExportRequest::SinceSeq{1};
    request.format = HistoryExportFormat::txt;
    EXPECT_EQ(store_->exportForEgress(request), QByteArray("a/b\n"));
}

} // namespace
} // namespace wf
