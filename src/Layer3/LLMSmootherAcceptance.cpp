// Output acceptance of the smoothing step: hard cap, drift measure, sanity
// lanes and the result record for a backend's answer.
#include "Layer3/LLMSmoother.h"

#include "Layer3/Layer3Log.h"
#include "Layer3/SanityLaneSupport.h"
#include "Layer3/SmoothingFallbackReason.h"
#include "Text/Graphemes.h"
#include "Text/TextPrimitives.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace wf {

using namespace Layer3Log;

namespace {

// Floor of the cap in characters; the fourfold rule in applyOutputHardCap takes over only for
// inputs above 500 characters.
constexpr qsizetype minimumHardCap = 2000;

// Edit distance over characters divided by the longer length; 0 for equal texts.
double diffRatio(const QString& a, const QString& b) {
    // Unchanged output, and two empty texts, are settled here without running the edit distance.
    if (a == b) {
        return 0.0;
    }
    // The longer text is the base: "kitten" against "sitting" is 3 edits over 7 characters, which
    // the log shows as 0.43, and "abc" against an empty text is 3 / 3 = 1.
    const qsizetype m = std::max(Graphemes::count(a), Graphemes::count(b));
    if (m == 0) {
        return 0.0;
    }
    // The views read the QStrings' own UTF-16 storage without a copy, so they hold only while both
    // strings live unchanged.
    const std::size_t distance = TextPrimitives::levenshtein(
        std::u16string_view(reinterpret_cast<const char16_t*>(a.utf16()), static_cast<std::size_t>(a.size())),
        std::u16string_view(reinterpret_cast<const char16_t*>(b.utf16()),
                            static_cast<std::size_t>(b.size())));
    return static_cast<double>(distance) / static_cast<double>(m);
}

qsizetype countPunctuation(const QString& text) {
    static const QString marks = QStringLiteral(".,!?:;()\"\u201E\u201C\u00BB\u00AB");
    // Counting UTF-16 units is enough, because each listed mark fits in a single one.
    return std::count_if(text.begin(), text.end(), [](QChar c) { return marks.contains(c); });
}

// Dictated punctuation that moved is worth a line; it never decides anything.
void logPunctuationDrift(const QString& input, const QString& output, const std::string& kindTag) {
    const qsizetype before = countPunctuation(input);
    const qsizetype after = countPunctuation(output);
    // Only totals are compared: 3 marks before and 4 after stay silent, 3 and 5 are logged, and
    // one listed mark swapped for another goes unnoticed.
    if (std::llabs(before - after) < 2) {
        return;
    }
    postLine(AppLog::Category::postprocess, AppLog::Level::notice,
             fmt::format("voicecmd-drift before={} after={} kind={}", before, after, kindTag));
}

} // namespace

std::pair<QString, bool> LLMSmoother::applyOutputHardCap(const QString& input, const QString& output) {
    // An input of 300 characters gives max(2000, 1200) = 2000, one of 1000 characters gives 4000.
    const qsizetype cap = std::max(minimumHardCap, 4 * Graphemes::count(input));
    if (Graphemes::count(output) <= cap) {
        return {output, false};
    }
    // The space and the ellipsis come on top of the cap, so an answer cut at 2000 characters is
    // returned with 2002.
    return {Graphemes::prefix(output, cap) + QStringLiteral(" \u2026"), true};
}

std::optional<QString> LLMSmoother::sanityTrip(const QString& input, const QString& output) const {
    // A web address or a compressed number dictation is kept whatever the lanes say.
    if (SanityLaneSupport::outputContainsURL(output)) {
        return std::nullopt;
    }
    // Both sides must hold: an input that looks like a number dictation but came back without a
    // compressed number still goes through the lanes.
    if (SanityLaneSupport::looksLikeNumberDictation(input) &&
        SanityLaneSupport::outputContainsCompressedNumber(output)) {
        return std::nullopt;
    }
    // The first lane that trips ends the loop, so the order of sanityLanes_ decides which reason
    // is reported when several would object.
    for (const auto& lane : sanityLanes_) {
        SanityVerdict verdict = lane->evaluate(input, output);
        if (verdict.tripped()) {
            return verdict.tripReason;
        }
    }
    return std::nullopt;
}

// Runs the answer through cap, drift log, difference ratio and lanes in that order, so each later
// step judges the text that would be inserted and not the raw answer. Both exits return a complete
// result; a rejection is not an error for the caller.
LLMSmoother::Result LLMSmoother::acceptOrReject(const QString& output, const BackendCall& call,
                                                const std::optional<QString>& prompt, double latencyMs) {
    // An answer counts as success for the supervisor even when it is rejected below.
    if (!call.bannerFired && call.kind && config_.onBackendSucceeded) {
        // Hook and kind are copied into the job, so it does not depend on this object or on the
        // call record still existing when it runs.
        hooks_.async([hook = config_.onBackendSucceeded, kind = *call.kind] { hook(kind); });
    }
    const QString& input = call.processed;
    const std::string tag = tagOrNil(call.kind);
    const std::int64_t lat = wholeMs(latencyMs);

    const auto [capped, truncated] = applyOutputHardCap(input, output);
    if (truncated) {
        postLine(AppLog::Category::postprocess, AppLog::Level::error,
                 fmt::format("layer3 output truncated kind={} rawLen={} capLen={}", tag,
                             Graphemes::count(output), Graphemes::count(capped)));
    }
    logPunctuationDrift(input, capped, tag);
    const double ratio = diffRatio(input, capped);

    if (const std::optional<QString> reason = sanityTrip(input, capped)) {
        postLine(
            AppLog::Category::postprocess, AppLog::Level::error,
            fmt::format("layer3 sanity tripped reason={} inLen={} outLen={} ratio={:.2f} kind={} lat={}ms",
                        utf8(*reason), Graphemes::count(input), Graphemes::count(capped), ratio, tag, lat));
        postLine(AppLog::Category::postprocess, AppLog::Level::debug,
                 fmt::format("layer3 sanity raw={} layer2={} layer3={}", privateText(call.raw),
                             privateText(input), privateText(capped)));
        // Inserts the Layer-2 text but still carries the rejected output, prompt, latency and
        // ratio. If the answer was also truncated, the result names only the lane's reason; the
        // cut shows in the log alone.
        return Result::layer2(input, *reason, InjectDecision::layer2Sanity, call.kind, lat, prompt, capped,
                              ratio);
    }

    postLine(AppLog::Category::postprocess, AppLog::Level::info,
             fmt::format("layer3 ok kind={} lat={}ms diff={:.2f} banner={}", tag, lat, ratio,
                         call.bannerFired ? 1 : 0));
    postLine(AppLog::Category::postprocess, AppLog::Level::debug,
             fmt::format("layer3 payload raw={} layer2={} layer3={}", privateText(call.raw),
                         privateText(input), privateText(capped)));
    Result result;
    result.injectedText = capped;
    result.layer3Output = capped;
    result.usedBackend = call.kind;
    result.attemptedBackend = call.kind;
    result.latencyMs = lat;
    // A truncated answer is still accepted and inserted; only this reason and the decision string
    // tell it from a complete one.
    result.fallbackReason =
        rawValue(truncated ? SmoothingFallbackReason::truncated : SmoothingFallbackReason::ok);
    result.finalPrompt = prompt;
    result.diffRatio = ratio;
    result.injectDecision = truncated ? InjectDecision::layer3Truncated : InjectDecision::layer3;
    return result;
}

} // namespace wf
