#pragma once

#include "Models/LocalSTTEngine.h"
#include "UI/Components/ModelRows.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>

namespace wf {

// What the speech-engine section says. Pure; any thread.
namespace SpeechEngineSectionModel {

QString rowTitle(LocalSTTEngine engine);
// "Schnell & sparsam · ~66 MB RAM" and Whisper's.
QString rowDetail(LocalSTTEngine engine);
// The badges in front of a local engine's status badges.
QList<BadgeSpec> baseBadges(LocalSTTEngine engine);

QString appleTitle();
QString appleDetail();
// By whether the asset is installed (not yet known: still probing); the
// missing badge is red only while the analyser is the chosen engine.
QList<BadgeSpec> appleBadges(const std::optional<bool>& available, bool appleChosen);
QString appleInstallButton();

QString remoteTitle();
QString remoteDetail();
QList<BadgeSpec> remoteBadges();
// The two notes under the remote fields.
QString remoteServersNote();
QString remoteFallbackNote();

// The model action icons' tooltips (also their accessible names).
QString revealTooltip();
QString deleteTooltip();
QString downloadTooltip(LocalSTTEngine engine);
// The delete confirmation.
QString deleteTitle(LocalSTTEngine engine);
QString deleteMessage(LocalSTTEngine engine);
QString deleteButton();
QString cancelButton();

// "Modelle belegen insgesamt " and the total (a negative one shows as 0).
QString diskFooter(std::int64_t totalBytes);

// The endpoint a field's text stands for: the absolute address of the text
// trimmed of spaces and tabs; none for empty text or text that is no address.
std::optional<QUrl> endpointFromText(const QString& text);
// The field's text for a stored endpoint.
QString endpointText(const std::optional<QUrl>& endpoint);

} // namespace SpeechEngineSectionModel

} // namespace wf
