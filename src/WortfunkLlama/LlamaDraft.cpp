#include "WortfunkLlama/LlamaDraft.h"

#include "WortfunkLlama/LlamaPromptStateFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

namespace wf {

LlamaPromptLookup::LlamaPromptLookup(std::vector<Source> sources)
    : sources_(std::move(sources)) {}

std::vector<std::int32_t> LlamaPromptLookup::propose(std::span<const std::int32_t> generated,
                                                     std::size_t max) {
    matched_ = 0;
    if (max == 0 || generated.empty()) {
        return {};
    }
    const auto proposal = [max](std::span<const std::int32_t> tokens, std::size_t from) {
        const auto first = tokens.begin() + static_cast<std::ptrdiff_t>(from);
        return std::vector<std::int32_t>(
            first, first + static_cast<std::ptrdiff_t>(std::min(max, tokens.size() - from)));
    };
    for (std::size_t key = std::min(longestKey, generated.size()); key >= 1; --key) {
        const auto tail = generated.last(key);
        const auto matchesAt = [&tail, key](std::span<const std::int32_t> tokens, std::size_t end) {
            return std::equal(tail.begin(), tail.end(),
                              tokens.begin() + static_cast<std::ptrdiff_t>(end - key));
        };
        for (std::size_t s = 0; s < sources_.size(); ++s) {
            const std::vector<std::int32_t>& tokens = sources_[s].tokens;
            if (key < sources_[s].shortestKey || tokens.size() <= key) {
                continue;
            }
            // The match's end: the position of the first proposed token.
            std::optional<std::size_t> chosen;
            for (std::size_t end = key; end < tokens.size(); ++end) {
                if (!matchesAt(tokens, end)) {
                    continue;
                }
                const bool inOrder = s == lastSource_ && end >= lastStart_;
                if (!chosen || inOrder) {
                    chosen = end;
                }
                if (inOrder || s != lastSource_) {
                    break;
                }
            }
            if (chosen) {
                lastSource_ = s;
                lastStart_ = *chosen;
                matched_ = key;
                return proposal(tokens, *chosen);
            }
        }
        // The answer itself: the latest earlier place where its end occurred
        // (the end itself excluded), followed up to the answer's end and on
        // through the proposal itself, so a stretch that repeats every few
        // tokens is proposed as far as `max`, not one period at a time.
        if (key >= answerShortestKey) {
            for (std::size_t end = generated.size() - 1; end >= key; --end) {
                if (matchesAt(generated, end)) {
                    const std::size_t period = generated.size() - end;
                    std::vector<std::int32_t> out;
                    out.reserve(max);
                    for (std::size_t i = 0; i < max; ++i) {
                        out.push_back(i < period ? generated[end + i] : out[i - period]);
                    }
                    matched_ = key;
                    return out;
                }
            }
        }
    }
    return {};
}

namespace {

// How many checks of one position weigh as much as the overall share.
constexpr double overallWeight = 1.0;
// What the checks so far weigh when a new one comes in.
constexpr double ageing = 0.8;

} // namespace

double LlamaDecodeCost::of(std::size_t drafted) const {
    const auto d = static_cast<double>(drafted);
    if (points.empty()) {
        return 1.0 + fallbackTokenCost * d;
    }
    std::pair<double, double> before{0.0, 1.0};
    std::pair<double, double> after{static_cast<double>(points.front().first), points.front().second};
    for (std::size_t i = 1; i < points.size() && static_cast<double>(points[i - 1].first) < d; ++i) {
        before = {static_cast<double>(points[i - 1].first), points[i - 1].second};
        after = {static_cast<double>(points[i].first), points[i].second};
    }
    const double slope = (after.second - before.second) / (after.first - before.first);
    return std::max(1.0, before.second + slope * (d - before.first));
}

bool LlamaDecodeCost::plausible() const {
    if (points.size() != std::size(measuredDrafts)) {
        return false;
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto [drafted, cost] = points[i];
        if (drafted != measuredDrafts[i] || !std::isfinite(cost) || cost < 1.0 || cost > 64.0) {
            return false;
        }
    }
    return true;
}

namespace {

constexpr std::string_view costMagic = "wortfunk decode cost 1";

} // namespace

LlamaDecodeCost LlamaDecodeCost::fromMeasured(std::span<const double> costs) {
    LlamaDecodeCost cost;
    double last = 1.0;
    for (std::size_t k = 0; k < std::min(costs.size(), std::size(measuredDrafts)); ++k) {
        const auto drafted = static_cast<double>(measuredDrafts[k]);
        // Never dearer than a decode of each token on its own.
        const double separately = 1.0 + drafted;
        const double measured = std::isfinite(costs[k]) ? costs[k] : 1.0 + fallbackTokenCost * drafted;
        last = std::clamp(measured, last, std::max(last, separately));
        cost.points.emplace_back(measuredDrafts[k], last);
    }
    return cost;
}

LlamaDecodeCostFile::LlamaDecodeCostFile(std::string path)
    : path_(std::move(path)) {}

std::string LlamaDecodeCostFile::cpuName() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("model name")) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos && colon + 2 <= line.size()) {
                return line.substr(colon + 2);
            }
        }
    }
    return "unknown";
}

std::optional<std::pair<std::string, std::string>> LlamaDecodeCostFile::split(std::string& why) const {
    why.clear();
    std::error_code error;
    const auto size = std::filesystem::file_size(path_, error);
    if (error) {
        return std::nullopt;
    }
    if (size > maxBytes) {
        why = "too large";
        return std::nullopt;
    }
    std::ifstream in(path_, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The magic line, the key's length in bytes, the key, then one
    // "drafted cost" line per point.
    std::istringstream lines(text);
    std::string magic;
    std::size_t keyBytes = 0;
    if (!std::getline(lines, magic) || magic != costMagic || !(lines >> keyBytes) || keyBytes > maxBytes ||
        lines.get() != '\n') {
        why = "not a decode cost file";
        return std::nullopt;
    }
    std::string savedKey(keyBytes, '\0');
    if (!lines.read(savedKey.data(), static_cast<std::streamsize>(keyBytes)) || lines.get() != '\n') {
        why = "truncated";
        return std::nullopt;
    }
    const auto figures = static_cast<std::size_t>(lines.tellg());
    return std::pair{std::move(savedKey), text.substr(figures)};
}

std::optional<std::string> LlamaDecodeCostFile::key() const {
    std::string why;
    auto parts = split(why);
    return parts ? std::optional(std::move(parts->first)) : std::nullopt;
}

std::optional<LlamaDecodeCost> LlamaDecodeCostFile::read(const std::string& key, std::string* reason) const {
    std::string ignored;
    std::string& why = reason ? *reason : ignored;
    const auto remove = [this] {
        std::error_code error;
        std::filesystem::remove(path_, error);
    };
    const auto parts = split(why);
    if (!parts) {
        if (!why.empty()) {
            remove();
        }
        return std::nullopt;
    }
    std::istringstream lines(parts->second);
    LlamaDecodeCost cost;
    std::size_t drafted = 0;
    double value = 0;
    while (cost.points.size() <= std::size(LlamaDecodeCost::measuredDrafts) && lines >> drafted >> value) {
        cost.points.emplace_back(drafted, value);
    }
    if (!(lines >> std::ws).eof() || !cost.plausible()) {
        why = "damaged figures";
        remove();
        return std::nullopt;
    }
    if (parts->first != key) {
        why = "measured for another model, library, CPU or thread count";
        return std::nullopt;
    }
    return cost;
}

bool LlamaDecodeCostFile::write(const std::string& key, const LlamaDecodeCost& cost) const {
    if (!cost.plausible()) {
        return false;
    }
    std::string text = std::string(costMagic) + "\n" + std::to_string(key.size()) + "\n" + key + "\n";
    for (const auto& [drafted, value] : cost.points) {
        char line[64] = {};
        std::snprintf(line, sizeof line, "%zu %.17g\n", drafted, value);
        text += line;
    }
    return LlamaPromptStateFile::replaceFile(
        path_, {{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}});
}

LlamaDraftLength::LlamaDraftLength(std::size_t longest, const LlamaDecodeCost& cost,
                                   const LlamaDraftPrior& prior)
    : longest_(longest)
    , prior_(prior)
    , cost_(longest + 1, 1.0)
    , tried_(longest + 1, 0.0)
    , rejected_(longest + 1, 0.0) {
    for (std::size_t d = 0; d <= longest; ++d) {
        cost_[d] = cost.of(d);
    }
}

double LlamaDraftLength::yield(std::size_t length) const {
    const double overallRejection =
        (rejections_ + prior_.rejected) / (kept_ + rejections_ + prior_.kept + prior_.rejected);
    double reached = 1.0; // the chance that every drafted token so far was kept
    double tokens = 1.0;
    for (std::size_t j = 1; j <= std::min(length, longest_); ++j) {
        const double rejection =
            (rejected_[j] + overallWeight * overallRejection) / (tried_[j] + overallWeight);
        reached *= 1.0 - rejection;
        tokens += reached;
    }
    return tokens / cost_[std::min(length, longest_)];
}

std::size_t LlamaDraftLength::next() const {
    std::size_t best = 0;
    double bestYield = yield(0);
    for (std::size_t length = 1; length <= longest_; ++length) {
        if (const double y = yield(length); y > bestYield) {
            best = length;
            bestYield = y;
        }
    }
    return best == 0 && longest_ > 0 && sinceDraft_ >= probeInterval ? 1 : best;
}

void LlamaDraftLength::single() {
    ++sinceDraft_;
}

void LlamaDraftLength::checked(std::size_t drafted, std::size_t accepted) {
    // A draft kept whole may be followed by another at once, so drafts that
    // fit again are found on consecutive steps.
    sinceDraft_ = accepted >= drafted ? probeInterval : 0;
    drafted = std::min(drafted, longest_);
    accepted = std::min(accepted, drafted);
    // Positions after a rejected one were not checked.
    const std::size_t rejectedAt = accepted < drafted ? accepted + 1 : 0;
    for (std::size_t j = 1; j <= longest_; ++j) {
        tried_[j] = ageing * tried_[j] + (j <= accepted || j == rejectedAt ? 1.0 : 0.0);
        rejected_[j] = ageing * rejected_[j] + (j == rejectedAt ? 1.0 : 0.0);
    }
    kept_ = ageing * kept_ + static_cast<double>(accepted);
    rejections_ = ageing * rejections_ + (rejectedAt > 0 ? 1.0 : 0.0);
}

LlamaDraftVerdict verifyDraft(std::span<const std::int32_t> draft,
                              const std::function<std::int32_t(std::size_t position)>& sampleAt) {
    LlamaDraftVerdict verdict;
    for (;;) {
        const std::int32_t drawn = sampleAt(verdict.accepted);
        if (verdict.accepted == draft.size() || drawn != draft[verdict.accepted]) {
            verdict.next = drawn;
            return verdict;
        }
        ++verdict.accepted;
    }
}

} // namespace wf
