#include "Bootstrap/HistoryWriteWarning.h"

#include "UI/Components/EngineFeedback.h"

namespace wf {

HistoryWriteWarning::HistoryWriteWarning(EngineFeedback& feedback)
    : feedback_(feedback) {}

void HistoryWriteWarning::follow(const HistoryWriteBacklog& backlog) {
    if (backlog.isEmpty()) {
        if (banner_) {
            feedback_.withdraw(*banner_);
        }
        banner_.reset();
        cause_.clear();
        return;
    }
    const QString cause = backlog.reasonText();
    const bool held = banner_ && feedback_.holds(*banner_);
    if (banner_ && !held && cause == cause_) {
        return; // closed by the user: the history page still says it
    }
    EngineBanner banner;
    if (held) {
        banner.id = *banner_; // the count changes where the banner is
    }
    banner.message = HistoryWriteBacklog::warningTitle();
    banner.kind = EngineBanner::Kind::error;
    banner.detail = backlog.warningDetail();
    banner_ = banner.id;
    cause_ = cause;
    feedback_.setBanner(banner, std::nullopt);
}

} // namespace wf
