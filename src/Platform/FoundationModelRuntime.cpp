/*
 * Supplies the runtime for a system without an on-device model: the availability queries say no
 * and respond fails at once, ignoring prompt and stop token.
 */
#include "Platform/FoundationModelRuntime.h"

namespace wf {
namespace {

class UnavailableFoundationModelRuntime final : public FoundationModelRuntime {
public:
    bool existsOnThisSystem() const override { return false; }

    FoundationModelAvailability availability() override {
        return FoundationModelAvailability::unavailable(
            QStringLiteral("no on-device foundation model on this system"));
    }

    std::expected<QString, FoundationModelError> respond(const QString&, const QString&, std::int64_t,
                                                         std::stop_token) override {
        // The last field, cancelled, stays false even if a stop was requested, so callers see a
        // failure and not their own cancellation.
        return std::unexpected(FoundationModelError{
            QStringLiteral("on-device foundation model not available on this system"),
            QStringLiteral("Das On-Device-Sprachmodell ist auf diesem System nicht verfügbar."), false});
    }
};

} // namespace

std::shared_ptr<FoundationModelRuntime> FoundationModelRuntime::installed() {
    // Built on the first call, which the language makes thread-safe, and then shared by all
    // callers; it has no state to protect.
    static const auto standIn = std::make_shared<UnavailableFoundationModelRuntime>();
    return standIn;
}

} // namespace wf
