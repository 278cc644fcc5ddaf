// The cost of the history's field cipher per text and of one append, the two
// things every dictation pays, and of the largest export the transcript API
// asks for (made on the GUI thread).
#include "History/HistoryCrypto.h"
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryDefaults.h"
#include "History/HistoryExporter.h"
#include "History/HistoryStore.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <map>

namespace {

wf::HistoryFieldKey benchKey() {
    wf::HistoryFieldKey key{};
    key.fill(7);
    return key;
}

void BM_SealField(benchmark::State& state) {
    const wf::HistoryCrypto crypto(benchKey());
    const QString text(static_cast<qsizetype>(state.range(0)), QLatin1Char('a'));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypto.encrypt(text));
    }
}
BENCHMARK(BM_SealField)->Arg(64)->Arg(1024)->Arg(16384);

void BM_OpenField(benchmark::State& state) {
    const wf::HistoryCrypto crypto(benchKey());
    const QByteArray sealed =
        *crypto.encrypt(QString(static_cast<qsizetype>(state.range(0)), QLatin1Char('a')));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypto.decrypt(sealed));
    }
}
BENCHMARK(BM_OpenField)->Arg(64)->Arg(1024)->Arg(16384);

class Defaults : public wf::HistoryDefaults {
public:
    std::optional<std::int64_t> integer(const QString& key) const override {
        const auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
    }
    void setInteger(const QString& key, std::int64_t value) override { values[key] = value; }
    std::map<QString, std::int64_t> values;
};

void BM_AppendEntry(benchmark::State& state) {
    wf::HistoryCryptoProvider::install(wf::HistoryCrypto(benchKey()));
    QTemporaryDir dir;
    Defaults defaults;
    auto store = wf::HistoryStore::loadOrSeed(dir.filePath(QStringLiteral("history.store")), 30, defaults);
    if (!store) {
        state.SkipWithError("store did not open");
        return;
    }
    for (auto _ : state) {
        wf::HistoryEntryInit init;
        init.rawText = QStringLiteral("das ist ein kurzer diktierter satz");
        init.processedText = QStringLiteral("Das ist ein kurzer diktierter Satz.");
        (*store)->append(std::make_shared<wf::HistoryEntry>(init));
    }
}
BENCHMARK(BM_AppendEntry);

// A full-privacy JSON export of 1,000 complete records: every text opened,
// every member written.
void BM_ExportJSON1000(benchmark::State& state) {
    wf::HistoryCryptoProvider::install(wf::HistoryCrypto(benchKey()));
    wf::HistoryExporter::Entries entries;
    for (int i = 0; i < 1000; ++i) {
        wf::HistoryEntryInit init;
        init.timestamp = QDateTime::currentDateTimeUtc().addSecs(-i);
        init.sequenceNumber = static_cast<std::uint64_t>(1000 - i);
        init.rawText = QStringLiteral("ähm also das ist ein kurzer diktierter satz über docs/readme");
        init.processedText = QStringLiteral("Also, das ist ein kurzer diktierter Satz über docs/readme.");
        init.subprocessedText = QStringLiteral("Also das ist ein kurzer diktierter Satz über docs/readme");
        init.layer3Output = init.processedText;
        init.smoothingPrompt = QStringLiteral("Glätte den Text, ohne den Inhalt zu ändern.");
        init.targetAppName = QStringLiteral("Kate");
        init.layer3Backend = QStringLiteral("Lokales Modell");
        init.peakDBFS = -12.3f;
        init.rmsDBFS = -23.4f;
        init.vadMaxSpeechProb = 0.97f;
        init.sttMs = 400;
        init.llmMs = 380;
        init.postprocMs = 12;
        init.layer3DiffRatio = 0.125;
        init.extraMetadata =
            wf::HistoryMetadata{{QStringLiteral("latencyTotalMs"), QStringLiteral("812")},
                                {QStringLiteral("layer3AdaptiveEnabled"), QStringLiteral("true")}};
        entries.push_back(std::make_shared<wf::HistoryEntry>(init));
    }
    wf::HistorySeqExportRequest request;
    request.limit = 1000;
    request.privacy = wf::HistoryExportPrivacy::full;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const QByteArray document = wf::HistoryExporter::exportEntries(entries, request);
        bytes = static_cast<std::size_t>(document.size());
        benchmark::DoNotOptimize(document.constData());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExportJSON1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
