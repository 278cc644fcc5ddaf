#pragma once

#include "History/HistoryCrypto.h"
#include "History/HistoryDefaults.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

namespace wf::test {

// Collects the system-log lines (Qt messages) written while it lives.
class HistoryLogCapture {
public:
    HistoryLogCapture();
    ~HistoryLogCapture();
    // Lines of `category` ("settings", "history" …) that contain `fragment`.
    int count(const QString& category, const QString& fragment) const;
    QStringList lines() const;

private:
    QtMessageHandler previous_;
};

// User defaults in memory, able to hold a non-integer value for a key.
class MemoryDefaults : public HistoryDefaults {
public:
    std::optional<std::int64_t> integer(const QString& key) const override;
    void setInteger(const QString& key, std::int64_t value) override;
    void setText(const QString& key, const QString& value) { values_[key] = value; }
    bool contains(const QString& key) const { return values_.contains(key); }

private:
    std::map<QString, std::variant<std::int64_t, QString>> values_;
};

// The key the committed fixtures were sealed with: bytes 0x00…0x1f.
HistoryFieldKey fixtureKey();
// The fixture script of a layout version, from the source tree.
QString fixtureScript(int version);
// Builds a database file from SQL; returns SQLite's message on failure.
QString buildDatabase(const QString& path, const QString& sql);
QByteArray fromHex(const char* hex);

} // namespace wf::test
