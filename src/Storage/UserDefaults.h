#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace wf {

// The user's small typed preferences, one value per key. Keys are shared by
// several areas (the settings object, "egressApi.lastSeq",
// "helper.lastBootDurationSec" …), so implementations are safe to use from
// any thread. Values keep their type: a value stored as a string is absent to
// integerValue() and doubleValue(), a number is absent to boolValue() and
// stringValue(). Writes never fail towards the caller; the implementation logs.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // Whether the key holds any value, of whatever type.
    virtual bool contains(const QString& key) const = 0;

    // A JSON boolean only.
    virtual std::optional<bool> boolValue(const QString& key) const = 0;
    // An integer, or a number without fraction that fits 64 bits.
    virtual std::optional<std::int64_t> integerValue(const QString& key) const = 0;
    // Any number.
    virtual std::optional<double> doubleValue(const QString& key) const = 0;
    // A string only.
    virtual std::optional<QString> stringValue(const QString& key) const = 0;

    virtual void setBool(const QString& key, bool value) = 0;
    virtual void setInteger(const QString& key, std::int64_t value) = 0;
    virtual void setDouble(const QString& key, double value) = 0;
    virtual void setString(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;
};

} // namespace wf
