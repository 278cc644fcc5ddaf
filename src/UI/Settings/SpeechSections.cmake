find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)

# The settings sections of the microphone with its level meter, the
# voice-activity model, the speech engines with their banners and the live
# preview: view models and texts (Qt Core, tested without a display) ...
wf_add_library(wf_ui_speech_sections_model
    SOURCES MicrophoneSectionTexts.cpp MicrophoneSectionModel.cpp MicrophoneSectionMeter.cpp
            VadModelSectionModel.cpp SpeechEngineBannersModel.cpp SpeechEngineSectionModel.cpp SpeechEngineSectionAppleAsset.cpp
            LiveStreamingSectionModel.cpp
    DEPS wf_models wf_transcription wf_transcription_apple wf_transcription_settings wf_transcription_health
         wf_ui_model_rows_model wf_storage wf_text wf_audiostack wf_platform_audio wf_settings wf_ui_components_model
         wf_logging wf_foundation Qt6::Core)

# ... and their widgets, which only lay out and bind (cmake/ViewBindings.cmake;
# the microphone's is one of the bound sections).
wf_add_library(wf_ui_speech_sections WIDGETS
    SOURCES SpeechEngineBannersParts.cpp VadModelSection.cpp SpeechEngineBanners.cpp
            SpeechEngineSection.cpp
    DEPS wf_ui_speech_sections_model wf_ui_remote_api wf_ui_model_rows wf_ui_components wf_ui_symbols Qt6::Widgets
         Qt6::Gui)
