#pragma once

#include "Lexicon/LexiconImportDecisions.h"
#include "Lexicon/LexiconImportPlan.h"
#include "Lexicon/LexiconLibrariesPort.h"

#include <QObject>
#include <QString>
#include <optional>
#include <vector>

namespace wf {

class Scheduler;

// The libraries page's side of the import: reads a chosen file through the
// importer's size-capped reader, plans each of its libraries against the
// lexicon, and keeps the page's failure message and result banner. GUI thread.
class LexiconImportFlow : public QObject {
    Q_OBJECT

public:
    // What the page presents for a file that was read: the preview sheet for
    // one library, the bundle sheet for several.
    struct SheetRequest {
        std::vector<LexiconImportPlan> plans; // in file order
        QString fileName;                     // the file's last path component
        bool isBundle() const { return plans.size() > 1; }
    };

    LexiconImportFlow(LexiconLibrariesPort lexicon, Scheduler& scheduler, QObject* parent = nullptr);

    // The alert's message and the banner's text; absent while not shown.
    const std::optional<QString>& importError() const { return importError_; }
    const std::optional<QString>& importInfo() const { return importInfo_; }

    // Absent when the file was refused; the German reason is then the import error.
    std::optional<SheetRequest> open(const QString& path);
    // A sheet closed: sets the banner (not for `cancelledAll`) and arms its timer.
    void handleImportOutcome(LexiconImportOutcome outcome, int libCount);
    void clearImportError();
    void clearImportInfo();

    // How long the banner stays.
    static constexpr int bannerMilliseconds = 4000;

Q_SIGNALS:
    void changed();

private:
    void scheduleImportInfoDismiss();

    LexiconLibrariesPort lexicon_;
    Scheduler& scheduler_;
    std::optional<QString> importError_;
    std::optional<QString> importInfo_;
};

} // namespace wf
