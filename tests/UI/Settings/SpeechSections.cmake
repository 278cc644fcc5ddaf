find_package(Qt6 6.4 REQUIRED COMPONENTS Test Widgets)

# The microphone section over fake devices and capture engines.
wf_add_test(ui_microphone_section_tests LABEL ui
    SOURCES MicrophoneSectionTests.cpp
    DEPS wf_page_setting_handles wf_ui_settings_sections wf_test_accessibility wf_storage Qt6::Test Qt6::Widgets
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The level meter on a sine source of a private sound server.
wf_add_test(ui_microphone_section_audio_tests LABEL ui audio
    SOURCES MicrophoneSectionAudioTests.cpp
    DEPS wf_page_setting_handles wf_ui_settings_sections wf_storage Qt6::Widgets
    WRAPPER with-audio
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The voice-activity model section with scripted downloads and with the Silero
# downloader against the HTTPS test hub.
wf_add_test(ui_vad_model_section_tests LABEL ui
    SOURCES VadModelSectionTests.cpp
    DEPS wf_page_setting_handles wf_ui_speech_sections wf_test_accessibility wf_test_model_hub wf_storage Qt6::Test Qt6::Widgets
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The speech-engine section with its banners, and the live preview.
wf_add_test(ui_speech_engine_section_tests LABEL ui
    SOURCES SpeechEngineSectionTests.cpp
    DEPS wf_page_setting_handles wf_ui_speech_sections wf_ui_settings_sections wf_test_accessibility wf_storage Qt6::Test Qt6::Widgets
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The four sections on a desktop: screenshots under the build folder and a
# delete confirmed by keyboard.
wf_add_test(ui_speech_sections_desktop_tests LABEL ui
    SOURCES SpeechEngineSectionDesktopTests.cpp
    DEPS wf_page_setting_handles wf_ui_speech_sections wf_ui_settings_sections wf_storage Qt6::Test Qt6::Widgets
    WRAPPER with-desktop
    ENVIRONMENT WF_UI_ARTIFACTS=${CMAKE_BINARY_DIR}/screenshots)
