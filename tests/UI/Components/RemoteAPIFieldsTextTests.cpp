/*
 * Checks the wording the remote endpoint editor shows, from plain inputs and without building a
 * widget. Endpoint, test status and stored key each go into a function that returns the text, or
 * nullopt where nothing is to be shown. The German texts are compared literally, so a change of
 * wording has to be made here as well.
 */
#include "UI/Components/RemoteAPIFieldsTexts.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

using RemoteAPIFieldsTexts::StatusLine;

TEST(RemoteAPIFieldsTexts, EndpointWarningFollowsTheEndpointRule) {
    // These two texts serve more than one purpose in the rules: the first refuses plain HTTP to
    // another host, the second covers a missing scheme as well as an unsupported one.
    const char* refused =
        "Unverschlüsseltes HTTP an einen anderen Rechner wird abgelehnt. Bitte https:// verwenden.";
    const char* scheme = "Nur https:// (oder http:// an diesen Rechner) wird unterstützt.";
    const struct {
        const char* endpoint;
        const char* warning; // null: none
    } rows[] = {
        {"", nullptr},
        {"  ", nullptr},
        {"example.org", scheme},
        {"ftp://example.org", scheme},
        {"https://", "Der Endpoint braucht einen Hostnamen."},
        {"http://localhost:8080/x", nullptr},
        {" http://127.0.0.1:1234/v1 ", nullptr},
        {"http://[::1]/v1", nullptr},
        {"https://api.example.org/v1", nullptr},
        {"http://example.org", refused},
        {"http://exa mple.org", "Keine gültige URL."},
    };
    // Blank input counts as empty and gives no warning, and spaces around an address are ignored,
    // while a space inside the host makes the URL invalid. Null in a row stands for nullopt, which
    // is not the same as an empty warning.
    for (const auto& row : rows) {
        const auto warning = RemoteAPIFieldsTexts::endpointWarning(QString::fromUtf8(row.endpoint));
        if (row.warning == nullptr) {
            EXPECT_EQ(warning, std::nullopt) << row.endpoint;
        } else {
            EXPECT_EQ(warning, QString::fromUtf8(row.warning)) << row.endpoint;
        }
    }
}

// Idle gives no line at all, while running gives one without a symbol. The failure message must
// come through unchanged: its outer spaces and its markup are part of the expected text.
TEST(RemoteAPIFieldsTexts, StatusLineForEveryTestState) {
    using Status = RemoteAPIConnectionTestStatus;
    EXPECT_EQ(RemoteAPIFieldsTexts::statusLine(Status::idle()), std::nullopt);
    EXPECT_EQ(RemoteAPIFieldsTexts::statusLine(Status::running()),
              (StatusLine{{}, QStringLiteral("Teste Verbindung …"), StatusLine::Tone::secondary}));
    // Under a millisecond reads 0.
    EXPECT_EQ(RemoteAPIFieldsTexts::statusLine(Status::success(0)),
              (StatusLine{"checkmark.circle.fill", QStringLiteral("Verbindung erfolgreich (0 ms)"),
                          StatusLine::Tone::green}));
    EXPECT_EQ(RemoteAPIFieldsTexts::statusLine(Status::failure(" HTTP 401: <b>nein</b> ")),
              (StatusLine{"xmark.octagon.fill", " HTTP 401: <b>nein</b> ", StatusLine::Tone::red}));
}

TEST(RemoteAPIFieldsTexts, KeyPlaceholderAndNoteFollowTheStoredKey) {
    // The second argument is the hint for the case without a key; a stored key overrides it.
    EXPECT_EQ(RemoteAPIFieldsTexts::keyPlaceholder(true, "sk-…"),
              QStringLiteral("Neuen API-Key eingeben (überschreibt)"));
    EXPECT_EQ(RemoteAPIFieldsTexts::keyPlaceholder(false, "sk-…"), QStringLiteral("sk-…"));
    EXPECT_TRUE(RemoteAPIFieldsTexts::keyNote(true).startsWith("API-Key liegt im Anmelde-Schlüsselbund"));
    EXPECT_TRUE(RemoteAPIFieldsTexts::keyNote(false).startsWith("Wird auf Klick im Anmelde-Schlüsselbund"));
    EXPECT_TRUE(
        RemoteAPIFieldsConfig::speechToText().deleteConfirmationMessage.contains("Remote-STT-Requests"));
    EXPECT_TRUE(
        RemoteAPIFieldsConfig::smoothing().deleteConfirmationMessage.contains("Remote-Glättung-Requests"));
}

} // namespace
} // namespace wf
