/*
 * Checks that one callable, fetched once from the assembly, follows later changes of both its
 * inputs: the probe's booting flag and the smoothing backend in the settings. It answers true only
 * while both hold.
 */
#include "Bootstrap/LlamaServerHelperAssembly.h"
#include "Layer3/LlamaServerMemoryProbe.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(LlamaServerHelperAssembly, TheHelperBootsOnlyForTheHighQualityChoice) {
    test::ScopedXdgHome xdg;
    JSONFileUserDefaults defaults(xdg.root().file(QStringLiteral("defaults.json")));
    auto settings = AppSettings::loadOrSeed(defaults);
    LlamaServerHelperAssembly assembly(*settings);
    const auto isBooting = assembly.isHelperBooting();

    EXPECT_FALSE(isBooting());
    assembly.memoryProbe().setBooting(true);
    EXPECT_FALSE(isBooting()) << "the automatic choice never waits for the helper";

    // The probe still reports booting here, so changing the choice alone must turn the answer to
    // true.
    Layer3Settings layer3 = settings->layer3();
    layer3.smoothingBackendChoice = SmoothingBackendChoice::llamaCppHighQuality;
    settings->setLayer3(layer3);
    EXPECT_TRUE(isBooting());
    assembly.memoryProbe().setBooting(false);
    EXPECT_FALSE(isBooting());
}

} // namespace
} // namespace wf
