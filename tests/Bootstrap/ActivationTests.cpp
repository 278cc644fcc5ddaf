/*
 * Drives the supervisor through two fakes: one stores the callback that attach installs, the other
 * records each policy it receives. Calling the stored callback stands in for a settings change, so
 * the recorded list shows the order and number of applications.
 */
#include "Bootstrap/TaskbarActivationSupervisor.h"

#include <gtest/gtest.h>

#include <vector>

namespace wf {
namespace {

class RecordingTarget final : public ActivationPolicyTarget {
public:
    void setActivationPolicy(ActivationPolicy policy) override { applied.push_back(policy); }
    std::vector<ActivationPolicy> applied;
};

class FakeSetting final : public HideDockIconSetting {
public:
    void setOnHideDockIconChange(std::function<void(bool)> action) override { onChange = std::move(action); }
    std::function<void(bool)> onChange;
};

TEST(DockActivationSupervisorTest, EachChangeOfTheSettingAppliesItsPolicy) {
    EXPECT_EQ(activationPolicy(false), ActivationPolicy::regular);
    EXPECT_EQ(activationPolicy(true), ActivationPolicy::accessory);

    RecordingTarget target;
    FakeSetting setting;
    auto supervisor = std::make_shared<TaskbarActivationSupervisor>(target);
    supervisor->attach(setting);
    ASSERT_TRUE(setting.onChange);
    EXPECT_TRUE(target.applied.empty()) << "attaching alone changes nothing";

    setting.onChange(true);
    setting.onChange(false);
    // The repeated false is recorded again, so equal values in a row are not merged.
    setting.onChange(false);
    EXPECT_EQ(target.applied, (std::vector{ActivationPolicy::accessory, ActivationPolicy::regular,
                                           ActivationPolicy::regular}));

    // The slot holds the supervisor weakly.
    supervisor.reset();
    // With the test's only strong reference gone, this call must add no fourth entry.
    setting.onChange(true);
    EXPECT_EQ(target.applied.size(), 3U);
}

} // namespace
} // namespace wf
