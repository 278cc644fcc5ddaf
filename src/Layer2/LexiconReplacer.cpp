#include "Layer2/LexiconReplacer.h"

#include "Layer2/Regex.h"
#include "Layer2/UnicodeText.h"

#include <random>

namespace wf {
namespace {

// A fresh random (version 4) UUID in its upper-case text form.
std::u16string randomUUIDText() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char bytes[16];
    for (auto& b : bytes) {
        b = static_cast<unsigned char>(byte(engine));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char16_t hex[] = u"0123456789ABCDEF";
    std::u16string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += u'-';
        }
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0x0F];
    }
    return out;
}

} // namespace

const std::vector<std::u16string>& LexiconReplacer::inflectionEndings() {
    static const std::vector<std::u16string> endings{u"ern", u"ens", u"en", u"er", u"es", u"ns", u"e", u"n", u"s"};
    return endings;
}

LexiconReplacer::LexiconReplacer(std::vector<LexiconRule> rules, std::shared_ptr<LexiconHitsCollector> hitsCollector)
    : rules_(std::move(rules)), hitsCollector_(std::move(hitsCollector)) {}

LexiconReplacer::Replacement LexiconReplacer::replaceWordBoundary(std::u16string_view text,
                                                                  std::u16string_view alias,
                                                                  std::u16string_view replacement,
                                                                  const std::vector<std::u16string>& endings) {
    std::u16string pattern = u"\\b" + Regex::escapedPattern(alias);
    if (endings.empty()) {
        pattern += u"()";
    } else {
        pattern += u"(";
        pattern += UnicodeText::join(endings, u"|");
        pattern += u")?";
    }
    pattern += u"\\b";
    const auto regex = cachedRegex(pattern, RegexOptions::caseInsensitive);
    if (!regex) {
        return {std::u16string(text), 0};
    }
    const std::size_t count = regex->count(text);
    if (count == 0) {
        return {std::u16string(text), 0};
    }
    return {regex->replaceAll(text, Regex::escapedTemplate(replacement) + u"$1"), count};
}

std::u16string LexiconReplacer::apply(std::u16string_view input) const {
    std::u16string text(input);
    if (rules_.empty() || text.empty()) {
        return text;
    }
    static const std::vector<std::u16string> noEndings;
    for (const LexiconRule& rule : rules_) {
        for (const std::u16string& alias : rule.aliases) {
            if (alias.empty() || alias == rule.term) {
                continue;
            }
            const bool inflectable = rule.inflectableAliases.contains(alias);
            auto result = replaceWordBoundary(text, alias, rule.term, inflectable ? inflectionEndings() : noEndings);
            if (result.text == text) {
                continue;
            }
            text = std::move(result.text);
            if (result.count >= 1 && hitsCollector_) {
                LexiconHitsCollector::Hit hit{rule.entryID.value_or(randomUUIDText()), rule.term, alias,
                                     static_cast<int>(result.count), u"layer2-replacer"};
                if (rule.soundsLikeTokens.contains(alias)) {
                    hitsCollector_->recordSoundsLike(std::move(hit));
                } else {
                    hitsCollector_->recordTerm(std::move(hit));
                }
            }
        }
    }
    return text;
}

} // namespace wf
