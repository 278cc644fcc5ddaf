/*
 * Keeps the dictation history as a newest-first list in memory and passes each change on to a
 * database worker, so appends and edits show at once while the disk follows behind. Opening tries
 * the file, then an in-memory database, and gives up only when both fail. Records come in through
 * one read whose result the worker leaves in a shared, mutex-guarded slot; the store's thread
 * takes it from there and merges it with what was appended meanwhile. Edits run as fetch, set,
 * save, and deletions wait for their write before the list shrinks. The statistics tally watches
 * the listed records and must hear of each change of the list before the signals go out.
 */
#include "History/HistoryStore.h"

#include "Foundation/Paths.h"
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryDefaults.h"
#include "History/HistoryStatsTally.h"
#include "Logging/AppLog.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <iterator>

namespace wf {
namespace {

const QString lastSeqKey = QString::fromLatin1(HistoryDefaults::lastSeqKey);

bool isUnicodeWhiteSpace(QChar c) {
    return c.isSpace();
}

} // namespace

QString HistoryStoreFatalFailure::title() const {
    return QStringLiteral("Wortfunk kann die Historie nicht starten");
}

QString HistoryStoreFatalFailure::informativeText() const {
    return QStringLiteral(
               "Der History-Speicher ist weder auf der Festplatte noch im Arbeitsspeicher "
               "initialisierbar. Die App wird beendet.\n\nTechnischer Hinweis (für Bug-Reports): ") +
           error.description();
}

QString HistoryStoreFatalFailure::buttonTitle() const {
    return QStringLiteral("Beenden");
}

// Each `clock` below is moved on; clang-tidy 14 cannot read the std::expected
// returns of GCC 12 and so misses those moves.
// NOLINTBEGIN(performance-unnecessary-value-param)
HistoryStore::Created HistoryStore::loadOrSeed(int retentionDays, HistoryDefaults& defaults, Clock clock) {
    return loadOrSeed(defaultFile(), retentionDays, defaults, std::move(clock));
}

QString HistoryStore::defaultFile() {
    return Paths::appSupport() + QStringLiteral("/history.store");
}

// After an in-memory fallback the wait returns at once, because that store is already marked as
// loaded.
HistoryStore::Created HistoryStore::loadOrSeed(const QString& path, int retentionDays,
                                               HistoryDefaults& defaults, Clock clock) {
    auto created = create(path, retentionDays, defaults, std::move(clock));
    if (created) {
        (*created)->waitUntilLoaded();
    }
    return created;
}

HistoryStore::Created HistoryStore::open(const QString& path, int retentionDays, HistoryDefaults& defaults,
                                         Clock clock) {
    return create(path, retentionDays, defaults, std::move(clock));
}

HistoryStore::Created HistoryStore::create(const QString& path, int retentionDays, HistoryDefaults& defaults,
                                           Clock clock) {
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also answers true for a folder that already exists. A failure is only logged here;
    // whether the file can be used is decided by openFile below, whose error leads to the
    // fallback.
    if (!QDir().mkpath(folder)) {
        AppLog::systemLog(AppLog::Category::history, AppLog::Level::fault,
                          QStringLiteral("history store directory create failed at %1: %2")
                              .arg(folder, QStringLiteral("cannot create folder")));
    }
    HistoryMigrationEnvironment environment;
    environment.defaults = &defaults;
    // Tells the migration whether the current cipher is one that outlives this launch; it is asked
    // before the file is opened, as the environment goes into openFile.
    environment.cipherIsPersistent = !HistoryCryptoProvider::isEphemeral();
    auto database = HistoryDatabase::openFile(path, environment);
    if (database) {
        return std::make_unique<HistoryStore>(std::move(*database), retentionDays, defaults,
                                              std::move(clock));
    }
    const QString description = database.error().description();
    AppLog::systemLog(
        AppLog::Category::settings, AppLog::Level::error,
        QStringLiteral("history on-disk container failed at %1: %2 — falling back to in-memory, old "
                       "file stays on disk for manual inspection")
            .arg(path, description));
    AppLog::fileSink::settings(QStringLiteral("history on-disk container failed at ") + path +
                               QStringLiteral(": ") + description + QStringLiteral("; in-memory fallback"));
    // The clock is still whole here: the move into the file-backed store happens only on the path
    // that has already returned.
    auto fallback = loadInMemoryFallback(retentionDays, defaults, std::move(clock));
    // Keeps the file's error on a store that otherwise works, so openFailure() can tell why it
    // runs in memory. When the fallback fails as well there is no store to put it on, and the
    // caller gets the in-memory error instead.
    if (fallback) {
        (*fallback)->openFailure_ = database.error();
    }
    return fallback;
}

HistoryStore::Created HistoryStore::loadInMemoryFallback(int retentionDays, HistoryDefaults& defaults,
                                                         Clock clock) {
    auto database = HistoryDatabase::openInMemory();
    if (!database) {
        const QString description = database.error().description();
        AppLog::systemLog(
            AppLog::Category::settings, AppLog::Level::fault,
            QStringLiteral("history in-memory fallback also failed: %1 — terminating").arg(description));
        AppLog::fileSink::settings(QStringLiteral("history in-memory fallback also failed: ") + description +
                                   QStringLiteral(" — terminating"));
        return std::unexpected(HistoryStoreFatalFailure{database.error()});
    }
    auto store =
        std::make_unique<HistoryStore>(std::move(*database), retentionDays, defaults, std::move(clock));
    // With this set, beginLoading and waitUntilLoaded return at once, so no read is started and
    // loadedChanged is not sent for this store.
    store->loaded_ = true; // nothing to read
    return store;
}
// NOLINTEND(performance-unnecessary-value-param)

HistoryStore::HistoryStore(std::unique_ptr<HistoryDatabase> database, int retentionDays,
                           HistoryDefaults& defaults, Clock clock)
    : database_(std::make_unique<HistoryDatabaseWorker>(std::move(database)))
    , retentionDays_(retentionDays)
    , defaults_(defaults)
    , clock_(std::move(clock))
    , statsTally_(std::make_shared<HistoryStatsTally>()) {
    // The saved counter may be lost or behind (a reset settings file): the
    // rows themselves say which numbers are taken, before the first append.
    const auto stored = defaults_.integer(lastSeqKey);
    // A missing, zero or negative setting counts as 0. For example, with 40 saved and rows
    // numbered up to 57, the counter becomes 57, 57 is written back, and the next append gets 58.
    const std::uint64_t saved = stored && *stored > 0 ? static_cast<std::uint64_t>(*stored) : 0;
    sequenceCounter_ = std::max(saved, database_->largestSequenceNumber());
    if (sequenceCounter_ > saved) {
        defaults_.setInteger(lastSeqKey, static_cast<std::int64_t>(sequenceCounter_));
    }
    // Set before the callback is registered, so the worker finds a receiver from its first report
    // on.
    readSlot_->receiver = this;
    // Called by the worker, so it touches the store only by posting to it. The lambda shares
    // ownership of the slot, which keeps the mutex valid after the store is gone, and the lock is
    // held while posting so that the destructor cannot finish in between.
    database_->setOnBacklogChanged([slot = readSlot_](const HistoryWriteBacklog& backlog) {
        const std::lock_guard lock(slot->mutex);
        if (slot->receiver != nullptr) {
            QMetaObject::invokeMethod(
                slot->receiver,
                [store = static_cast<HistoryStore*>(slot->receiver), backlog] {
                    store->adoptBacklog(backlog);
                },
                Qt::QueuedConnection);
        }
    });
}

void HistoryStore::adoptBacklog(const HistoryWriteBacklog& backlog) {
    // The same state can arrive twice, once directly through settleWrites and once through the
    // queued callback; the comparison keeps the second one from sending the signal again.
    if (backlog == writeBacklog_) {
        return;
    }
    writeBacklog_ = backlog;
    Q_EMIT writeBacklogChanged();
}

// Adopts the worker's answer directly rather than waiting for the queued callback, so the returned
// backlog is current even when the event loop no longer turns.
HistoryWriteBacklog HistoryStore::settleWrites(std::chrono::milliseconds bound) {
    adoptBacklog(database_->settle(bound));
    return writeBacklog_;
}

HistoryStore::~HistoryStore() {
    // Waits for a callback that is just posting, then cuts the store off from later ones. This has
    // to happen before the members go: readSlot_ is destroyed ahead of database_, and the worker's
    // lambdas then keep the slot alive themselves. Calls already queued are dropped by Qt with the
    // receiving QObject.
    const std::lock_guard lock(readSlot_->mutex);
    readSlot_->receiver = nullptr;
}

void HistoryStore::beginLoading() {
    // A read that is running or has been taken is not asked for twice, so callers need not check
    // first.
    if (loading_ || loaded_) {
        return;
    }
    loading_ = true;
    std::optional<QDateTime> purgeBefore;
    // A retention of 0 or less means that nothing is purged. With 30 days, a start on 14 March at
    // 09:00 local time purges what is older than 12 February at 09:00 (in a year without a leap
    // day).
    if (retentionDays_ >= 1) {
        // Calendar days in local time, so the clock time holds across DST changes.
        purgeBefore = now().toLocalTime().addDays(-retentionDays_);
    }
    // The result is put into the slot before the call is posted, so takeRead finds it whether it
    // runs from the event loop or directly from waitUntilLoaded. The queued call carries no
    // records, only the notice that they are there.
    database_->read(purgeBefore, thread(), [slot = readSlot_](HistoryDatabaseWorker::ReadResult read) {
        const std::lock_guard lock(slot->mutex);
        slot->result = std::move(read);
        if (slot->receiver != nullptr) {
            QMetaObject::invokeMethod(
                slot->receiver, [store = static_cast<HistoryStore*>(slot->receiver)] { store->takeRead(); },
                Qt::QueuedConnection);
        }
    });
}

void HistoryStore::waitUntilLoaded() {
    if (loaded_) {
        return;
    }
    // Does nothing when a read is already under way; the flush then waits for that one.
    beginLoading();
    database_->flush(std::chrono::hours(1));
    // Taken by hand because the queued takeRead cannot run while this thread is blocked. That call
    // still arrives later and finds the slot empty. Should the wait end without a result, the slot
    // is empty now and the queued call brings the records in.
    takeRead();
}

void HistoryStore::takeRead() {
    std::optional<HistoryDatabaseWorker::ReadResult> read;
    {
        const std::lock_guard lock(readSlot_->mutex);
        // Swapping leaves the slot's optional empty, where a move would leave it engaged with a
        // moved-from value that a second call would adopt. It also keeps the lock short: adoptRead
        // sends signals, and those must not run under the worker's mutex.
        read.swap(readSlot_->result);
    }
    if (read && !loaded_) {
        adoptRead(std::move(*read));
    }
}

void HistoryStore::adoptRead(HistoryDatabaseWorker::ReadResult read) {
    // Set before the signals, so a listener that calls waitUntilLoaded or fetchEntry does not
    // start over. It is set after a failed read too: the store then goes on with the records
    // appended so far, and loadedChanged still fires below.
    loaded_ = true;
    if (!read) {
        AppLog::systemLog(AppLog::Category::settings, AppLog::Level::error,
                          QStringLiteral("history refresh fetch failed: %1").arg(read.error().description()));
    } else {
        auto taken = context_.adopt(std::move(*read));
        std::uint64_t largest = 0;
        for (const auto& entry : taken) {
            largest = std::max(largest, entry->sequenceNumber());
            entry->watchWith(statsTally_);
        }
        // The counter never goes down here: appends made during the read may already have taken it
        // past the largest number read.
        if (sequenceCounter_ < largest) {
            sequenceCounter_ = largest;
            defaults_.setInteger(lastSeqKey, static_cast<std::int64_t>(largest));
        }
        if (entries_.empty()) {
            entries_ = std::move(taken);
        } else {
            // Appended while the read ran: newer on the whole, and behind stored
            // records of the same time, as an append places them.
            std::vector<std::shared_ptr<HistoryEntry>> merged;
            merged.reserve(taken.size() + entries_.size());
            // Both lists must already be newest first. On equal times std::merge takes from the
            // first range, so stored records stay ahead: stored 12:05 and 12:00 merged with an
            // appended 12:05 gives stored 12:05, appended 12:05, 12:00.
            std::merge(taken.begin(), taken.end(), entries_.begin(), entries_.end(),
                       std::back_inserter(merged),
                       [](const auto& a, const auto& b) { return a->timestamp() > b->timestamp(); });
            entries_ = std::move(merged);
        }
        // Comes before the signals, since a listener may ask for statistics() right away and must
        // get a fresh count.
        statsTally_->invalidate();
        Q_EMIT entriesChanged();
        notifyRefreshed();
    }
    Q_EMIT loadedChanged();
}

QDateTime HistoryStore::now() const {
    // An empty clock means the system time in UTC; beginLoading converts to local time itself.
    return clock_ ? clock_() : QDateTime::currentDateTimeUtc();
}

void HistoryStore::notifyRefreshed() {
    if (onEntriesRefreshed_) {
        QSet<QUuid> ids;
        for (const auto& entry : entries_) {
            ids.insert(entry->id());
        }
        onEntriesRefreshed_(ids);
    }
}

// Brings the list in line with the context after a deletion: what the context no longer finds by
// id leaves the list. The remaining records keep their order and identity, so pointers held
// elsewhere stay good.
void HistoryStore::refresh() {
    std::vector<std::shared_ptr<HistoryEntry>> kept;
    kept.reserve(entries_.size());
    QList<QUuid> removed;
    for (auto& entry : entries_) {
        if (context_.find(entry->id()) != nullptr) {
            // Moving leaves null pointers behind in entries_, so nothing may read the list until
            // the kept records replace it below.
            kept.push_back(std::move(entry));
        } else {
            removed << entry->id();
            // Detaches the tally, as someone else may still hold the removed record and change it;
            // that must no longer move the totals.
            entry->watchWith({});
        }
    }
    entries_ = std::move(kept);
    if (!removed.isEmpty()) {
        statsTally_->invalidate();
        Q_EMIT entriesRemoved(removed);
        Q_EMIT entriesChanged();
    }
    // Runs even when nothing was removed, because the callback is told about each refresh, not
    // just about changes.
    notifyRefreshed();
}

// The number is set before the record enters the context, so the written row carries it. The write
// is only queued; the list, the tally and the signals follow without waiting for the disk.
void HistoryStore::append(const std::shared_ptr<HistoryEntry>& entry) {
    ++sequenceCounter_;
    entry->set(&HistoryEntryFields::sequenceNumber, sequenceCounter_);
    defaults_.setInteger(lastSeqKey, static_cast<std::int64_t>(sequenceCounter_));
    Q_EMIT sequenceCounterChanged();

    context_.insert(entry);
    database_->write(context_.takeChanges(), QStringLiteral("append"));
    // In place: a copy of the list would cost every append the history's size.
    const auto place = std::find_if(entries_.begin(), entries_.end(), [&](const auto& other) {
        // Finds the first strictly older record, so a new one goes behind those of the same time.
        // In a list of 12:03 and 12:01, a record of 12:02 goes between them and another of 12:01
        // goes last. A record newer than the whole list is placed after one comparison.
        return other->timestamp() < entry->timestamp();
    });
    entries_.insert(place, entry);
    entry->watchWith(statsTally_);
    // The tally relies on the record already standing at its place: on equal times it keeps the
    // name it has, since the new record went in behind.
    statsTally_->appended(*entry);
    Q_EMIT entryAppended(entry);
    Q_EMIT entriesChanged();

    if (egressEventHub_) {
        // Some entries yield no event; these are listed and stored but not published.
        if (auto event = TranscriptEvent::from(*entry)) {
            egressEventHub_->publish(*event);
        }
    }
}

void HistoryStore::append(const std::vector<std::shared_ptr<HistoryEntry>>& batch) {
    if (batch.empty()) {
        return;
    }
    // Numbers follow the order of the batch, while places in the list follow the times. From a
    // counter of 10, three entries get 11, 12 and 13, and the settings are written once, with 13.
    for (const auto& entry : batch) {
        ++sequenceCounter_;
        entry->set(&HistoryEntryFields::sequenceNumber, sequenceCounter_);
        context_.insert(entry);
    }
    defaults_.setInteger(lastSeqKey, static_cast<std::int64_t>(sequenceCounter_));
    Q_EMIT sequenceCounterChanged();
    database_->write(context_.takeChanges(), QStringLiteral("append"));
    for (const auto& entry : batch) {
        const auto place = std::find_if(entries_.begin(), entries_.end(), [&](const auto& other) {
            return other->timestamp() < entry->timestamp();
        });
        entries_.insert(place, entry);
        entry->watchWith(statsTally_);
        statsTally_->appended(*entry);
    }
    Q_EMIT entriesChanged();
    if (egressEventHub_) {
        // Publishing waits until the whole batch is listed and announced, so a subscriber that
        // looks at the store finds all of it.
        for (const auto& entry : batch) {
            if (auto event = TranscriptEvent::from(*entry)) {
                egressEventHub_->publish(*event);
            }
        }
    }
}

HistoryDatabaseWorker::TextSearch HistoryStore::searchTexts(const QString& query,
                                                            std::function<bool()> superseded) {
    // Records changed without a save yet are searched as they stand.
    HistoryDatabaseWorker::UnsavedTexts unsaved;
    // The texts are copied out here, on the store's thread, so the worker need not touch live
    // records while it searches. They are keyed by id so that they can stand in for the rows on
    // disk.
    for (const auto& entry : context_.unsaved()) {
        unsaved.emplace(entry->id(), HistoryComputations::SearchedTexts::of(entry->stored()));
    }
    return database_->searchTexts(HistoryComputations::queryKey(query), std::move(unsaved),
                                  std::move(superseded));
}

// Gives the shared record itself, not a copy, so changes made through it show in the list at once.
// Callers get null for an unknown id as well as for a row that could not be loaded, and the update
// methods below then do nothing.
std::shared_ptr<HistoryEntry> HistoryStore::fetchEntry(const QUuid& id) {
    auto found = context_.find(id);
    if (!found && !loaded_) {
        waitUntilLoaded(); // a record of the file asked for before the read was taken
        found = context_.find(id);
    }
    if (!found) {
        return nullptr;
    }
    // Every caller changes the record: it needs the whole row, or a save
    // would write defaults over the texts it did not read.
    if (auto loaded = found->load(); !loaded) {
        AppLog::systemLog(AppLog::Category::history, AppLog::Level::fault,
                          QStringLiteral("history fetch failed: %1").arg(loaded.error()));
        return nullptr;
    }
    return found;
}

void HistoryStore::saveAndNotify(const QString& reason) {
    // Hands over what has changed in the context since the last takeChanges and returns without
    // waiting; a failed write shows up through the backlog, not here.
    database_->write(context_.takeChanges(), reason);
    // The list holds the same records in the same places: no list notification
    // (each record tells of its own changes). Comparing it with itself would
    // cost every edit a pass over the history.
}

void HistoryStore::announceTextKey() {
    Q_EMIT textKeyChanged();
}

// Given values win over stored ones and other keys stay: {a: 1, b: 2} merged with {b: 3} gives {a:
// 1, b: 3}. Works on a copy of the map and sets it back as a whole, since the setter is what
// records the change.
void HistoryStore::mergeExtraMetadata(const QUuid& id, const HistoryMetadata& pairs) {
    const auto entry = fetchEntry(id);
    if (!entry) {
        return;
    }
    HistoryMetadata map = entry->extraMetadata().value_or(HistoryMetadata{});
    for (const auto& [key, value] : pairs) {
        map[key] = value;
    }
    entry->setExtraMetadata(map);
    saveAndNotify(QStringLiteral("extra-metadata"));
}

void HistoryStore::updateInjectionOutcome(const QUuid& id, const QString& outcome,
                                          const std::optional<QString>& focusedBundleID) {
    HistoryMetadata pairs{{QStringLiteral("injectionOutcome"), outcome}};
    // Without a focused application the key is left out of the pairs, so a value stored earlier
    // stays as it is.
    if (focusedBundleID) {
        pairs.emplace(QStringLiteral("injectionFocusedBundleID"), *focusedBundleID);
    }
    mergeExtraMetadata(id, pairs);
}

void HistoryStore::updateShadowLayer3(const QUuid& id, const QString& output,
                                      const std::optional<QString>& prompt, std::optional<double> diffRatio,
                                      std::optional<std::int64_t> latencyMs,
                                      const std::optional<QString>& backend, std::int64_t tokenCount,
                                      std::int64_t threshold) {
    const auto entry = fetchEntry(id);
    if (!entry) {
        return;
    }
    // Encrypted here because the field holds the cipher form and is set directly, whereas the
    // prompt goes through its own setter.
    entry->set(&HistoryEntryFields::layer3OutputCipher,
               HistoryCryptoProvider::current()->loggedEncrypt(output, QStringLiteral("layer3Output")));
    if (prompt) {
        entry->setSmoothingPrompt(prompt);
    }
    // Set unconditionally, so none clears an earlier ratio; a missing prompt, backend or latency
    // leaves the stored value alone.
    entry->set(&HistoryEntryFields::layer3DiffRatio, diffRatio);
    if (backend) {
        entry->set(&HistoryEntryFields::layer3Backend, backend);
    }
    if (latencyMs) {
        entry->set(&HistoryEntryFields::llmMs, latencyMs);
    }
    entry->set(&HistoryEntryFields::layer3SkippedTokenCount, std::optional<std::int64_t>(tokenCount));
    entry->set(&HistoryEntryFields::layer3SkippedThreshold, std::optional<std::int64_t>(threshold));
    saveAndNotify(QStringLiteral("shadow-update"));
}

void HistoryStore::updateShadowSkipReason(const QUuid& id, const QString& reason) {
    const auto entry = fetchEntry(id);
    if (!entry) {
        return;
    }
    entry->set(&HistoryEntryFields::layer3ShadowSkippedReason, std::optional<QString>(reason));
    saveAndNotify(QStringLiteral("shadow-skip-reason"));
}

void HistoryStore::setEntryFavorite(const QUuid& id, bool favorite) {
    const auto entry = fetchEntry(id);
    if (!entry) {
        return;
    }
    entry->set(&HistoryEntryFields::isFavorite, favorite);
    saveAndNotify(QStringLiteral("favorite"));
}

// Moves two ends inward without copying, then cuts once. For two spaces, "ab" and one space, begin
// stops at 2 and end at 4, giving mid(2, 2). A text of white space alone makes the ends meet and
// becomes none, just as an empty one does.
std::optional<QString> HistoryStore::normalize(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    qsizetype begin = 0;
    qsizetype end = text->size();
    while (begin < end && isUnicodeWhiteSpace(text->at(begin))) {
        ++begin;
    }
    while (end > begin && isUnicodeWhiteSpace(text->at(end - 1))) {
        --end;
    }
    if (begin == end) {
        return std::nullopt;
    }
    return text->mid(begin, end - begin);
}

void HistoryStore::updateUserCorrection(const QUuid& id, const std::optional<QString>& correction,
                                        const std::optional<QString>& comment) {
    const auto normalizedCorrection = normalize(correction);
    // A comment is kept only together with a correction. Clearing the correction, or passing just
    // white space, therefore clears the comment and the timestamp as well.
    const auto normalizedComment = normalizedCorrection ? normalize(comment) : std::nullopt;
    const auto entry = fetchEntry(id);
    if (!entry) {
        return;
    }
    entry->setUserCorrection(normalizedCorrection);
    entry->setCorrectionComment(normalizedComment);
    entry->set(&HistoryEntryFields::correctionTimestamp,
               normalizedCorrection ? std::optional<QDateTime>(now()) : std::nullopt);
    saveAndNotify(QStringLiteral("user-correction"));
}

void HistoryStore::updateRating(const QUuid& id, std::optional<std::int64_t> rating,
                                const std::optional<QString>& comment) {
    // Unlike the correction's comment, this one does not depend on the other value: it is stored
    // even when the rating is none.
    const auto normalizedComment = normalize(comment);
    const auto entry = fetchEntry(id);
    if (!entry) {
        return;
    }
    entry->set(&HistoryEntryFields::rating, rating);
    entry->setRatingComment(normalizedComment);
    saveAndNotify(QStringLiteral("rating"));
}

// Waits for the read first, so records still on disk are matched too. Matches are collected before
// anything is removed, and the context then turns the removals into one write. The answer is the
// number of matches, 0 without a write when there are none.
std::expected<int, HistoryDatabaseError>
HistoryStore::deleteMatching(const std::function<bool(const HistoryEntry&)>& match) {
    waitUntilLoaded();
    std::vector<std::shared_ptr<HistoryEntry>> found;
    std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(found),
                 [&](const auto& entry) { return match(*entry); });
    if (found.empty()) {
        return 0;
    }
    for (const auto& entry : found) {
        context_.remove(entry);
    }
    // The one write here that blocks, because the caller is to learn its outcome. The list is
    // refreshed only after success, so on an error no removal is signalled.
    if (auto saved = database_->writeAndWait(context_.takeChanges()); !saved) {
        return std::unexpected(saved.error());
    }
    refresh();
    return static_cast<int>(found.size());
}

std::expected<int, HistoryDatabaseError> HistoryStore::deleteEntries(const QDateTime& olderThan) {
    // Strictly older: a record of exactly this time stays, which matches the count entryCount
    // gives for the same argument.
    return deleteMatching([&](const HistoryEntry& entry) { return entry.timestamp() < olderThan; });
}

// An unknown id counts as success, since deleting nothing is not an error.
std::expected<void, HistoryDatabaseError> HistoryStore::deleteEntry(const QUuid& id) {
    auto deleted = deleteMatching([&](const HistoryEntry& entry) { return entry.id() == id; });
    if (!deleted) {
        return std::unexpected(deleted.error());
    }
    return {};
}

std::expected<int, HistoryDatabaseError> HistoryStore::deleteAllEntries() {
    return deleteMatching([](const HistoryEntry&) { return true; });
}

int HistoryStore::entryCount(const QDateTime& olderThan) const {
    const auto older = [&](const auto& entry) { return entry->timestamp() < olderThan; };
    // Halving works only while the older records form the tail of the list. A rewritten time can
    // break that, and then each record is looked at instead.
    if (!statsTally_->timesInOrder(entries_)) {
        return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), older));
    }
    // Searches for the border between "not older" and "older". For times 5, 4, 2, 1 and a limit of
    // 3 it lands on index 2, and the distance to the end, 4 - 2, gives 2 records. An empty list
    // gives 0.
    const auto firstOlder = std::partition_point(entries_.begin(), entries_.end(),
                                                 [&](const auto& entry) { return !older(entry); });
    return static_cast<int>(entries_.end() - firstOlder);
}

HistoryStats HistoryStore::statistics() const {
    // Const for the store, yet the tally behind the pointer may recount the list on this call, so
    // it belongs on the store's thread like the rest.
    return statsTally_->statistics(entries_, now());
}

} // namespace wf
