/*
 * Turns transcript and partial events into JSON values and those into bytes. The toJson()
 * overloads build the value, converting each QString to UTF-8, and both event overloads of
 * encode() pass through the general one, so output format and error handling are set in one place.
 */
#include "EgressAPI/TranscriptEventJSON.h"

namespace wf::TranscriptEventJSON {

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

} // namespace

// 11:15:02.999 at UTC+2 becomes "09:15:02Z".
QString timestamp(const QDateTime& instant) {
    // The ISO form of a UTC time ends in "Z" and leaves milliseconds out; it
    // cuts, never rounds.
    return instant.toUTC().toString(Qt::ISODate);
}

nlohmann::json toJson(const TranscriptEvent& event) {
    nlohmann::json object = nlohmann::json::object();
    object["seq"] = event.seq;
    object["id"] = utf8(event.id.toString(QUuid::WithoutBraces).toUpper());
    object["ts"] = utf8(timestamp(event.ts));
    object["text"] = utf8(event.text);
    if (event.language) {
        object["language"] = utf8(*event.language);
    }
    if (event.durationMs) {
        object["duration_ms"] = *event.durationMs;
    }
    object["stt_engine"] = utf8(event.sttEngine);
    if (event.smoothingBackend) {
        object["smoothing_backend"] = utf8(*event.smoothingBackend);
    }
    if (event.appBundleID) {
        object["app_bundle_id"] = utf8(*event.appBundleID);
    }
    return object;
}

nlohmann::json toJson(const EgressPartialEvent& event) {
    // A braced list whose elements are all pairs starting with a string becomes an object, not an
    // array.
    return {{"type", utf8(event.type)},
            {"text", utf8(event.text)},
            {"is_final", event.isFinal},
            {"audio_end_ms", event.audioEndMs}};
}

nlohmann::json toJson(const std::vector<TranscriptEvent>& events) {
    // Created explicitly as an array so that no events give [] rather than null.
    nlohmann::json array = nlohmann::json::array();
    for (const TranscriptEvent& event : events) {
        array.push_back(toJson(event));
    }
    return array;
}

QByteArray encode(const nlohmann::json& value) {
    // Indent -1 keeps everything on one line; with the default error handler, invalid UTF-8 would
    // throw.
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

QByteArray encode(const TranscriptEvent& event) {
    return encode(toJson(event));
}

QByteArray encode(const EgressPartialEvent& event) {
    return encode(toJson(event));
}

} // namespace wf::TranscriptEventJSON
