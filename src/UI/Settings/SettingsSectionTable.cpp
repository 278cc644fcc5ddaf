// The settings page's sections: their order, headers, anchors and the view
// each one binds to its model in the page's model. A section without a model
// stays an empty section under its header.
#include "UI/Settings/ApplicationSectionView.h"
#include "UI/Settings/EgressAPISectionView.h"
#include "UI/Settings/GeneralSectionViews.h"
#include "UI/Settings/HotkeySectionView.h"
#include "UI/Settings/Layer3Section.h"
#include "UI/Settings/LiveStreamingSection.h"
#include "UI/Settings/MicrophoneSection.h"
#include "UI/Settings/SettingsPageModel.h"
#include "UI/Settings/SettingsPageView.h"
#include "UI/Settings/SpeechEngineSection.h"
#include "UI/Settings/VadModelSection.h"

namespace wf {

namespace {

// The view of a section bound to its model; none without one.
template <typename View, auto section> QWidget* boundView(SettingsPageModel& page, QWidget* parent) {
    auto* model = (page.*section)();
    return model != nullptr ? new View(*model, parent) : nullptr;
}

} // namespace

std::vector<SettingsSectionRow> settingsSectionTable() {
    using Page = SettingsPageModel;
    return {
        {QStringLiteral("Hotkey"), QStringLiteral("hotkey"), boundView<HotkeySectionView, &Page::hotkey>},
        {QStringLiteral("Erscheinungsbild"), {}, boundView<AppearanceSectionView, &Page::appearance>},
        {QStringLiteral("Mikrofon"), {}, boundView<MicrophoneSection, &Page::microphone>},
        {QStringLiteral("Stille-Gate (VAD)"), {}, boundView<VadModelSection, &Page::vadModel>},
        {QStringLiteral("App"), {}, boundView<ApplicationSectionView, &Page::application>},
        {QStringLiteral("Speech-to-Text-Backend"), QStringLiteral("stt-backend"),
         boundView<SpeechEngineSection, &Page::speechEngine>},
        {QStringLiteral("LLM-Glättung (Layer 3)"), QStringLiteral("layer3-backend"),
         boundView<Layer3Section, &Page::layer3>},
        {QStringLiteral("Externe API"), QStringLiteral("egress-api"),
         boundView<EgressAPISectionView, &Page::egressApi>},
        {QStringLiteral("Live-Vorschau (Streaming)"),
         {},
         boundView<LiveStreamingSection, &Page::liveStreaming>},
        {QStringLiteral("Debug-Logs"), {}, boundView<DebugLogSectionView, &Page::debugLog>},
        {QStringLiteral("Datenschutz"), {}, boundView<PrivacySectionView, &Page::privacy>},
    };
}

} // namespace wf
