#include "Layer2/BundledReferenceSteps.h"

#include "Layer2/BundleReferenceDataProvider.h"

namespace wf {
namespace {

BundledReferenceSteps build(const std::shared_ptr<const ReferenceDataProvider>& provider) {
    return {std::make_shared<const GazetteerNormalizer>(provider),
            std::make_shared<const AddressCommaFormatter>(*provider),
            std::make_shared<const GeoCodeFormatter>(provider)};
}

} // namespace

const BundledReferenceSteps& BundledReferenceSteps::shared() {
    static const auto* steps = new BundledReferenceSteps(build(BundleReferenceDataProvider::shared()));
    return *steps;
}

bool BundledReferenceSteps::servesProvider(const std::shared_ptr<const ReferenceDataProvider>& provider) {
    return !provider || provider == BundleReferenceDataProvider::shared();
}

} // namespace wf
