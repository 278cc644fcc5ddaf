/*
 * Moves a history database up one layout at a time by rebuilding its record table in SQLite. A
 * step object, chosen by the version it starts from, carries data by record id from the old table
 * to the new one. The order is fixed: read the old layout, rebuild the table, write the carried
 * data, advance user_version, commit, and only then touch the saved counter and log the result.
 * The first error ends the run, and the steps committed before it stay.
 */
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
#include <memory>
#include <optional>
#include <sqlite3.h>

namespace wf {
namespace {

using Result = std::expected<void, HistoryDatabaseError>;

// Replaces only the kind, so a failure inside the transaction is reported as a failed migration.
// Refusals made before the transaction do not pass through here and keep their own kinds.
HistoryDatabaseError asMigration(HistoryDatabaseError error) {
    error.kind = HistoryDatabaseError::Kind::migrationFailed;
    return error;
}

// A double quote inside the name is not doubled, so the name must contain none.
QString quoted(const QString& name) {
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// Rebuilds the table in the layout of `to`: shared properties keep their
// values, added ones take their defaults, dropped ones go. Row order is kept.
Result changeLayout(sqlite3* db, int from, int to) {
    const QString next = QStringLiteral("HistoryEntry_v%1").arg(to);
    // The two lists grow together, one entry per column of the new layout, so each selected value
    // lands in the column at the same position. A column found only in the old layout enters
    // neither list and goes with the dropped table.
    QStringList targets;
    QStringList sources;
    for (const auto& column : HistorySchema::columns(to)) {
        targets << quoted(column.name);
        sources << (HistorySchema::hasColumn(from, column.name) ? quoted(column.name)
                                                                : HistorySchema::defaultLiteral(to, column));
    }
    // The copy has to come before the DROP, and the DROP before the RENAME, which needs the old
    // name to be free. Passing the three texts to one arg call fills the places in a single pass,
    // so a percent sign inside a default literal is not taken for another place.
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
    // A row's values have to be read inside `body`, since the next step moves the statement on. If
    // a step fails halfway, `body` has already run for the rows before it.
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
    // SQLite numbers parameters from 1, so values[0] goes to the first question mark, and `values`
    // has to follow the order of the question marks in `sql`.
    for (std::size_t i = 0; i < values.size(); ++i) {
        statement->bind(static_cast<int>(i + 1), values[i]);
    }
    auto done = statement->step();
    if (!done) {
        return std::unexpected(done.error());
    }
    return {};
}

// Takes strings as they are and bytes as UTF-8. A null or a number gives a null QString, so a
// caller that must tell null from empty uses optionalText.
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

// What a step needs besides its own data: the database, the versions, the
// log and the defaults; `afterMessage` is logged once the step committed.
struct StepContext {
    sqlite3* db;
    int from;
    int to;
    std::function<void(const QString&)> log;
    HistoryDefaults* defaults;
    // Set in `after`, where the number of updated records is known. If a step leaves it empty, an
    // empty message is logged.
    QString afterMessage{};
};

// The work of one step inside its transaction: `before` reads what the
// layout change would lose (and logs at once), `after` writes it into the new
// layout; `afterCommit` runs only once the transaction has committed.
class MigrationStep {
public:
    virtual ~MigrationStep() = default;
    virtual Result before(StepContext&) { return {}; }
    virtual Result after(StepContext& step) = 0;
    virtual void afterCommit(StepContext&) {}
};

// Runs `update` for every stored id found in `stashed`, in stored order;
// returns how many were updated.
template <class Value, class Update>
std::expected<int, HistoryDatabaseError> updateStashed(sqlite3* db, const std::map<QString, Value>& stashed,
                                                       Update update) {
    // The ids come from the rebuilt table, and one without a stashed value is skipped and not
    // counted: ids a, b, c with values for a and c give 2. The first failing update ends the loop,
    // and the caller's rollback undoes those before it.
    auto ids = allIds(db);
    if (!ids) {
        return std::unexpected(ids.error());
    }
    int counted = 0;
    for (const QString& id : *ids) {
        const auto it = stashed.find(id);
        if (it == stashed.end()) {
            continue;
        }
        if (Result updated = update(id, it->second); !updated) {
            return std::unexpected(updated.error());
        }
        ++counted;
    }
    return counted;
}

// 1 → 2: the plain texts are sealed with the field key.
class SealPlainTexts final : public MigrationStep {
public:
    Result before(StepContext& step) override {
        auto rows =
            forEachRow(step.db,
                       QStringLiteral("SELECT id, rawText, processedText, subprocessedText, userCorrection "
                                      "FROM \"HistoryEntry\" ORDER BY rowid"),
                       [&](const HistorySqlStatement& row) {
                           // A null raw or processed text becomes a null string and still goes to
                           // sealing, whereas the two optional texts stay absent.
                           plain_[text(row.column(0))] =
                               Plain{text(row.column(1)), text(row.column(2)), optionalText(row.column(3)),
                                     optionalText(row.column(4))};
                       });
        if (!rows) {
            return std::unexpected(rows.error());
        }
        step.log(
            QStringLiteral("history v1->v2 willMigrate: stashed %1 entries for re-encryption").arg(*rows));
        return {};
    }

    Result after(StepContext& step) override {
        const auto crypto = HistoryCryptoProvider::current();
        auto counted = updateStashed(step.db, plain_, [&](const QString& id, const Plain& texts) {
            QStringList sets;
            std::vector<HistorySqlValue> values;
            // Adds an assignment and its value together or not at all, so the question marks and
            // the bound values stay aligned.
            const auto seal = [&](const QString& plain, const char* column, const char* label) {
                if (auto sealed = crypto->loggedEncrypt(plain, QString::fromLatin1(label))) {
                    sets << QStringLiteral("\"%1\" = ?").arg(QString::fromLatin1(column));
                    values.emplace_back(*sealed);
                }
            };
            seal(texts.raw, "rawTextCipher", "rawText");
            seal(texts.processed, "processedTextCipher", "processedText");
            if (texts.sub) {
                seal(*texts.sub, "subprocessedTextCipher", "subprocessedText");
            }
            if (texts.correction) {
                seal(*texts.correction, "userCorrectionCipher", "userCorrection");
            }
            // This assignment takes no parameter and keeps the SET list from ever being empty. The
            // id goes last because its question mark stands in the WHERE clause: with only a raw
            // and a processed text, both sealed, the ciphers bind as 1 and 2 and the id as 3.
            sets << QStringLiteral("\"schemaVersion\" = 2");
            values.emplace_back(id);
            return run(step.db,
                       QStringLiteral("UPDATE \"HistoryEntry\" SET %1 WHERE id = ?")
                           .arg(sets.join(QStringLiteral(", "))),
                       values);
        });
        if (!counted) {
            return std::unexpected(counted.error());
        }
        step.afterMessage =
            QStringLiteral("history v1->v2 didMigrate: re-encrypted %1 entries").arg(*counted);
        return {};
    }

private:
    struct Plain {
        QString raw;
        QString processed;
        std::optional<QString> sub;
        std::optional<QString> correction;
    };
    std::map<QString, Plain> plain_;
};

// 2 → 3: each record's word count, from its sealed processed text.
class BackfillWordCounts final : public MigrationStep {
public:
    Result before(StepContext& step) override {
        const auto crypto = HistoryCryptoProvider::current();
        auto rows = forEachRow(
            step.db, QStringLiteral("SELECT id, processedTextCipher FROM \"HistoryEntry\" ORDER BY rowid"),
            [&](const HistorySqlStatement& row) {
                const HistorySqlValue sealed = row.column(1);
                // A value not held as bytes is handed to decrypt as an empty byte array, so its
                // record still gets an entry. Only the count is kept from the opened text.
                const auto* bytes = std::get_if<QByteArray>(&sealed);
                const QString plain = crypto->decrypt(bytes ? *bytes : QByteArray());
                wordCounts_[text(row.column(0))] = HistoryEntry::computeWordCount(plain);
            });
        if (!rows) {
            return std::unexpected(rows.error());
        }
        step.log(QStringLiteral("history v2->v3 willMigrate: stashed wordCount for %1 entries").arg(*rows));
        return {};
    }

    Result after(StepContext& step) override {
        auto counted = updateStashed(step.db, wordCounts_, [&](const QString& id, std::int64_t words) {
            return run(
                step.db,
                QStringLiteral("UPDATE \"HistoryEntry\" SET wordCount = ?, schemaVersion = 3 WHERE id = ?"),
                {static_cast<qint64>(words), id});
        });
        if (!counted) {
            return std::unexpected(counted.error());
        }
        step.afterMessage =
            QStringLiteral("history v2->v3 didMigrate: backfilled wordCount for %1 entries").arg(*counted);
        return {};
    }

private:
    std::map<QString, std::int64_t> wordCounts_;
};

// 9 → 10: sequence numbers 1, 2, … in the order the records were made, and
// the saved counter raised to the largest.
class AssignSequenceNumbers final : public MigrationStep {
public:
    Result before(StepContext& step) override {
        // Counting up before storing makes the first number 1 and leaves `next` as the largest, or
        // 0 for an empty table. The rowid settles equal timestamps: rows 1, 2, 3 with timestamps
        // 100, 100, 50 get the numbers 2, 3, 1.
        std::uint64_t next = 0;
        auto rows = forEachRow(
            step.db, QStringLiteral("SELECT id FROM \"HistoryEntry\" ORDER BY timestamp ASC, rowid ASC"),
            [&](const HistorySqlStatement& row) { sequences_[text(row.column(0))] = ++next; });
        if (!rows) {
            return std::unexpected(rows.error());
        }
        largest_ = next;
        step.log(QStringLiteral("history v9->v10 willMigrate: stashed sequence for %1 entries (max=%2)")
                     .arg(*rows)
                     .arg(largest_));
        return {};
    }

    Result after(StepContext& step) override {
        auto counted = updateStashed(step.db, sequences_, [&](const QString& id, std::uint64_t sequence) {
            return run(step.db, QStringLiteral("UPDATE \"HistoryEntry\" SET sequenceNumber = ? WHERE id = ?"),
                       {static_cast<qint64>(sequence), id});
        });
        if (!counted) {
            return std::unexpected(counted.error());
        }
        // Also raises records whose own version lags below 9, whether or not they were stashed.
        if (auto raised = HistorySqlStatement::exec(
                step.db,
                QStringLiteral("UPDATE \"HistoryEntry\" SET schemaVersion = 10 WHERE schemaVersion <= 9"));
            !raised) {
            return raised;
        }
        step.afterMessage =
            QStringLiteral("history v9->v10 didMigrate: assigned sequenceNumber to %1 entries; lastSeq=%2")
                .arg(*counted)
                .arg(largest_);
        return {};
    }

    // A rollback of the database would not undo a change to the counter, so it is written only
    // here. Without defaults the step still succeeds.
    void afterCommit(StepContext& step) override {
        if (!step.defaults) {
            return;
        }
        // Never hand a number out twice: a counter that is already further
        // (numbers given before this database was last replaced) stays.
        const QString key = QString::fromLatin1(HistoryDefaults::lastSeqKey);
        // A missing counter counts as 0. With 12 records, a stored 40 stays 40, while a stored 5
        // becomes 12.
        const std::int64_t stored = step.defaults->integer(key).value_or(0);
        step.defaults->setInteger(key, std::max<std::int64_t>(stored, static_cast<std::int64_t>(largest_)));
    }

private:
    std::map<QString, std::uint64_t> sequences_;
    std::uint64_t largest_ = 0;
};

struct RaiseMessage {
    int to;
    const char* tail;
};

// Versions 2, 3 and 10 have no row because their steps compose their own messages. A new layout
// that goes through RaiseSchemaVersion needs a row here, or its closing message stays empty.
constexpr RaiseMessage raiseMessages[] = {
    {4, " entries (postprocStages remains nil)"},
    {5, " entries (correctionComment remains nil)"},
    {6, " entries (smoothingPrompt + emojiStrategy remain nil)"},
    {7, " entries (layer3-forensik fields remain nil for legacy)"},
    {8, " entries (lexiconHits remains nil for legacy)"},
    {9, " entries (v9 slots remain nil for legacy)"},
    {11, " entries (v11 audio-forensik slots remain nil for legacy)"},
    {12, " entries (textKey remains nil for legacy)"},
};

// Every other step: new columns take their defaults; the records' own
// schema version is raised.
class RaiseSchemaVersion final : public MigrationStep {
public:
    Result after(StepContext& step) override {
        // The comparison takes in records that lag behind the table: in the step from 5 to 6, one
        // still marked 4 becomes 6 as well.
        auto statement = HistorySqlStatement::prepare(
            step.db,
            QStringLiteral("UPDATE \"HistoryEntry\" SET schemaVersion = ? WHERE schemaVersion <= ?"));
        if (!statement) {
            return std::unexpected(statement.error());
        }
        statement->bind(1, static_cast<qint64>(step.to));
        statement->bind(2, static_cast<qint64>(step.from));
        if (auto done = statement->step(); !done) {
            return std::unexpected(done.error());
        }
        // SQLite reports the rows of the latest finished change on this connection, so this has to
        // be read before another statement changes anything.
        const int counted = sqlite3_changes(step.db);
        for (const auto& message : raiseMessages) {
            if (message.to == step.to) {
                step.afterMessage = QStringLiteral("history v%1->v%2 didMigrate: bumped schemaVersion on %3")
                                        .arg(step.from)
                                        .arg(step.to)
                                        .arg(counted) +
                                    QString::fromLatin1(message.tail);
            }
        }
        return {};
    }
};

// The default case also takes numbers outside the known range, so runStep has to call refusal
// first.
std::unique_ptr<MigrationStep> stepFrom(int from) {
    switch (from) {
    case 1:
        return std::make_unique<SealPlainTexts>();
    case 2:
        return std::make_unique<BackfillWordCounts>();
    case 9:
        return std::make_unique<AssignSequenceNumbers>();
    default:
        return std::make_unique<RaiseSchemaVersion>();
    }
}

// Why a step cannot run at all: no such step, or it needs a field key that
// would be lost at exit.
std::optional<HistoryDatabaseError> refusal(int from, bool cipherIsPersistent) {
    // Starting at the current version is refused too, because the target then lies beyond it.
    const int to = from + 1;
    if (from < HistorySchema::oldestVersion || to > HistorySchema::currentVersion) {
        return HistoryDatabaseError{HistoryDatabaseError::Kind::unknownLayout, 0,
                                    QStringLiteral("no step from version %1").arg(from)};
    }
    if ((from == 1 || from == 2) && !cipherIsPersistent) {
        return HistoryDatabaseError{HistoryDatabaseError::Kind::keyUnavailable, 0,
                                    QStringLiteral("step %1 to %2 needs the field key").arg(from).arg(to)};
    }
    return std::nullopt;
}

// One exclusive transaction: before, the layout change, after, the new
// user_version, commit. Any failure rolls all of it back.
Result runInTransaction(MigrationStep& work, StepContext& step) {
    sqlite3* db = step.db;
    if (auto begun = HistorySqlStatement::exec(db, QStringLiteral("BEGIN EXCLUSIVE")); !begun) {
        return std::unexpected(asMigration(begun.error()));
    }
    // The result of ROLLBACK is dropped, so the caller learns of the error that caused it.
    const auto rollback = [&](const HistoryDatabaseError& error) -> Result {
        HistorySqlStatement::exec(db, QStringLiteral("ROLLBACK"));
        return std::unexpected(asMigration(error));
    };
    // Has to precede changeLayout, which drops the table that `before` reads.
    if (auto before = work.before(step); !before) {
        return rollback(before.error());
    }
    if (auto changed = changeLayout(db, step.from, step.to); !changed) {
        return rollback(changed.error());
    }
    if (auto after = work.after(step); !after) {
        return rollback(after.error());
    }
    if (auto versioned =
            HistorySqlStatement::exec(db, QStringLiteral("PRAGMA user_version = %1").arg(step.to));
        !versioned) {
        return rollback(versioned.error());
    }
    if (auto committed = HistorySqlStatement::exec(db, QStringLiteral("COMMIT")); !committed) {
        return rollback(committed.error());
    }
    return {};
}

} // namespace

Result HistoryMigrationPlan::migrate(sqlite3* db, int fromVersion,
                                     const HistoryMigrationEnvironment& environment) {
    // Each pass commits on its own: from 9, a failure in the step from 10 to 11 leaves the
    // database at 10. A `fromVersion` at or above the current version runs nothing and succeeds.
    for (int version = fromVersion; version < HistorySchema::currentVersion; ++version) {
        if (auto step = runStep(db, version, environment); !step) {
            return step;
        }
    }
    return {};
}

Result HistoryMigrationPlan::runStep(sqlite3* db, int from, const HistoryMigrationEnvironment& environment) {
    if (auto refused = refusal(from, environment.cipherIsPersistent)) {
        return std::unexpected(*refused);
    }
    StepContext step{db, from, from + 1,
                     [&environment](const QString& message) {
                         if (environment.log) {
                             environment.log(message);
                         } else {
                             AppLog::fileSink::migration(message);
                         }
                     },
                     environment.defaults};
    // One object serves the whole step, because its members carry the data from `before` to
    // `after` and on to `afterCommit`.
    const std::unique_ptr<MigrationStep> work = stepFrom(from);
    if (auto done = runInTransaction(*work, step); !done) {
        return done;
    }
    work->afterCommit(step);
    step.log(step.afterMessage);
    return {};
}

} // namespace wf
