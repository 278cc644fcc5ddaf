/*
 * Changes a real settings object and checks what two adapters built over it pass on: the logging
 * values to a callback, and the hidden dock icon, through a supervisor, to a recording target. The
 * settings are backed by a JSON file in a temporary home. In both halves the listener is connected
 * before the setting changes.
 */
#include "Bootstrap/AppSettingsFileLogging.h"

#include "Bootstrap/AppSettingsHideDockIcon.h"
#include "Bootstrap/TaskbarActivationSupervisor.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace wf {
namespace {

class RecordingTarget final : public ActivationPolicyTarget {
public:
    void setActivationPolicy(ActivationPolicy policy) override { applied.push_back(policy); }
    std::vector<ActivationPolicy> applied;
};

// The real settings object drives the shell's supervisors through its slots.
TEST(AppSettingsAdapterTest, SettingsChangesReachTheShell) {
    test::ScopedXdgHome xdg;
    JSONFileUserDefaults defaults(xdg.root().file(QStringLiteral("defaults.json")));
    auto settings = AppSettings::loadOrSeed(defaults);

    AppSettingsFileLogging logging(*settings);
    EXPECT_EQ(logging.fileLoggingEnabled(), settings->logging().fileLoggingEnabled);
    std::vector<std::pair<bool, int>> seen;
    logging.setOnFileLoggingChange([&](bool enabled, int days) { seen.emplace_back(enabled, days); });
    LoggingSettings changed = settings->logging();
    changed.fileLoggingEnabled = false;
    changed.fileLogRetentionDays = 14;
    settings->setLogging(changed);
    // One entry, although two fields changed: a single setLogging call gives a single callback
    // with both new values.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, int>>{{false, 14}}));

    RecordingTarget target;
    AppSettingsHideDockIcon hideDockIcon(*settings);
    EXPECT_FALSE(hideDockIcon.hideDockIcon());
    auto supervisor = std::make_shared<TaskbarActivationSupervisor>(target);
    supervisor->attach(hideDockIcon);
    UISettings ui = settings->ui();
    ui.hideDockIcon = true;
    settings->setUi(ui);
    // A policy applied already by attach would stand before accessory here and break the
    // comparison.
    EXPECT_EQ(target.applied, std::vector{ActivationPolicy::accessory});
}

} // namespace
} // namespace wf
