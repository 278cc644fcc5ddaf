/*
 * Gathers in one value what a dictation run later reads, from the settings, the lexicon and the
 * focused field. A null source leaves its members at their defaults, so the result has a run id
 * and a locale even when all three are absent.
 */
#include "Dictation/DictationRunContext.h"

#include "Dictation/FocusedFieldInspecting.h"
#include "Settings/AppSettings.h"

#include <QLocale>

namespace wf {

DictationRunContext captureDictationRunContext(const AppSettings* settings, const LexiconStore* lexicon,
                                               FocusedFieldInspecting* inspector) {
    DictationRunContext context;
    context.runID = QUuid::createUuid();
    context.locale = QLocale().name();
    if (settings != nullptr) {
        context.vadEnabled = settings->audioInject().vadEnabled;
        context.layer2 = settings->layer2();
        context.layer3 = settings->layer3();
        context.inputDevice = AudioInputDevices::resolveSnapshot(settings->audioInject().inputDeviceUID);
    }
    if (lexicon != nullptr) {
        context.initialPrompt = lexicon->buildInitialPrompt();
        context.lexicon = lexicon->currentSnapshotBundle();
        context.lexiconEntries = lexicon->entries();
    }
    // Has to follow the settings block: the test reads `context.layer3`, which holds its defaults
    // until then.
    if (inspector != nullptr && DictationRunContext::mayAskFieldKind(context.layer3)) {
        context.fieldKind = inspector->focusedFieldKind();
    }
    return context;
}

} // namespace wf
