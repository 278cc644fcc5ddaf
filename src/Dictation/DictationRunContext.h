#pragma once

#include "AudioStack/AudioInputDevices.h"
#include "Layer2/TrailingPunctuationSuppressor.h"
#include "Lexicon/LexiconStore.h"
#include "Settings/Domains/Layer2Settings.h"
#include "Settings/Domains/Layer3Settings.h"

#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace wf {

// The facts one dictation runs on, captured once on the GUI thread at the
// release (or when a re-transcription starts) and then only read: by the
// worker for the gates and the text layers, by the finisher for the entry. A
// setting changed while the run is under way belongs to the next run.
struct DictationRunContext {
    QUuid runID;             // also the history entry's id
    bool vadEnabled = false; // audioInject.vadEnabled
    QString initialPrompt;   // the lexicon's recognition prompt
    Layer2Settings layer2;
    Layer3Settings layer3;
    // The lexicon as this run sees it: the active entries with their snapshot
    // hash and payload, and every entry for the adaptive prompt plan. No
    // bundle: no lexicon.
    std::optional<LexiconStore::SnapshotBundle> lexicon;
    std::vector<LexiconEntry> lexiconEntries;
    // The focused field's kind, asked only when Layer 3 may skip a short text
    // and the final punctuation then depends on it.
    std::optional<TargetFieldKind> fieldKind;
    std::optional<AudioDeviceSnapshot> inputDevice;
    QString locale; // the application's locale name ("de_DE")

    // Whether a run with these Layer-3 settings can skip Layer 3 for length.
    static bool mayAskFieldKind(const Layer3Settings& layer3) {
        return layer3.smoothingBackendChoice != SmoothingBackendChoice::off && layer3.layer3MinTokens >= 1;
    }
};

class AppSettings;
class FocusedFieldInspecting;

// The context of a run from the application's settings (with the input
// device they name), lexicon and focused field, each of which may be absent,
// with a fresh run id. Main thread.
DictationRunContext captureDictationRunContext(const AppSettings* settings, const LexiconStore* lexicon,
                                               FocusedFieldInspecting* inspector);

} // namespace wf
