/*
 * Turns the version strings stamped into the build, together with fixed German wording, into the
 * texts the about window shows. The current build's facts go into a BuildInfo, make() fills the
 * gaps with defaults, and the version line is put together on the way. The credits and closing
 * texts do not depend on the build, so they are static and need no model object.
 */
#include "UI/About/AboutModel.h"

#include "Diagnostics/BuildConstants.h"

namespace wf {

namespace {

// A null pointer and a text of nothing but whitespace both come out as nullopt, because fromUtf8
// gives an empty string for null.
std::optional<QString> stamped(const char* value) {
    const QString text = QString::fromUtf8(value).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The emptiness test is for a BuildInfo filled in directly, whose entries have not been through
// stamped() and may hold an empty string.
QString orDefault(const std::optional<QString>& value, const QString& fallback) {
    return value && !value->isEmpty() ? *value : fallback;
}

} // namespace

AboutModel AboutModel::make(const BuildInfo& info) {
    return AboutModel{
        orDefault(info.name, QStringLiteral("Wortfunk")),
        makeVersionLine(info.shortVersion, info.build),
        orDefault(info.copyright, QStringLiteral("© 2026 Talvik Software. Alle Rechte vorbehalten.")),
    };
}

AboutModel AboutModel::current() {
    BuildInfo info;
    info.shortVersion = stamped(BuildConstants::shortVersion());
    info.build = stamped(BuildConstants::buildNumber());
    return make(info);
}

QString AboutModel::makeVersionLine(const std::optional<QString>& shortVersion,
                                    const std::optional<QString>& build) {
    const QString version = orDefault(shortVersion, QStringLiteral("0.0.0"));
    const QString number = build.value_or(QString());
    // The build is compared with the version after its default is in: no short version and build
    // "0.0.0" gives "Version 0.0.0", not "Version 0.0.0 (0.0.0)".
    if (number.isEmpty() || number == version) {
        return QStringLiteral("Version ") + version;
    }
    // Both values go in with one arg() call, so a "%2" inside the version text would not be taken
    // for a placeholder.
    return QStringLiteral("Version %1 (%2)").arg(version, number);
}

QString AboutModel::windowTitle() {
    return QStringLiteral("Über Wortfunk");
}

QString AboutModel::creditsHeading() {
    return QStringLiteral("Credits & Lizenzen");
}

QString AboutModel::creditsIntro() {
    return QStringLiteral("Wortfunk bündelt folgende Open-Source-Komponenten, Modelle und Daten und nutzt "
                          "Bibliotheken des Systems:");
}

const std::vector<AboutModel::Component>& AboutModel::credits() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The window shows the rows in this order.
    static const std::vector<Component> list{
        {QStringLiteral("whisper.cpp (ggml-org)"), QStringLiteral("MIT")},
        {QStringLiteral("Whisper Large v3 (OpenAI, Modell)"), QStringLiteral("MIT")},
        {QStringLiteral("llama.cpp (ggml-org)"), QStringLiteral("MIT")},
        {QStringLiteral("Qwen3-4B-Instruct-2507 (Alibaba, Modell)"), QStringLiteral("Apache-2.0")},
        {QStringLiteral("Gemma 4 26B-A4B-it (Google, Modell)"), QStringLiteral("Apache-2.0")},
        {QStringLiteral("Silero VAD (Silero Team, Modell)"), QStringLiteral("MIT")},
        {QStringLiteral("Parakeet TDT 0.6B v3 (NVIDIA, Modell)"), QStringLiteral("CC-BY-4.0")},
        {QStringLiteral("GeoNames (Ortsnamen, geonames.org)"), QStringLiteral("CC-BY-4.0")},
        {QStringLiteral("OpenStreetMap (Ortsnamen, © OpenStreetMap-Mitwirkende)"),
         QStringLiteral("ODbL-1.0")},
        {QStringLiteral("libphonenumber (Google, Rufnummern-Metadaten)"), QStringLiteral("Apache-2.0")},
    };
    return list;
}

QString AboutModel::closingNote() {
    return QStringLiteral(
        "Systembibliotheken, gegen die diese Ausgabe gelinkt ist (Qt 6, ICU, OpenSSL, SQLite, libcurl, "
        "libsecret, PulseAudio, libcanberra, Hunspell, soxr, fmt, nlohmann/json, libevdev, libudev, X11, "
        "XInput2, XTest, xkbcommon, AT-SPI), unterliegen ihren eigenen freien Lizenzen; die Lizenztexte "
        "liegen "
        "unter /usr/share/doc.");
}

} // namespace wf
