#pragma once

#include "Layer2/ReferenceDataProvider.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace wf {

// The reference lists from the four JSON resources shipped with the
// application ("bundeslaender_de.json", "cities_de.json", "vorwahlen_de.json",
// "plz_de.json"). Each file is read on the first call of its accessor, under
// one mutex over all four lists, and kept for the provider's life; a missing
// or broken file logs one error line (Layer2Log::writeError) and counts as an
// empty list from then on. Any thread.
class BundleReferenceDataProvider final : public ReferenceDataProvider {
public:
    // Reads from `defaultResourceDirectory()`.
    BundleReferenceDataProvider();
    // Reads from `resourceDirectory`; an empty path has no resources at all.
    explicit BundleReferenceDataProvider(std::filesystem::path resourceDirectory);

    // The one process-wide provider, created on first use and never released.
    static const std::shared_ptr<BundleReferenceDataProvider>& shared();
    // The folder `shared()` reads from instead of the default. Call once at
    // start-up, before anything touches `shared()`; later calls change nothing.
    static void setSharedResourceDirectory(std::filesystem::path resourceDirectory);

    // Where the resources are looked for: the folder named by the environment
    // variable WORTFUNK_RESOURCE_DIR when set, else the shipped data folder of
    // the running program (`Paths::shippedDataDir`); empty when neither exists.
    static std::filesystem::path defaultResourceDirectory();

    std::vector<FederalState> federalStates() const override;
    std::vector<GermanCity> cities() const override;
    std::vector<GermanPhonePrefix> phonePrefixes() const override;
    std::vector<GermanPostalCode> postalCodes() const override;

    const std::filesystem::path& resourceDirectory() const { return directory_; }

private:
    struct Cache {
        std::optional<std::vector<FederalState>> states;
        std::optional<std::vector<GermanCity>> cities;
        std::optional<std::vector<GermanPhonePrefix>> prefixes;
        std::optional<std::vector<GermanPostalCode>> postalCodes;
    };

    std::filesystem::path directory_;
    mutable std::mutex mutex_;
    mutable Cache cache_;
};

} // namespace wf
