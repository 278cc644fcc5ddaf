#pragma once

#include "Crypto/KeychainStore.h"
#include "EgressAPI/EgressHTTPRequest.h"
#include "History/TranscriptEvent.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace wf::test {

// A QCoreApplication for tests that need the GUI thread's event loop.
void ensureApp();

// An in-memory keyring; `failing` makes every call answer "could not ask".
class MemoryKeychain final : public KeychainStore {
public:
    std::expected<void, KeychainError> save(const QString& service, const QString& account,
                                            const QString& value) override;
    std::expected<std::optional<QString>, KeychainError> load(const QString& service,
                                                              const QString& account) override;
    std::expected<void, KeychainError> remove(const QString& service, const QString& account) override;

    void setFailing(bool failing);
    std::optional<QString> stored(const QString& service, const QString& account) const;
    // How often load() was called.
    int loads() const;
    // Replaces an item behind the back of every store, as another writer would.
    void put(const QString& service, const QString& account, const QString& value);

private:
    mutable std::mutex lock_;
    bool failing_ = false;
    int loads_ = 0;
    std::map<std::pair<QString, QString>, QString> items_;
};

// A parsed GET of `target` with the given header lines ("Name: value").
EgressHTTPRequest get(const QString& target, const std::vector<QString>& headerLines = {});

TranscriptEvent event(std::uint64_t seq, const QString& text = QStringLiteral("Hallo"));

} // namespace wf::test
