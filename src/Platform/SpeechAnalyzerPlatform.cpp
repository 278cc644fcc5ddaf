/*
 * Turns down everything to do with on-device speech recognition. installed() hands out one shared
 * object, never null; lists come back empty, while the requests for an installer or an analyser
 * fail with an error that names the locale.
 */
#include "Platform/SpeechAnalyzerPlatform.h"

namespace wf {
namespace {

SpeechAnalyzerError unavailable(const QString& locale) {
    return {QStringLiteral("SpeechAnalyzerError"),
            QStringLiteral("On-device speech recognition assets for %1 are not available on this system")
                .arg(locale)};
}

class UnavailableSpeechAnalyzerPlatform final : public SpeechAnalyzerPlatform {
public:
    bool existsOnThisSystem() const override { return false; }
    std::vector<QString> installedLocales() override { return {}; }
    std::expected<std::shared_ptr<SpeechAssetInstallationRequest>, SpeechAnalyzerError>
    assetInstallationRequest(const QString& locale) override {
        return std::unexpected(unavailable(locale));
    }
    std::vector<QString> reservedLocales() override { return {}; }
    // A refusal is a plain false, not an error, and agrees with the limit of zero below.
    std::expected<bool, SpeechAnalyzerError> reserve(const QString&) override { return false; }
    int maximumReservedLocales() override { return 0; }
    std::expected<std::unique_ptr<SpeechAnalyzerSession>, SpeechAnalyzerError>
    makeAnalyzer(const QString& locale) override {
        return std::unexpected(unavailable(locale));
    }
    std::unique_ptr<SpeechAudioConverter> makeConverter(const SpeechAudioFormat&,
                                                        const SpeechAudioFormat&) override {
        return nullptr;
    }
};

} // namespace

std::shared_ptr<SpeechAnalyzerPlatform> SpeechAnalyzerPlatform::installed() {
    // Created on the first call, which the language makes thread-safe for local statics. The
    // object has no state, so threads can share it without a lock.
    static const auto standIn = std::make_shared<UnavailableSpeechAnalyzerPlatform>();
    return standIn;
}

} // namespace wf
