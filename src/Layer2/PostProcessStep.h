#pragma once

#include <string>
#include <string_view>

namespace wf {

// One deterministic text rule of the Layer-2 chain. Steps are small immutable
// values: `apply` never throws, never changes the step and returns its input
// unchanged when it finds nothing to do. Any thread.
class PostProcessStep {
public:
    virtual ~PostProcessStep() = default;
    // The stable stage id stored with history entries ("number-norm").
    virtual std::u16string_view id() const = 0;
    // The German label shown to the user ("Zahlen-Normalisierung").
    virtual std::u16string_view displayName() const = 0;
    virtual std::u16string apply(std::u16string_view text) const = 0;
};

// Base for the usual step whose id and label are constants of its type:
//   struct MyStep : StageStep<MyStep> { static constexpr std::u16string_view stageID = u"my-step", label =
//   u"…"; };
template <class Derived> class StageStep : public PostProcessStep {
public:
    std::u16string_view id() const override { return Derived::stageID; }
    std::u16string_view displayName() const override { return Derived::label; }
};

} // namespace wf
