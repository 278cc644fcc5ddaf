#pragma once

#include "Models/ModelDownloadStatus.h"
#include "Transcription/STTHealth.h"

#include <QString>
#include <vector>

namespace wf {

// Which status banners the speech-engine section shows, in order, and what
// they say. Pure; any thread.
namespace SpeechEngineBannersModel {

struct Banner {
    enum class Kind {
        downloading,
        verifying,
        failedDownload,
        notLoaded,
        remoteUnconfigured,
        remoteUnreachable
    };

    Kind kind = Kind::downloading;
    // The engine of a download banner, the requested one of "not loaded".
    LocalSTTEngine engine = LocalSTTEngine::parakeetTdtV3;
    // downloading: its figures; failedDownload: its message.
    STTModelDownloadState download;
    // The semibold line (empty where the banner has one text only).
    QString title;
    // The text under it, or the banner's one text.
    QString message;
    // What the copy button puts on the clipboard; empty: no copy button.
    QString copyText;

    bool operator==(const Banner&) const = default;
};

// One progress banner per running download, Parakeet's before Whisper's;
// only while none runs, at most one more: a failed download (Parakeet's
// first), else the health's problem.
std::vector<Banner> banners(const SpeechModelDownloadStatus& downloads, const STTHealth& health);

QString remoteUnconfiguredMessage(STTHealth::RemoteUnconfiguredReason reason);

} // namespace SpeechEngineBannersModel

} // namespace wf
