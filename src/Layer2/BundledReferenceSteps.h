#pragma once

#include "Layer2/AddressCommaFormatter.h"
#include "Layer2/GazetteerNormalizer.h"
#include "Layer2/GeoCodeFormatter.h"

#include <memory>

namespace wf {

class ReferenceDataProvider;

// The three reference-data steps built once from the shared bundle provider,
// so that every dictation's chain reuses them instead of indexing the data
// again. Immutable; any thread.
struct BundledReferenceSteps {
    std::shared_ptr<const GazetteerNormalizer> gazetteer;
    std::shared_ptr<const AddressCommaFormatter> addressComma;
    std::shared_ptr<const GeoCodeFormatter> geoCode;

    // The steps over `BundleReferenceDataProvider::shared()`, built on first use.
    static const BundledReferenceSteps& shared();

    // Whether a chain given `provider` takes the shared steps: for the shared
    // bundle provider, and for none (which stands for it). Any other provider
    // gets steps of its own, built per chain.
    static bool servesProvider(const std::shared_ptr<const ReferenceDataProvider>& provider);
};

} // namespace wf
