#pragma once

// The history the history benchmarks open: generated files of a given size,
// written once per process, and the store over one of them.
#include "History/HistoryCrypto.h"
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryDatabase.h"
#include "History/HistoryDefaults.h"
#include "History/HistoryStore.h"
#include "PipelineDictation.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>

namespace wf::bench {

inline HistoryFieldKey historyKey() {
    HistoryFieldKey key{};
    key.fill(7);
    return key;
}

class MemoryHistoryDefaults : public HistoryDefaults {
public:
    std::optional<std::int64_t> integer(const QString& key) const override {
        const auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
    }
    void setInteger(const QString& key, std::int64_t value) override { values[key] = value; }
    std::map<QString, std::int64_t> values;
};

// A history file of `count` dictations, written once per size in one
// transaction (sealed with `historyKey`, which is then installed); the store
// opens it without a purge. Empty when it could not be written.
inline QString historyOf(int count) {
    static QTemporaryDir dir;
    static std::map<int, QString> files;
    if (const auto found = files.find(count); found != files.end()) {
        return found->second;
    }
    HistoryCryptoProvider::install(HistoryCrypto(historyKey()));
    const QString path = dir.filePath(QStringLiteral("history-%1.store").arg(count));
    HistoryMigrationEnvironment environment;
    auto database = HistoryDatabase::openFile(path, environment);
    if (!database || !(*database)->apply(pipelineHistory(count, 600))) {
        return {};
    }
    files[count] = path;
    return path;
}

// The store over a history of `state.range(0)` dictations with every record
// read, or none (the benchmark then reports why).
inline std::unique_ptr<HistoryStore> loadedHistory(benchmark::State& state, HistoryDefaults& defaults) {
    const QString path = historyOf(static_cast<int>(state.range(0)));
    if (!path.isEmpty()) {
        auto store = HistoryStore::loadOrSeed(path, 0, defaults);
        if (store && (*store)->entries().size() >= static_cast<std::size_t>(state.range(0))) {
            return std::move(*store);
        }
    }
    state.SkipWithError("store did not open");
    return nullptr;
}

} // namespace wf::bench
