// Writes a history file of pipeline-shaped dictations, for timing the
// application's start over a long history:
//   history_fill <file> <count>
// The texts are sealed with a fixed key, not the keyring's: the application
// opens and lists such records but cannot show their texts.
#include "History/HistoryCrypto.h"
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryDatabase.h"
#include "PipelineDictation.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool ok = false;
    const int count = arguments.size() == 3 ? arguments[2].toInt(&ok) : 0;
    if (!ok || count < 0) {
        std::fprintf(stderr, "usage: history_fill <file> <count>\n");
        return 2;
    }
    wf::HistoryFieldKey key{};
    key.fill(7);
    wf::HistoryCryptoProvider::install(wf::HistoryCrypto(key));
    wf::HistoryMigrationEnvironment environment;
    auto database = wf::HistoryDatabase::openFile(arguments[1], environment);
    if (!database) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(arguments[1]),
                     qPrintable(database.error().description()));
        return 1;
    }
    const wf::HistoryDatabase::Changes changes = wf::bench::pipelineHistory(count, 20);
    if (auto written = (*database)->apply(changes); !written) {
        std::fprintf(stderr, "cannot write: %s\n", qPrintable(written.error().description()));
        return 1;
    }
    return 0;
}
