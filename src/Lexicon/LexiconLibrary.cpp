/*
 * Supplies the built-in library tables as data compiled into the program. The current catalogue
 * and its switch table are empty, while the legacy templates still carry four libraries with their
 * entries. LexiconStore appends the catalogue to the user's libraries on load, and takes the
 * legacy templates only when it upgrades a version-3 file. There the slug ties the parts together:
 * it finds the switch in the file first, then in the default table.
 */
#include "Lexicon/LexiconLibrary.h"

namespace wf {

const std::vector<LexiconLibrary>& BuiltInLexiconLibrary::catalogue() {
    // Built once, on the first call, and alive until the program ends, so callers may hold the
    // returned reference.
    static const std::vector<LexiconLibrary> libraries;
    return libraries;
}

const std::map<QString, bool>& BuiltInLexiconLibrary::defaultActivation() {
    static const std::map<QString, bool> table;
    return table;
}

// Turns the literal rows into entries in the same order. Each call makes new entries, so two
// results are not interchangeable by entry id.
std::vector<LexiconEntry> LegacyBuiltInTemplates::makeEntries(const std::vector<Row>& rows) {
    std::vector<LexiconEntry> entries;
    entries.reserve(rows.size());
    for (const Row& row : rows) {
        // The null test keeps "no variants" apart from an empty text: QString::fromUtf8(nullptr)
        // would give a null string, and the optional around it would still count as set.
        entries.push_back(LexiconEntry::make(
            QString::fromUtf8(row.term),
            row.soundsLike ? std::optional<QString>(QString::fromUtf8(row.soundsLike)) : std::nullopt));
    }
    return entries;
}

const std::map<QString, bool>& LegacyBuiltInTemplates::defaultActivation() {
    // The keys must match the slugs in templates() letter for letter, since the migration looks
    // each template up here when the file has no switch for it.
    static const std::map<QString, bool> table{
        {QStringLiteral("wort-funk"), true},
        {QStringLiteral("vibe-coding"), true},
        {QStringLiteral("ml-stt"), true},
        {QStringLiteral("apple"), true},
    };
    return table;
}

std::vector<LegacyBuiltInTemplates::LegacyTemplate> LegacyBuiltInTemplates::templates() {
    // The second text of a row lists its variants in one string separated by commas, so "Hotky,
    // Totky" gives "Hotkey" two of them. Slugs must stay as version-3 files spell them, or a
    // switch stored there is no longer found.
    return {
        {QStringLiteral("wort-funk"), QStringLiteral("Wortfunk-Begriffe"),
         makeEntries({
             {"Wortfunk", nullptr},
             {"MacWhisper", nullptr},
             {"SuperWhisper", nullptr},
             {"Right-Option", nullptr},
             {"Hotkey", "Hotky, Totky"},
             {"Strato", "Stratung"},
             {"build-number", "bildnumber, bildnummer, bild number, bild nummer, bild kommando"},
             {".app", "Punkt App, dot app"},
             {"Layer", "Lea, Lear, Leya, Leier"},
             {"PIN", "Pin, Bin, Pinnen"},
         })},
        {QStringLiteral("vibe-coding"), QStringLiteral("Vibe-Coding"),
         makeEntries({
             {"Kubernetes", "Kubontes"},
             {"PostgreSQL", "Postgres-Kuhl"},
             {"GitHub", "Gitub"},
             {"Obsidian", nullptr},
             {"Xcode", nullptr},
             {"SwiftPM", nullptr},
             {"XCFramework", nullptr},
             {"TestFlight", nullptr},
             {"Devcontainer", nullptr},
             {"Dockerfile", nullptr},
             {"pnpm", nullptr},
             {"monorepo", nullptr},
             {"Prompt Engineering", nullptr},
             {"Vibe-Coding", "Swipe-Coden, Wipe-Coden, Wipecoding, Vibecoding"},
             {"ultrathink", "ultra think, ultra sync, ultrasync, Ультра Синк, Ультрасинк"},
         })},
        {QStringLiteral("ml-stt"), QStringLiteral("ML- & STT-Stack"),
         makeEntries({
             {"Whisper", nullptr},
             {"WhisperKit", "WISPA Kit"},
             {"whisper.cpp", nullptr},
             {"ggml", nullptr},
             {"Argmax", nullptr},
             {"Parakeet", nullptr},
             {"Silero VAD", nullptr},
             {"SpeechAnalyzer", nullptr},
             {"Core ML", nullptr},
             {"Metal", nullptr},
             {"MLX", nullptr},
             {"Qwen", "Gwen, Quen, Quell, Quinn, Квен"},
             {"Llama", nullptr},
             {"Gemma", nullptr},
             {"Ollama", nullptr},
             {"Electron", "Echtern"},
         })},
        {QStringLiteral("apple"), QStringLiteral("Apple-Plattform"),
         makeEntries({
             {"macOS Tahoe", "MacOS Tau"},
             {"SwiftUI", nullptr},
             {"SwiftData", nullptr},
             {"AVAudioEngine", nullptr},
             {"AVAudioConverter", nullptr},
             {"CGEventTap", nullptr},
             {"NSStatusItem", nullptr},
             {"NSPasteboard", nullptr},
         })},
    };
}

} // namespace wf
