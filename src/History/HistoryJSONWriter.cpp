/*
 * Serialises a JSON tree to indented UTF-8 text and prepares float values for it. The writer walks
 * the tree recursively, appending to one shared string that becomes a byte array at the end.
 * Nothing is kept between calls. A caller with a float passes it through singlePrecision before
 * storing it in the tree, because the tree holds doubles and would otherwise print the widening
 * digits.
 */
#include "History/HistoryJSONWriter.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace wf {
namespace {

// Bytes from 0x80 up pass through unchanged, so UTF-8 text stays as it is.
void writeString(std::string& out, const std::string& text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out.push_back(hex[(c >> 4) & 0x0f]);
                out.push_back(hex[c & 0x0f]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

void writeDouble(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // independent of locale. A whole number gets no fraction: 1.0 is written as 1.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The caller has already indented the first line; depth only places the members (depth + 1) and
// the closing bracket (depth).
void writeValue(std::string& out, const nlohmann::json& value, int depth) {
    const auto indent = [&out](int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); };
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        // nlohmann::json keeps object keys sorted, so equal trees give equal bytes whatever the
        // insertion order.
        for (const auto& [key, member] : value.items()) {
            if (!first) {
                out += ",\n";
            }
            first = false;
            indent(depth + 1);
            writeString(out, key);
            out += " : ";
            writeValue(out, member, depth + 1);
        }
        out.push_back('\n');
        indent(depth);
        out.push_back('}');
        return;
    }
    case nlohmann::json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += ",\n";
            }
            first = false;
            indent(depth + 1);
            writeValue(out, element, depth + 1);
        }
        out.push_back('\n');
        indent(depth);
        out.push_back(']');
        return;
    }
    case nlohmann::json::value_t::string:
        writeString(out, value.get_ref<const std::string&>());
        return;
    case nlohmann::json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case nlohmann::json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return;
    case nlohmann::json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return;
    case nlohmann::json::value_t::number_float:
        writeDouble(out, value.get<double>());
        return;
    // Null lands here, as do binary and discarded values.
    default:
        out += "null";
        return;
    }
}

} // namespace

QByteArray HistoryJSONWriter::write(const nlohmann::json& value) {
    std::string out;
    writeValue(out, value, 0);
    return QByteArray::fromStdString(out);
}

// Goes through the shortest float text: 0.1f becomes "0.1" and then the double 0.1, where a plain
// cast gives 0.10000000149011612. Non-finite values skip this and end up as null in writeDouble.
double HistoryJSONWriter::singlePrecision(float value) {
    if (!std::isfinite(value)) {
        return static_cast<double>(value);
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = 0;
    std::from_chars(buffer, result.ptr, widened);
    return widened;
}

} // namespace wf
