#pragma once

#include "History/HistoryWriteBacklog.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace wf {

class EngineFeedback;

// The banner "Verlauf wird nicht gespeichert" while history records wait for
// the disk: raised at the first failed write, its count kept current where it
// stands or waits in the banner line, withdrawn once the records are in.
// Closed by the user it stays away while the writes fail for the same
// reason; a new failure after the records went in, or another reason, raises
// it again. (The history page says the same meanwhile.) GUI thread.
class HistoryWriteWarning {
public:
    explicit HistoryWriteWarning(EngineFeedback& feedback);

    // Follows the store's backlog: raises, changes or withdraws the banner.
    void follow(const HistoryWriteBacklog& backlog);

private:
    EngineFeedback& feedback_;
    std::optional<QUuid> banner_; // ours, once raised while records wait
    QString cause_;               // the reason it was raised for
};

} // namespace wf
