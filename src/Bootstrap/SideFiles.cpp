#include "Bootstrap/SideFiles.h"

#include "Bootstrap/QuitNotices.h"
#include "History/LexiconSnapshotStore.h"
#include "Hotkey/HotkeyConfigStore.h"
#include "Layer3/PromptModuleActivationStore.h"
#include "Lexicon/AliasSuggestionDecisionStore.h"
#include "Lexicon/LexiconStore.h"
#include "Models/ModelInventoryStore.h"
#include "PostProcessing/Smoothing/SmoothingRemoteStore.h"
#include "Storage/JSONFileUserDefaults.h"
#include "Transcription/STTBackendStore.h"

namespace wf {

QStringList sideFiles() {
    return {
        JSONFileUserDefaults::standardPath(),
        HotkeyConfigStore::defaultFile(),
        STTBackendStore::defaultFile(),
        SmoothingRemoteStore::defaultFile(),
        PromptModuleActivationStore::defaultFile(),
        ModelInventoryStore::defaultFile(),
        LexiconStore::defaultFile(),
        LexiconSnapshotStore::defaultFile(),
        AliasSuggestionDecisionStore::defaultFile(),
        QuitNotices::defaultFile(),
    };
}

} // namespace wf
