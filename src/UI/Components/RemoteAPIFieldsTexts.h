#pragma once

#include "Settings/RemoteAPIBackendController.h"

#include <QString>
#include <optional>

namespace wf {

// What the remote endpoint editor says, apart from its widgets. Pure; any
// thread.
namespace RemoteAPIFieldsTexts {

// The orange warning under the endpoint field, absent for an empty or
// acceptable endpoint. It only informs: the backends apply the same rule when
// they send.
std::optional<QString> endpointWarning(const QString& endpointText);

// The note under the endpoint field.
QString endpointNote();

// The key field's placeholder: the overwrite hint while a key is stored,
// else the caller's own.
QString keyPlaceholder(bool hasStoredAPIKey, const QString& placeholderWhenEmpty);

// The note under the key buttons.
QString keyNote(bool hasStoredAPIKey);

// What the "Gespeichert:" row says while the keyring has not answered about
// the key: "wird geprüft …" while it is asked, then why the state is
// unknown; none once it answered.
std::optional<QString> storedKeyCheck(RemoteAPIBackendController::StoredAPIKeyCheck check,
                                      const QString& problem);

// The line under the test button.
struct StatusLine {
    enum class Tone { secondary, green, red };

    QString symbol; // empty: text only
    QString text;
    Tone tone = Tone::secondary;

    bool operator==(const StatusLine&) const = default;
};
// Absent while idle.
std::optional<StatusLine> statusLine(const RemoteAPIConnectionTestStatus& status);

} // namespace RemoteAPIFieldsTexts

// What a settings page hands the editor besides its controller and texts.
struct RemoteAPIFieldsConfig {
    QString endpointExample;
    QString modelExample;
    QString apiKeyPlaceholderEmpty;
    QString deleteConfirmationMessage;

    // The remote speech-to-text and the remote smoothing settings.
    static RemoteAPIFieldsConfig speechToText();
    static RemoteAPIFieldsConfig smoothing();
};

} // namespace wf
