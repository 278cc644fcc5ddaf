#include "History/HistoryMigrationPlan.h"

#include "History/HistoryCryptoProvider.h"
#include "History/HistoryDefaults.h"
#include "History/HistoryEntry.h"
#include "History/HistorySchema.h"
#include "History/HistorySqlStatement.h"
#include "Logging/AppLog.h"

#include <QStringList>
#include <algorithm>
#include <map>
#include <sqlite3.h>

namespace wf {
namespace {

using Result = std::expected<void, HistoryDatabaseError>;

HistoryDatabaseError asMigration(HistoryDatabaseError error) {
    error.kind = HistoryDatabaseError::Kind::migrationFailed;
    return error;
}

QString quoted(const QString& name) {
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// Rebuilds the table in the layout of `to`: shared properties keep their
// values, added ones take their defaults, dropped ones go. Row order is kept.
Result changeLayout(sqlite3* db, int from, int to) {
    const QString next = QStringLiteral("HistoryEntry_v%1").arg(to);
    QStringList targets;
    QStringList sources;
    for (const auto& column : HistorySchema::columns(to)) {
        targets << quoted(column.name);
        sources << (HistorySchema::hasColumn(from, column.name) ? quoted(column.name)
                                                                : HistorySchema::defaultLiteral(to, column));
    }
    const QString sql = HistorySchema::createTableSQL(to, next) + QStringLiteral(";") +
                        QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM \"HistoryEntry\" ORDER BY rowid;")
                            .arg(quoted(next), targets.join(u','), sources.join(u',')) +
                        QStringLiteral("DROP TABLE \"HistoryEntry\";") +
                        QStringLiteral("ALTER TABLE %1 RENAME TO \"HistoryEntry\";").arg(quoted(next));
    return HistorySqlStatement::exec(db, sql);
}

// Runs `body` for every row of `sql`.
template <class Body>
std::expected<int, HistoryDatabaseError> forEachRow(sqlite3* db, const QString& sql, Body body) {
    auto statement = HistorySqlStatement::prepare(db, sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    int rows = 0;
    for (;;) {
        auto more = statement->step();
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return rows;
        }
        ++rows;
        body(*statement);
    }
}

Result run(sqlite3* db, const QString& sql, const std::vector<HistorySqlValue>& values) {
    auto statement = HistorySqlStatement::prepare(db, sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        statement->bind(static_cast<int>(i + 1), values[i]);
    }
    auto done = statement->step();
    if (!done) {
        return std::unexpected(done.error());
    }
    return {};
}

QString text(const HistorySqlValue& value) {
    if (const auto* s = std::get_if<QString>(&value)) {
        return *s;
    }
    if (const auto* b = std::get_if<QByteArray>(&value)) {
        return QString::fromUtf8(*b);
    }
    return {};
}

std::optional<QString> optionalText(const HistorySqlValue& value) {
    if (std::holds_alternative<std::monostate>(value)) {
        return std::nullopt;
    }
    return text(value);
}

// The ids of every record, in stored order.
std::expected<std::vector<QString>, HistoryDatabaseError> allIds(sqlite3* db) {
    std::vector<QString> ids;
    auto rows = forEachRow(db, QStringLiteral("SELECT id FROM \"HistoryEntry\" ORDER BY rowid"),
                           [&](const HistorySqlStatement& row) { ids.push_back(text(row.column(0))); });
    if (!rows) {
        return std::unexpected(rows.error());
    }
    return ids;
}

struct V1Plain {
    QString raw;
    QString processed;
    std::optional<QString> sub;
    std::optional<QString> correction;
};

// The work of one step inside its transaction; messages are logged only when
// the step has committed (the before-step message right away, as it happens).
struct StepWork {
    std::function<Result()> before;
    std::function<Result()> after;
    std::function<void()> afterCommit;
};

struct RaiseMessage {
    int to;
    const char* tail;
};

constexpr RaiseMessage raiseMessages[] = {
    {4, " entries (postprocStages remains nil)"},
    {5, " entries (correctionComment remains nil)"},
    {6, " entries (smoothingPrompt + emojiStrategy remain nil)"},
    {7, " entries (layer3-forensik fields remain nil for legacy)"},
    {8, " entries (lexiconHits remains nil for legacy)"},
    {9, " entries (v9 slots remain nil for legacy)"},
    {11, " entries (v11 audio-forensik slots remain nil for legacy)"},
};

} // namespace

Result HistoryMigrationPlan::migrate(sqlite3* db, int fromVersion,
                                     const HistoryMigrationEnvironment& environment) {
    for (int version = fromVersion; version < HistorySchema::currentVersion; ++version) {
        if (auto step = runStep(db, version, environment); !step) {
            return step;
        }
    }
    return {};
}

Result HistoryMigrationPlan::runStep(sqlite3* db, int from, const HistoryMigrationEnvironment& environment) {
    const int to = from + 1;
    if (from < HistorySchema::oldestVersion || to > HistorySchema::currentVersion) {
        return std::unexpected(HistoryDatabaseError{HistoryDatabaseError::Kind::unknownLayout, 0,
                                                    QStringLiteral("no step from version %1").arg(from)});
    }
    if ((from == 1 || from == 2) && !environment.cipherIsPersistent) {
        return std::unexpected(
            HistoryDatabaseError{HistoryDatabaseError::Kind::keyUnavailable, 0,
                                 QStringLiteral("step %1 to %2 needs the field key").arg(from).arg(to)});
    }
    const auto log = [&](const QString& message) {
        if (environment.log) {
            environment.log(message);
        } else {
            AppLog::fileSink::migration(message);
        }
    };

    StepWork work;
    std::map<QString, V1Plain> v1Plain;
    std::map<QString, std::int64_t> wordCounts;
    std::map<QString, std::uint64_t> sequences;
    std::uint64_t sequenceMax = 0;
    QString afterMessage;

    if (from == 1) {
        work.before = [&]() -> Result {
            auto rows = forEachRow(
                db,
                QStringLiteral("SELECT id, rawText, processedText, subprocessedText, userCorrection "
                               "FROM \"HistoryEntry\" ORDER BY rowid"),
                [&](const HistorySqlStatement& row) {
                    v1Plain[text(row.column(0))] =
                        V1Plain{text(row.column(1)), text(row.column(2)), optionalText(row.column(3)),
                                optionalText(row.column(4))};
                });
            if (!rows) {
                return std::unexpected(rows.error());
            }
            log(QStringLiteral("history v1->v2 willMigrate: stashed %1 entries for re-encryption")
                    .arg(*rows));
            return {};
        };
        work.after = [&]() -> Result {
            const auto crypto = HistoryCryptoProvider::current();
            auto ids = allIds(db);
            if (!ids) {
                return std::unexpected(ids.error());
            }
            int counted = 0;
            for (const QString& id : *ids) {
                const auto it = v1Plain.find(id);
                if (it == v1Plain.end()) {
                    continue;
                }
                QStringList sets;
                std::vector<HistorySqlValue> values;
                const auto seal = [&](const QString& plain, const char* column, const char* label) {
                    if (auto sealed = crypto->loggedEncrypt(plain, QString::fromLatin1(label))) {
                        sets << QStringLiteral("\"%1\" = ?").arg(QString::fromLatin1(column));
                        values.emplace_back(*sealed);
                    }
                };
                seal(it->second.raw, "rawTextCipher", "rawText");
                seal(it->second.processed, "processedTextCipher", "processedText");
                if (it->second.sub) {
                    seal(*it->second.sub, "subprocessedTextCipher", "subprocessedText");
                }
                if (it->second.correction) {
                    seal(*it->second.correction, "userCorrectionCipher", "userCorrection");
                }
                sets << QStringLiteral("\"schemaVersion\" = 2");
                values.emplace_back(id);
                if (auto updated = run(db,
                                       QStringLiteral("UPDATE \"HistoryEntry\" SET %1 WHERE id = ?")
                                           .arg(sets.join(QStringLiteral(", "))),
                                       values);
                    !updated) {
                    return updated;
                }
                ++counted;
            }
            afterMessage = QStringLiteral("history v1->v2 didMigrate: re-encrypted %1 entries").arg(counted);
            return {};
        };
    } else if (from == 2) {
        work.before = [&]() -> Result {
            const auto crypto = HistoryCryptoProvider::current();
            auto rows = forEachRow(
                db, QStringLiteral("SELECT id, processedTextCipher FROM \"HistoryEntry\" ORDER BY rowid"),
                [&](const HistorySqlStatement& row) {
                    const HistorySqlValue sealed = row.column(1);
                    const auto* bytes = std::get_if<QByteArray>(&sealed);
                    const QString plain = crypto->decrypt(bytes ? *bytes : QByteArray());
                    wordCounts[text(row.column(0))] = HistoryEntry::computeWordCount(plain);
                });
            if (!rows) {
                return std::unexpected(rows.error());
            }
            log(QStringLiteral("history v2->v3 willMigrate: stashed wordCount for %1 entries").arg(*rows));
            return {};
        };
        work.after = [&]() -> Result {
            auto ids = allIds(db);
            if (!ids) {
                return std::unexpected(ids.error());
            }
            int counted = 0;
            for (const QString& id : *ids) {
                const auto it = wordCounts.find(id);
                if (it == wordCounts.end()) {
                    continue;
                }
                if (auto updated =
                        run(db,
                            QStringLiteral("UPDATE \"HistoryEntry\" SET wordCount = ?, schemaVersion = 3 "
                                           "WHERE id = ?"),
                            {static_cast<qint64>(it->second), id});
                    !updated) {
                    return updated;
                }
                ++counted;
            }
            afterMessage =
                QStringLiteral("history v2->v3 didMigrate: backfilled wordCount for %1 entries").arg(counted);
            return {};
        };
    } else if (from == 9) {
        work.before = [&]() -> Result {
            std::uint64_t next = 0;
            auto rows = forEachRow(
                db, QStringLiteral("SELECT id FROM \"HistoryEntry\" ORDER BY timestamp ASC, rowid ASC"),
                [&](const HistorySqlStatement& row) { sequences[text(row.column(0))] = ++next; });
            if (!rows) {
                return std::unexpected(rows.error());
            }
            sequenceMax = next;
            log(QStringLiteral("history v9->v10 willMigrate: stashed sequence for %1 entries (max=%2)")
                    .arg(*rows)
                    .arg(sequenceMax));
            return {};
        };
        work.after = [&]() -> Result {
            auto ids = allIds(db);
            if (!ids) {
                return std::unexpected(ids.error());
            }
            for (const QString& id : *ids) {
                const auto it = sequences.find(id);
                if (it == sequences.end()) {
                    continue;
                }
                if (auto updated =
                        run(db, QStringLiteral("UPDATE \"HistoryEntry\" SET sequenceNumber = ? WHERE id = ?"),
                            {static_cast<qint64>(it->second), id});
                    !updated) {
                    return updated;
                }
            }
            if (auto raised = HistorySqlStatement::exec(
                    db, QStringLiteral(
                            "UPDATE \"HistoryEntry\" SET schemaVersion = 10 WHERE schemaVersion <= 9"));
                !raised) {
                return raised;
            }
            afterMessage =
                QStringLiteral(
                    "history v9->v10 didMigrate: assigned sequenceNumber to %1 entries; lastSeq=%2")
                    .arg(ids->size())
                    .arg(sequenceMax);
            return {};
        };
        work.afterCommit = [&] {
            if (!environment.defaults) {
                return;
            }
            // Never hand a number out twice: a counter that is already further
            // (numbers given before this database was last replaced) stays.
            const QString key = QString::fromLatin1(HistoryDefaults::lastSeqKey);
            const std::int64_t stored = environment.defaults->integer(key).value_or(0);
            environment.defaults->setInteger(
                key, std::max<std::int64_t>(stored, static_cast<std::int64_t>(sequenceMax)));
        };
    } else {
        work.after = [&]() -> Result {
            auto statement = HistorySqlStatement::prepare(
                db, QStringLiteral("UPDATE \"HistoryEntry\" SET schemaVersion = ? WHERE schemaVersion <= ?"));
            if (!statement) {
                return std::unexpected(statement.error());
            }
            statement->bind(1, static_cast<qint64>(to));
            statement->bind(2, static_cast<qint64>(from));
            if (auto done = statement->step(); !done) {
                return std::unexpected(done.error());
            }
            const int counted = sqlite3_changes(db);
            for (const auto& message : raiseMessages) {
                if (message.to == to) {
                    afterMessage = QStringLiteral("history v%1->v%2 didMigrate: bumped schemaVersion on %3")
                                       .arg(from)
                                       .arg(to)
                                       .arg(counted) +
                                   QString::fromLatin1(message.tail);
                }
            }
            return {};
        };
    }

    if (auto begun = HistorySqlStatement::exec(db, QStringLiteral("BEGIN EXCLUSIVE")); !begun) {
        return std::unexpected(asMigration(begun.error()));
    }
    const auto rollback = [&](HistoryDatabaseError error) -> Result {
        HistorySqlStatement::exec(db, QStringLiteral("ROLLBACK"));
        return std::unexpected(asMigration(std::move(error)));
    };
    if (work.before) {
        if (auto before = work.before(); !before) {
            return rollback(before.error());
        }
    }
    if (auto changed = changeLayout(db, from, to); !changed) {
        return rollback(changed.error());
    }
    if (auto after = work.after(); !after) {
        return rollback(after.error());
    }
    if (auto versioned = HistorySqlStatement::exec(db, QStringLiteral("PRAGMA user_version = %1").arg(to));
        !versioned) {
        return rollback(versioned.error());
    }
    if (auto committed = HistorySqlStatement::exec(db, QStringLiteral("COMMIT")); !committed) {
        return rollback(committed.error());
    }
    if (work.afterCommit) {
        work.afterCommit();
    }
    log(afterMessage);
    return {};
}

} // namespace wf
