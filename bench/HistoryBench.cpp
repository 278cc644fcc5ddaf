// The cost of the history's field cipher per text and of one append, the two
// things every dictation pays.
#include "History/HistoryCrypto.h"
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryDefaults.h"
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
    const QByteArray sealed = *crypto.encrypt(QString(static_cast<qsizetype>(state.range(0)), QLatin1Char('a')));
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

} // namespace

BENCHMARK_MAIN();
