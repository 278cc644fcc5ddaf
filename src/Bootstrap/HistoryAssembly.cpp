/*
 * Sets up the dictation history: its encryption key, the store, the lexicon snapshots and the
 * user-facing warnings. build() starts the key installer, opens the store and then connects both
 * to the notices and banners, so the bind steps rely on the installer and the store being there. A
 * key that arrives late causes this run's records to be sealed again. At quit, settleAtQuit()
 * gives pending writes a bounded time and reports what is left.
 */
#include "Bootstrap/HistoryAssembly.h"

#include "Bootstrap/HistoryCryptoInstaller.h"
#include "Bootstrap/HistoryWriteWarning.h"
#include "Bootstrap/KeyringNotices.h"
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryDatabase.h"
#include "Layer3/FoundationModelBackend.h"
#include "Logging/AppLog.h"
#include "Storage/UserDefaults.h"
#include "UI/Components/EngineFeedback.h"

namespace wf {

namespace {

// The history store's integer keys in the user defaults.
class UserDefaultsHistoryDefaults final : public HistoryDefaults {
public:
    explicit UserDefaultsHistoryDefaults(UserDefaults& defaults)
        : defaults_(defaults) {}
    std::optional<std::int64_t> integer(const QString& key) const override {
        return defaults_.integerValue(key);
    }
    void setInteger(const QString& key, std::int64_t value) override { defaults_.setInteger(key, value); }

private:
    // Only a reference: the user defaults must outlive this adapter and the store that reads
    // through it.
    UserDefaults& defaults_;
};

} // namespace

HistoryAssembly::HistoryAssembly(Input input)
    : in_(std::move(input)) {}

HistoryAssembly::~HistoryAssembly() = default;

std::expected<void, HistoryStoreFatalFailure> HistoryAssembly::build() {
    stats_ = std::make_unique<DictationStats>();

    HistoryKeyInstaller::Options keyOptions;
    // Counts in the database file directly, because the store is not open yet when the installer
    // starts. A failed count is passed on as an error text, which keeps it distinct from a count
    // of zero.
    keyOptions.recordsOnDisk = []() -> std::expected<std::int64_t, QString> {
        auto counted = HistoryDatabase::countRecords(HistoryStore::defaultFile());
        if (!counted) {
            return std::unexpected(counted.error().description());
        }
        return *counted;
    };
    keyInstaller_ = std::make_unique<HistoryKeyInstaller>(in_.keychain, std::move(keyOptions));
    keyInstaller_->start();

    // Made before the store, which is opened with a reference to it.
    defaults_ = std::make_unique<UserDefaultsHistoryDefaults>(in_.defaults);
    // Records are read once the application is ready (`beginLoading`).
    auto created =
        HistoryStore::open(HistoryStore::defaultFile(), HistoryStore::defaultRetentionDays, *defaults_);
    // A fatal failure leaves no store behind and skips all the bindings below; settleAtQuit()
    // allows for that. A file that could not be opened while the store still runs in memory is a
    // different case, reported by showOpenFailure().
    if (!created) {
        return std::unexpected(created.error());
    }
    store_ = std::move(*created);
    // Comparisons ask the on-device model, a new backend each time.
    store_->setOnDeviceBackendMaker([] { return std::make_shared<FoundationModelBackend>(); });

    lexiconSnapshots_ = std::make_unique<LexiconSnapshotStore>(LexiconSnapshotStore::loadOrSeed());
    bindKeyInstaller();
    bindWriteWarning();
    showOpenFailure();
    return {};
}

void HistoryAssembly::bindKeyInstaller() {
    // Reads the installer's present notice rather than a signal argument, so the same function
    // serves the first display and each later change. No notice is passed on as nullopt.
    const auto showNotice = [this] {
        if (!in_.keyringNotices) {
            return;
        }
        const auto& notice = keyInstaller_->notice();
        in_.keyringNotices->set(KeyringNotices::Topic::historyKey,
                                notice ? std::optional(KeyringNotices::Notice{notice->headline, notice->text})
                                       : std::nullopt);
    };
    QObject::connect(keyInstaller_.get(), &HistoryKeyInstaller::noticeChanged, store_.get(), showNotice);
    // The installer was started before this connection existed, so a notice it already had would
    // otherwise not be shown.
    showNotice();
    // Texts written while the per-run key stood in are sealed again with the
    // persistent key. Only records held whole in memory can hold them: those
    // made or changed in this run.
    QObject::connect(keyInstaller_.get(), &HistoryKeyInstaller::installedLate, store_.get(),
                     [store = store_.get()](const std::shared_ptr<const HistoryCrypto>& perRun) {
                         const auto current = HistoryCryptoProvider::current();
                         int resealed = 0;
                         for (const auto& entry : store->entries()) {
                             // Opens with the per-run key and seals with the current one; true
                             // marks a record that changed. If two of three records change, the
                             // count is 2 and the store is saved once after the loop.
                             if (entry->resealFrom(*perRun, *current)) {
                                 ++resealed;
                             }
                         }
                         // With nothing resealed there is nothing to write, but the announcement
                         // and the log entry below still follow.
                         if (resealed > 0) {
                             store->saveAndNotify(QStringLiteral("history-key"));
                         }
                         // Rows on screen read their texts again: those of
                         // earlier runs open now, and those that still do not
                         // say that their key is gone.
                         store->announceTextKey();
                         AppLog::systemLog(
                             AppLog::Category::history, AppLog::Level::notice,
                             QStringLiteral("history key arrived late: %1 record(s) of this run "
                                            "sealed again with it")
                                 .arg(resealed));
                     });
}

void HistoryAssembly::showOpenFailure() {
    const auto& failure = store_->openFailure();
    // Without a banner model there is nowhere to show the failure, and the store goes on in
    // memory.
    if (!failure || !in_.engineFeedback) {
        return;
    }
    // The store runs in memory: what is dictated now is gone at quit, and the
    // user's file waits untouched for a repair.
    EngineBanner banner;
    banner.message = HistoryWriteBacklog::warningTitle();
    banner.kind = EngineBanner::Kind::error;
    banner.detail = failure->userMessage() +
                    QStringLiteral(" Neue Diktate bleiben nur bis zum Beenden erhalten; die Datei bleibt "
                                   "unverändert: ") +
                    HistoryStore::defaultFile();
    in_.engineFeedback->setBanner(banner, std::nullopt);
}

void HistoryAssembly::bindWriteWarning() {
    // Without a banner model no warning object is made, and backlog changes are not followed.
    if (!in_.engineFeedback) {
        return;
    }
    writeWarning_ = std::make_unique<HistoryWriteWarning>(*in_.engineFeedback);
    // The banner model is the context object, so the warning is no longer updated once the model
    // is gone.
    QObject::connect(store_.get(), &HistoryStore::writeBacklogChanged, in_.engineFeedback.get(),
                     [this] { writeWarning_->follow(store_->writeBacklog()); });
}

HistoryWriteBacklog HistoryAssembly::settleAtQuit(std::chrono::milliseconds bound) {
    // Nothing can be waiting when build() has not run or ended in a fatal failure.
    if (!store_) {
        return {};
    }
    // Read before settling, because afterwards an empty backlog no longer tells whether anything
    // had to be waited for. It keeps an ordinary quit from logging a success message.
    const bool waited = !store_->writeBacklog().isEmpty();
    HistoryWriteBacklog left = store_->settleWrites(bound);
    if (left.isEmpty()) {
        if (waited) {
            AppLog::systemLog(AppLog::Category::history, AppLog::Level::notice,
                              QStringLiteral("quit: waiting history records written"));
        }
        return left;
    }
    // Something is still unwritten after the bound. With two records, a bound of 3000 ms and no
    // error, the message reads "quit: 2 history record(s) could not be saved after 3000 ms: write
    // still running". The caller gets the same backlog back.
    AppLog::emit(AppLog::Category::history, AppLog::Level::fault,
                 QStringLiteral("quit: %1 history record(s) could not be saved after %2 ms: %3")
                     .arg(left.waitingEntries)
                     .arg(bound.count())
                     .arg(left.error ? left.error->description() : QStringLiteral("write still running")),
                 QStringLiteral("history.quit.unsaved"),
                 {{QStringLiteral("records"), QString::number(left.waitingEntries)},
                  {QStringLiteral("waitedMs"), QString::number(bound.count())}});
    return left;
}

} // namespace wf
