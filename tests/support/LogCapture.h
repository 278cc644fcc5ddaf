#pragma once

#include <QString>
#include <QtGlobal>
#include <mutex>
#include <vector>

namespace wf::test {

// Collects every Qt log line (the system-log side of AppLog) while it lives.
// Thread-safe; one instance at a time.
class LogCapture {
public:
    struct Line {
        QtMsgType type;
        QString category;
        QString message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    // Lines of one category ("de.talvik.wort-funk.<raw>").
    std::vector<Line> lines(const QString& category) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    QtMessageHandler previous_ = nullptr;
};

} // namespace wf::test
