// The cost of the history's field cipher per text and of one append, the two
// things every dictation pays, of opening the store at start-up (before the
// ready line and in all) against a plain SQLite scan of the same rows, of
// reading a record's whole row when it is first asked for, and of the largest
// export the transcript API asks for (made on the GUI thread).
#include "History/HistoryExporter.h"
#include "HistoryBenchStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

namespace {

using wf::bench::historyKey;
using wf::bench::historyOf;
using wf::bench::loadedHistory;
using Defaults = wf::bench::MemoryHistoryDefaults;

void BM_SealField(benchmark::State& state) {
    const wf::HistoryCrypto crypto(historyKey());
    const QString text(static_cast<qsizetype>(state.range(0)), QLatin1Char('a'));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypto.encrypt(text));
    }
}
BENCHMARK(BM_SealField)->Arg(64)->Arg(1024)->Arg(16384);

void BM_OpenField(benchmark::State& state) {
    const wf::HistoryCrypto crypto(historyKey());
    const QByteArray sealed =
        *crypto.encrypt(QString(static_cast<qsizetype>(state.range(0)), QLatin1Char('a')));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypto.decrypt(sealed));
    }
}
BENCHMARK(BM_OpenField)->Arg(64)->Arg(1024)->Arg(16384);

// One short dictation appended per iteration.
void appendShortDictations(benchmark::State& state, wf::HistoryStore& store) {
    for (auto _ : state) {
        wf::HistoryEntryInit init;
        init.rawText = QStringLiteral("das ist ein kurzer diktierter satz");
        init.processedText = QStringLiteral("Das ist ein kurzer diktierter Satz.");
        store.append(std::make_shared<wf::HistoryEntry>(init));
    }
}

void BM_AppendEntry(benchmark::State& state) {
    wf::HistoryCryptoProvider::install(wf::HistoryCrypto(historyKey()));
    QTemporaryDir dir;
    Defaults defaults;
    auto store = wf::HistoryStore::loadOrSeed(dir.filePath(QStringLiteral("history.store")), 30, defaults);
    if (!store) {
        state.SkipWithError("store did not open");
        return;
    }
    appendShortDictations(state, **store);
}
BENCHMARK(BM_AppendEntry);

// One more dictation into a history of the given size (the file grows by
// the iterations, a small share of the size).
void BM_AppendAtSize(benchmark::State& state) {
    Defaults defaults;
    if (auto store = loadedHistory(state, defaults)) {
        appendShortDictations(state, *store);
    }
}
BENCHMARK(BM_AppendAtSize)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

// A record read at open holds its summary; what a row or an export asks for
// beyond it is read by id on the asking thread, one record per iteration.
void BM_WholeRowOnDemand(benchmark::State& state) {
    Defaults defaults;
    auto store = loadedHistory(state, defaults);
    if (!store) {
        return;
    }
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& entry = store->entries()[next++ % store->entries().size()];
        benchmark::DoNotOptimize(entry->stored().audioDeviceName);
    }
}
BENCHMARK(BM_WholeRowOnDemand)->Arg(100000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The same with the wait for the write on the store's worker (the disk's
// share, which the GUI thread no longer waits for).
void BM_AppendWrittenAtSize(benchmark::State& state) {
    Defaults defaults;
    auto store = loadedHistory(state, defaults);
    if (!store) {
        return;
    }
    for (auto _ : state) {
        wf::HistoryEntryInit init;
        init.rawText = QStringLiteral("das ist ein kurzer diktierter satz");
        init.processedText = QStringLiteral("Das ist ein kurzer diktierter Satz.");
        store->append(std::make_shared<wf::HistoryEntry>(init));
        store->flush(std::chrono::minutes(1));
    }
}
BENCHMARK(BM_AppendWrittenAtSize)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

// What the application opens before its ready line: the file and its layout,
// no record (they are read afterwards on the store's worker).
void BM_OpenBeforeReady(benchmark::State& state) {
    const QString path = historyOf(static_cast<int>(state.range(0)));
    Defaults defaults;
    for (auto _ : state) {
        auto store = wf::HistoryStore::open(path, 0, defaults);
        if (!store) {
            state.SkipWithError("store did not open");
            return;
        }
        benchmark::DoNotOptimize(store->get());
    }
}
BENCHMARK(BM_OpenBeforeReady)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond);

// The process's resident memory (/proc/self/statm), in bytes.
std::int64_t residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> pages = statm.readAll().split(' ');
    return pages.size() > 1 ? pages[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Opening the store: every record read, listed and published. Closing it
// (the records freed) is not counted, as the plain scan keeps nothing. The
// freed memory goes back to the system before the next open, so each open
// lays its records into fresh memory, as the application's one open at
// start does (memory the allocator kept from the last open would hide the
// cost of first touching it).
void BM_OpenStore(benchmark::State& state) {
    if (historyOf(static_cast<int>(state.range(0))).isEmpty()) {
        state.SkipWithError("history not written");
        return;
    }
    Defaults defaults;
    double residentPerRecord = 0;
    for (auto _ : state) {
        const std::int64_t before = residentBytes();
        auto store = loadedHistory(state, defaults);
        if (!store) {
            return;
        }
        state.PauseTiming();
        residentPerRecord =
            static_cast<double>(residentBytes() - before) / static_cast<double>(state.range(0));
        store.reset();
        malloc_trim(0);
        state.ResumeTiming();
    }
    // The memory the open's records hold, per record.
    state.counters["resident_per_record"] = residentPerRecord;
}
// CPU time of the whole process: the records are read on the store's worker.
BENCHMARK(BM_OpenStore)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The reference for BM_OpenStore: every column of every row read by plain SQLite.
void BM_PlainScan(benchmark::State& state) {
    const QString path = historyOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK) {
            state.SkipWithError("file did not open");
            sqlite3_close(db);
            return;
        }
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM \"HistoryEntry\"", -1, &statement, nullptr);
        std::size_t bytes = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                switch (sqlite3_column_type(statement, column)) {
                case SQLITE_INTEGER:
                    bytes += static_cast<std::size_t>(sqlite3_column_int64(statement, column) & 1);
                    break;
                case SQLITE_FLOAT:
                    bytes += sqlite3_column_double(statement, column) > 0 ? 1 : 0;
                    break;
                case SQLITE_NULL:
                    break;
                default:
                    benchmark::DoNotOptimize(sqlite3_column_blob(statement, column));
                    bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
                }
            }
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_PlainScan)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// A full-privacy JSON export of 1,000 complete records: every text opened,
// every member written.
void BM_ExportJSON1000(benchmark::State& state) {
    wf::HistoryCryptoProvider::install(wf::HistoryCrypto(historyKey()));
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
