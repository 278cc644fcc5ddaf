#pragma once

#include <QJsonObject>
#include <QString>
#include <vector>

namespace wf::test {

// Reads back the JSON-lines records that AppLog wrote through the shared file
// sink. The first EventLog of a process points the sink at a private folder
// and switches file logging on; every EventLog then sees only the records
// written after it was made.
class EventLog {
public:
    EventLog();

    // Every record since construction (or the last clear()), oldest first;
    // waits for the sink to write what was queued.
    std::vector<QJsonObject> records() const;
    // Only those whose "event" equals `event`.
    std::vector<QJsonObject> withEvent(const QString& event) const;
    void clear();

    // One field of a record's "meta" object, as the sink wrote it (text).
    static QString meta(const QJsonObject& record, const QString& key);

private:
    std::vector<QJsonObject> all() const;
    std::size_t skip_ = 0;
};

} // namespace wf::test
