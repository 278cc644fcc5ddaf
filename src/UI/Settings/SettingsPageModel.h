#pragma once

#include <QObject>
#include <memory>

namespace wf {

class AppearanceSectionModel;
class ApplicationSectionModel;
class DebugLogSectionModel;
class EgressAPISectionModel;
class HotkeySectionModel;
class Layer3SectionModel;
class LiveStreamingSectionModel;
class MicrophoneSectionModel;
class PrivacySectionModel;
class SettingsScrollTarget;
class SpeechEngineSectionModel;
class VadModelSectionModel;

// The settings page's view model: the models of its eleven sections and the
// request to scroll to one of them. The page's assembly makes the section
// models; a section without one (what it needs is not part of the build)
// stays an empty placeholder under its header. Owns the section models.
// GUI thread only.
class SettingsPageModel final : public QObject {
    Q_OBJECT

public:
    // The section models, in the page's order; any may be null.
    struct Sections {
        Sections();
        Sections(Sections&&) noexcept;
        Sections& operator=(Sections&&) noexcept;
        ~Sections();

        std::unique_ptr<HotkeySectionModel> hotkey;
        std::unique_ptr<AppearanceSectionModel> appearance;
        std::unique_ptr<MicrophoneSectionModel> microphone;
        std::unique_ptr<VadModelSectionModel> vadModel;
        std::unique_ptr<ApplicationSectionModel> application;
        std::unique_ptr<SpeechEngineSectionModel> speechEngine;
        std::unique_ptr<Layer3SectionModel> layer3;
        std::unique_ptr<EgressAPISectionModel> egressApi;
        std::unique_ptr<LiveStreamingSectionModel> liveStreaming;
        std::unique_ptr<DebugLogSectionModel> debugLog;
        std::unique_ptr<PrivacySectionModel> privacy;
    };

    // `scrollTarget` (the main window's; may be null) must outlive the model.
    explicit SettingsPageModel(Sections sections, SettingsScrollTarget* scrollTarget = nullptr,
                               QObject* parent = nullptr);
    ~SettingsPageModel() override;

    HotkeySectionModel* hotkey() const { return sections_.hotkey.get(); }
    AppearanceSectionModel* appearance() const { return sections_.appearance.get(); }
    MicrophoneSectionModel* microphone() const { return sections_.microphone.get(); }
    VadModelSectionModel* vadModel() const { return sections_.vadModel.get(); }
    ApplicationSectionModel* application() const { return sections_.application.get(); }
    SpeechEngineSectionModel* speechEngine() const { return sections_.speechEngine.get(); }
    Layer3SectionModel* layer3() const { return sections_.layer3.get(); }
    EgressAPISectionModel* egressApi() const { return sections_.egressApi.get(); }
    LiveStreamingSectionModel* liveStreaming() const { return sections_.liveStreaming.get(); }
    DebugLogSectionModel* debugLog() const { return sections_.debugLog.get(); }
    PrivacySectionModel* privacy() const { return sections_.privacy.get(); }

    // Where the page is asked to scroll to; null: it never is.
    SettingsScrollTarget* scrollTarget() const { return scrollTarget_; }

private:
    Sections sections_;
    SettingsScrollTarget* scrollTarget_;
};

} // namespace wf
