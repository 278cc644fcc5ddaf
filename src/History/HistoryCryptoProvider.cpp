/*
 * Keeps one cipher for the whole process behind a mutex and swaps it as a whole. Readers get a
 * shared pointer, so a caller that took the cipher before a swap keeps the old one alive and
 * finishes with it. The slot starts with a random key, and installFrom replaces that only when the
 * key store delivers one.
 */
#include "History/HistoryCryptoProvider.h"

#include "History/HistoryCryptoKeyStore.h"
#include "Logging/AppLog.h"

#include <mutex>

namespace wf {
namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<const HistoryCrypto> crypto =
        std::make_shared<const HistoryCrypto>(HistoryCrypto::makeEphemeral());
    // Changed only together with crypto under the mutex, so the two always agree.
    bool ephemeral = true;
};

Slot& slot() {
    static Slot instance; // thread-safe one-time initialisation
    return instance;
}

} // namespace

std::shared_ptr<const HistoryCrypto> HistoryCryptoProvider::current() {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.crypto;
}

void HistoryCryptoProvider::install(const HistoryCrypto& crypto) {
    Slot& s = slot();
    // Built before the lock is taken, so other threads wait only for the swap.
    auto next = std::make_shared<const HistoryCrypto>(crypto);
    std::lock_guard lock(s.mutex);
    s.crypto = std::move(next);
    s.ephemeral = false;
}

bool HistoryCryptoProvider::isEphemeral() {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.ephemeral;
}

void HistoryCryptoProvider::resetToEphemeralForTesting() {
    Slot& s = slot();
    auto next = std::make_shared<const HistoryCrypto>(HistoryCrypto::makeEphemeral());
    std::lock_guard lock(s.mutex);
    s.crypto = std::move(next);
    s.ephemeral = true;
}

std::expected<void, HistoryCryptoError> HistoryCryptoProvider::installFrom(HistoryCryptoKeyStore& store) {
    auto crypto = HistoryCrypto::fromKeyStore(store);
    if (!crypto) {
        const QString description = crypto.error().description();
        AppLog::systemLog(
            AppLog::Category::lifecycle, AppLog::Level::error,
            QStringLiteral("history crypto key load failed: %1 — using ephemeral key, entries will "
                           "not survive restart")
                .arg(description));
        AppLog::fileSink::lifecycle(QStringLiteral("history crypto key load failed: ") + description +
                                    QStringLiteral(" — ephemeral fallback"));
        // The slot is not touched on this path: whichever cipher was current before the call stays
        // current.
        return std::unexpected(crypto.error());
    }
    install(*crypto);
    AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::info,
                      QStringLiteral("history crypto key loaded from keychain"));
    return {};
}

} // namespace wf
