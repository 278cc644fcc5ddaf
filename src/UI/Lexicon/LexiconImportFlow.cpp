/*
 * Turns a chosen file into import plans for a sheet, and later turns the sheet's outcome into a
 * banner that clears itself. Failure message and banner are independent optionals, and changed()
 * follows each change to either, so a page can redraw from the getters.
 */
#include "UI/Lexicon/LexiconImportFlow.h"

#include "Foundation/Scheduler.h"
#include "Lexicon/LexiconImporter.h"
#include "UI/Lexicon/LexiconImportTexts.h"

#include <QFileInfo>
#include <QPointer>

namespace wf {

LexiconImportFlow::LexiconImportFlow(LexiconLibrariesPort lexicon, Scheduler& scheduler, QObject* parent)
    : QObject(parent)
    , lexicon_(std::move(lexicon))
    , scheduler_(scheduler) {}

std::optional<LexiconImportFlow::SheetRequest> LexiconImportFlow::open(const QString& path) {
    // The capped reader refuses an oversized file before reading a byte of it.
    auto documents = LexiconImporter::parseFile(path);
    if (!documents) {
        // The message stays until clearImportError is called.
        importError_ = documents.error().description();
        Q_EMIT changed();
        return std::nullopt;
    }
    SheetRequest request;
    request.fileName = QFileInfo(path).fileName();
    for (const LexiconLibraryDocument& document : *documents) {
        request.plans.push_back(LexiconImporter::buildPlan(
            document, LexiconImporter::findTargetLibrary(document, lexicon_.libraries())));
    }
    return request;
}

void LexiconImportFlow::handleImportOutcome(LexiconImportOutcome outcome, int libCount) {
    const auto text = LexiconImportTexts::resultText(outcome, libCount);
    // An outcome without text leaves a banner already on show, and its timer, untouched.
    if (!text) {
        return;
    }
    importInfo_ = text;
    Q_EMIT changed();
    scheduleImportInfoDismiss();
}

void LexiconImportFlow::scheduleImportInfoDismiss() {
    // Never cancelled: a timer clears the banner only while it still shows
    // the text it was armed for.
    QPointer<LexiconImportFlow> self(this);
    // If one text appears at 0 s and another at 3 s, the first timer finds a different text at 4 s
    // and does nothing; the second clears it at 7 s.
    scheduler_.schedule(std::chrono::milliseconds(bannerMilliseconds), [self, shown = importInfo_] {
        if (self && self->importInfo_ == shown) {
            self->clearImportInfo();
        }
    });
}

void LexiconImportFlow::clearImportError() {
    // Signals only on a real change, so clearing again from a changed() handler cannot loop.
    if (importError_) {
        importError_.reset();
        Q_EMIT changed();
    }
}

void LexiconImportFlow::clearImportInfo() {
    if (importInfo_) {
        importInfo_.reset();
        Q_EMIT changed();
    }
}

} // namespace wf
