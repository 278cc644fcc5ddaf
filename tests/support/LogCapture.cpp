/*
 * Swaps in a Qt message handler for the object's lifetime and stores each message under a mutex.
 * Qt takes a plain function as handler, so the static handler finds its object through an atomic
 * pointer. Captured messages are not passed on to the previous handler.
 */
#include "support/LogCapture.h"

#include <atomic>

namespace wf::test {
namespace {
std::atomic<LogCapture*> active{nullptr};
}

LogCapture::LogCapture() {
    // Set before the handler is installed, so the first message already finds its object.
    active.store(this);
    previous_ = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() {
    // The old handler returns first; only then is the pointer cleared.
    qInstallMessageHandler(previous_);
    active.store(nullptr);
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    LogCapture* self = active.load();
    if (self == nullptr) {
        return;
    }
    std::lock_guard lock(self->mutex_);
    self->lines_.push_back({type, QString::fromUtf8(context.category ? context.category : ""), message});
}

std::vector<LogCapture::Line> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<LogCapture::Line> LogCapture::lines(const QString& category) const {
    std::lock_guard lock(mutex_);
    std::vector<Line> out;
    for (const Line& line : lines_) {
        if (line.category == category) {
            out.push_back(line);
        }
    }
    return out;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

} // namespace wf::test
