#include "Bootstrap/HistoryAssembly.h"

#include "Bootstrap/HistoryCryptoInstaller.h"
#include "Bootstrap/KeychainHistoryKeyVault.h"
#include "History/HistoryCryptoProvider.h"
#include "Layer3/FoundationModelBackend.h"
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
    UserDefaults& defaults_;
};

} // namespace

HistoryAssembly::HistoryAssembly(Input input)
    : in_(std::move(input)) {}

HistoryAssembly::~HistoryAssembly() = default;

std::expected<void, HistoryStoreFatalFailure> HistoryAssembly::build() {
    stats_ = std::make_unique<DictationStats>();

    KeychainHistoryKeyVault vault(in_.keychain);
    const auto crypto = AppBootstrap::installHistoryCrypto(vault);
    if (!crypto && in_.engineFeedback) {
        in_.engineFeedback->show(HistoryCryptoProvider::ephemeralKeyNotice(), EngineBanner::Kind::info,
                                 std::nullopt, std::nullopt, false, std::nullopt);
    }

    defaults_ = std::make_unique<UserDefaultsHistoryDefaults>(in_.defaults);
    // Records are read once the application is ready (`beginLoading`).
    auto created =
        HistoryStore::open(HistoryStore::defaultFile(), HistoryStore::defaultRetentionDays, *defaults_);
    if (!created) {
        return std::unexpected(created.error());
    }
    store_ = std::move(*created);
    // Comparisons ask the on-device model, a new backend each time.
    store_->setOnDeviceBackendMaker([] { return std::make_shared<FoundationModelBackend>(); });

    lexiconSnapshots_ = std::make_unique<LexiconSnapshotStore>(LexiconSnapshotStore::loadOrSeed());
    return {};
}

} // namespace wf
