/*
 * Converts smoothing fallback reasons to and from strings. rawValue holds the spellings, and
 * smoothingFallbackReasonFromRaw searches them in reverse. combineFallbackReasons adds a "layer3-"
 * prefix and, where needed, a speech-to-text part in front; smoothingFallbackReasonFromPersisted
 * undoes both before the lookup.
 */
#include "Layer3/SmoothingFallbackReason.h"

#include <QStringList>

namespace wf {

// Stored strings are matched against these exact spellings, so changing one makes values already
// stored with it unrecognisable.
QString rawValue(SmoothingFallbackReason reason) {
    switch (reason) {
    case SmoothingFallbackReason::ok:
        return QStringLiteral("ok");
    case SmoothingFallbackReason::truncated:
        return QStringLiteral("truncated");
    case SmoothingFallbackReason::disabled:
        return QStringLiteral("disabled");
    case SmoothingFallbackReason::skippedEmpty:
        return QStringLiteral("skipped-empty");
    case SmoothingFallbackReason::skippedLength:
        return QStringLiteral("skipped-length");
    case SmoothingFallbackReason::backendUnavailable:
        return QStringLiteral("backend-unavailable");
    case SmoothingFallbackReason::backendError:
        return QStringLiteral("backend-error");
    case SmoothingFallbackReason::helperBooting:
        return QStringLiteral("helper-booting");
    case SmoothingFallbackReason::protectedTerm:
        return QStringLiteral("protected-term");
    case SmoothingFallbackReason::voicecmdGuard:
        return QStringLiteral("voicecmd-guard");
    case SmoothingFallbackReason::timeout:
        return QStringLiteral("timeout");
    case SmoothingFallbackReason::sanity:
        return QStringLiteral("sanity");
    case SmoothingFallbackReason::overlap:
        return QStringLiteral("overlap");
    case SmoothingFallbackReason::lossy:
        return QStringLiteral("lossy");
    case SmoothingFallbackReason::lossySubset:
        return QStringLiteral("lossy-subset");
    case SmoothingFallbackReason::answerSlip:
        return QStringLiteral("answer-slip");
    case SmoothingFallbackReason::answerSlipWh:
        return QStringLiteral("answer-slip-wh");
    case SmoothingFallbackReason::guardrail:
        return QStringLiteral("guardrail");
    }
    return {};
}

std::optional<SmoothingFallbackReason> smoothingFallbackReasonFromRaw(const QString& raw) {
    // Comparing with rawValue avoids a second table, but a new reason is found only if
    // allSmoothingFallbackReasons lists it too.
    for (SmoothingFallbackReason reason : allSmoothingFallbackReasons) {
        if (rawValue(reason) == raw) {
            return reason;
        }
    }
    return std::nullopt;
}

std::optional<SmoothingFallbackReason> smoothingFallbackReasonFromPersisted(const QString& stored) {
    const QStringList pieces = stored.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // The last piece is taken because combineFallbackReasons puts the layer3 part at the end:
    // "stt-remote-fallback;layer3-timeout" gives "timeout". A plain "timeout" works as well, and
    // "stt-remote-fallback" alone gives no reason.
    QString chosen = pieces.isEmpty() ? stored : pieces.last();
    static const QString prefix = QStringLiteral("layer3-");
    if (chosen.startsWith(prefix)) {
        chosen.remove(0, prefix.size());
    }
    return smoothingFallbackReasonFromRaw(chosen);
}

QString crashFallbackReason(const QString& backendTag) {
    // No raw value starts with this prefix, so smoothingFallbackReasonFromRaw gives no reason for
    // the result.
    return QStringLiteral("crash-fallback:") + backendTag;
}

std::optional<QString> combineFallbackReasons(bool sttFallback, const std::optional<QString>& layer3Reason) {
    std::optional<QString> layer3Part;
    // "ok" and "disabled" are not recorded as fallbacks: with sttFallback false they give no
    // value, with it true only the speech-to-text part.
    if (layer3Reason && *layer3Reason != QLatin1String("ok") && *layer3Reason != QLatin1String("disabled")) {
        layer3Part = QStringLiteral("layer3-") + *layer3Reason;
    }
    if (!sttFallback) {
        return layer3Part;
    }
    static const QString stt = QStringLiteral("stt-remote-fallback");
    // Keep this order, since reading back relies on the layer3 part being last.
    return layer3Part ? stt + QLatin1Char(';') + *layer3Part : stt;
}

} // namespace wf
