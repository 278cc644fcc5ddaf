#pragma once

#include <QByteArray>
#include <nlohmann/json.hpp>

namespace wf {

// The JSON form of the history's export documents: pretty-printed with two
// spaces, object members in byte order of their keys, UTF-8 without escaping
// non-ASCII text, every "/" written as "\/", numbers in their shortest form
// that reads back as the same value (no fraction for integral values), and a
// number that is not finite written as null. Never fails.
struct HistoryJSONWriter {
    static QByteArray write(const nlohmann::json& value);

    // A single-precision value as the double that prints as its shortest
    // single-precision form (-23.4f becomes -23.4, not -23.399999618530273).
    static double singlePrecision(float value);
};

} // namespace wf
