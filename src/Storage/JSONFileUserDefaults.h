#pragma once

#include "Storage/UserDefaults.h"

#include <QString>
#include <mutex>
#include <nlohmann/json.hpp>

namespace wf {

// User defaults kept in one JSON object on disk ("defaults.json"), read once
// at construction and rewritten atomically with sorted keys after every
// change. The in-memory object is authoritative: a failed write is logged
// once per failure streak and the value stays in memory. A file that is not a
// JSON object is moved aside ("defaults.json.bak-v0") and the store starts
// empty, so the user's data is never overwritten. Any thread.
class JSONFileUserDefaults final : public UserDefaults {
public:
    explicit JSONFileUserDefaults(QString path);

    // $XDG_CONFIG_HOME/Wortfunk/defaults.json (default ~/.config/Wortfunk/defaults.json),
    // resolved from the environment on every call.
    static QString standardPath();
    // The process-wide store on standardPath(), created on first use and never destroyed.
    static JSONFileUserDefaults& standard();

    const QString& path() const { return path_; }

    bool contains(const QString& key) const override;
    std::optional<bool> boolValue(const QString& key) const override;
    std::optional<std::int64_t> integerValue(const QString& key) const override;
    std::optional<double> doubleValue(const QString& key) const override;
    std::optional<QString> stringValue(const QString& key) const override;

    void setBool(const QString& key, bool value) override;
    void setInteger(const QString& key, std::int64_t value) override;
    void setDouble(const QString& key, double value) override;
    void setString(const QString& key, const QString& value) override;
    void remove(const QString& key) override;

private:
    void load();
    void store(const QString& key, nlohmann::json value);
    void persistLocked();
    const nlohmann::json* findLocked(const QString& key) const;

    QString path_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    bool writeFailureReported_ = false;
};

} // namespace wf
