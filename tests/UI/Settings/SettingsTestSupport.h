/*
 * Builds an AppSettings over four JSON files in a TempDir, so a test works with real stores that
 * belong to it alone.
 */
#pragma once

#include "Hotkey/HotkeyConfigStore.h"
#include "PostProcessing/Smoothing/SmoothingRemoteStore.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "Transcription/STTBackendStore.h"
#include "support/TempDir.h"

#include <memory>

namespace wf::test {

// A settings object over files in its own temporary folder.
struct SettingsFixture {
    TempDir dir;
    // Members initialise in declaration order: the paths need dir, and settings needs defaults.
    // Destruction runs the other way, so settings goes before its folder.
    JSONFileUserDefaults defaults{dir.file(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppSettings> settings = AppSettings::loadOrSeed(
        defaults,
        std::make_unique<HotkeyConfigStore>(dir.file(QStringLiteral("hotkey-config.json")), defaults),
        std::make_unique<STTBackendStore>(dir.file(QStringLiteral("stt-backend.json"))),
        std::make_unique<SmoothingRemoteStore>(dir.file(QStringLiteral("smoothing-remote.json"))));
};

} // namespace wf::test
