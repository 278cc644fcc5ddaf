/*
 * Replaces the aliases of lexicon rules with their terms, as whole words and regardless of case,
 * and reports what changed. The rules are compiled once into an immutable list of aliases that
 * several replacers can share. `apply` walks that list in order, each alias seeing the text as
 * earlier ones left it, so a rule giving "B" can feed a later rule with the alias "B". A literal
 * index spares most pattern scans, and hits go to the collector if there is one.
 */
#include "Layer2/LexiconReplacer.h"

#include "Text/Regex.h"
#include "Text/UnicodeText.h"

#include <optional>
#include <random>

namespace wf {
namespace {

// A fresh random (version 4) UUID in its upper-case text form.
std::u16string randomUUIDText() {
    // One engine per thread, so concurrent calls share no generator state.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char bytes[16];
    for (auto& b : bytes) {
        b = static_cast<unsigned char>(byte(engine));
    }
    // Sets the version and variant bits: 0xAB in byte 6 becomes 0x4B, 0xFF in byte 8 becomes 0xBF.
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
    static const std::vector<std::u16string> endings{u"ern", u"ens", u"en", u"er", u"es",
                                                     u"ns",  u"e",   u"n",  u"s"};
    return endings;
}

namespace {

// Group 1 exists in either form, because the replacement ends in "$1". With endings, alias
// "Server" and term "Host" turn "Servers" into "Hosts"; without them "Servers" does not match.
std::u16string wordBoundaryPattern(std::u16string_view alias, const std::vector<std::u16string>& endings) {
    std::u16string pattern = u"\\b" + Regex::escapedPattern(alias);
    if (endings.empty()) {
        pattern += u"()";
    } else {
        pattern += u"(";
        pattern += UnicodeText::join(endings, u"|");
        pattern += u")?";
    }
    return pattern + u"\\b";
}

const std::vector<std::u16string>& noEndings() {
    static const std::vector<std::u16string> none;
    return none;
}

} // namespace

class LexiconReplacer::Compiled {
public:
    // One alias of one rule, in the order the rules and their aliases are applied.
    struct Alias {
        std::size_t rule;
        std::u16string alias;
        std::u16string folded;      // its case folding, for `LiteralIndex`
        std::optional<Regex> regex; // none when the pattern does not compile
        std::u16string replacementTemplate;
        bool soundsLike;
    };

    explicit Compiled(std::vector<LexiconRule> rules)
        : rules(std::move(rules)) {
        // `this->` is needed: plain `rules` is the parameter, which has already been moved from.
        for (std::size_t r = 0; r < this->rules.size(); ++r) {
            const LexiconRule& rule = this->rules[r];
            for (const std::u16string& alias : rule.aliases) {
                // An empty alias would match at every word boundary. Only an exact copy of the
                // term is skipped; "github" for "GitHub" stays, since it corrects the case.
                if (alias.empty() || alias == rule.term) {
                    continue;
                }
                const bool inflectable = rule.inflectableAliases.contains(alias);
                // The term is escaped so that a "$" in it stays literal; the appended "$1" puts
                // the captured ending back.
                aliases.push_back(
                    {r, alias, UnicodeText::foldCase(alias),
                     cachedRegex(wordBoundaryPattern(alias, inflectable ? inflectionEndings() : noEndings()),
                                 RegexOptions::caseInsensitive),
                     Regex::escapedTemplate(rule.term) + u"$1", rule.soundsLikeTokens.contains(alias)});
            }
        }
    }

    const std::vector<LexiconRule> rules;
    std::vector<Alias> aliases;
};

std::shared_ptr<const LexiconReplacer::Compiled> LexiconReplacer::compile(std::vector<LexiconRule> rules) {
    return std::make_shared<const Compiled>(std::move(rules));
}

LexiconReplacer::LexiconReplacer(std::vector<LexiconRule> rules,
                                 std::shared_ptr<LexiconHitsCollector> hitsCollector)
    : LexiconReplacer(compile(std::move(rules)), std::move(hitsCollector)) {}

// `compiled` must not be null, as `rules` and `apply` dereference it unchecked. A null collector
// is allowed; hits are then not recorded.
LexiconReplacer::LexiconReplacer(std::shared_ptr<const Compiled> compiled,
                                 std::shared_ptr<LexiconHitsCollector> hitsCollector)
    : compiled_(std::move(compiled))
    , hitsCollector_(std::move(hitsCollector)) {}

const std::vector<LexiconRule>& LexiconReplacer::rules() const {
    return compiled_->rules;
}

LexiconReplacer::Replacement
LexiconReplacer::replaceWordBoundary(std::u16string_view text, std::u16string_view alias,
                                     std::u16string_view replacement,
                                     const std::vector<std::u16string>& endings) {
    const auto regex = cachedRegex(wordBoundaryPattern(alias, endings), RegexOptions::caseInsensitive);
    if (!regex) {
        return {std::u16string(text), 0};
    }
    // Counts every match, including those whose replacement equals the text found; `apply` reports
    // nothing if the text as a whole stays the same.
    const std::size_t count = regex->count(text);
    if (count == 0) {
        return {std::u16string(text), 0};
    }
    return {regex->replaceAll(text, Regex::escapedTemplate(replacement) + u"$1"), count};
}

std::u16string LexiconReplacer::apply(std::u16string_view input) const {
    std::u16string text(input);
    if (compiled_->aliases.empty() || text.empty()) {
        return text;
    }
    // Most aliases occur nowhere in a dictation; the index rules them out
    // without a pattern scan. Rebuilt after each change of the text.
    std::optional<LiteralIndex> index;
    for (const auto& entry : compiled_->aliases) {
        // The index must describe the current text: a stale one could rule out an alias that an
        // earlier replacement has just brought in.
        if (!index) {
            index.emplace(text);
        }
        if (!entry.regex || !index->mayContain(entry.folded)) {
            continue;
        }
        // Counted before the text changes. Matches already written correctly are included: "GitHub
        // und github" gives 2.
        const std::size_t count = entry.regex->count(text);
        if (count == 0) {
            continue;
        }
        std::u16string replaced = entry.regex->replaceAll(text, entry.replacementTemplate);
        // The alias matched, but each place already read as the term, so there is no hit to record
        // and the index stays valid.
        if (replaced == text) {
            continue;
        }
        text = std::move(replaced);
        index.reset();
        if (hitsCollector_) {
            const LexiconRule& rule = compiled_->rules[entry.rule];
            // A rule without an entry ID gets a fresh random one for each hit, so such hits cannot
            // be grouped by ID.
            LexiconHitsCollector::Hit hit{rule.entryID.value_or(randomUUIDText()), rule.term, entry.alias,
                                          static_cast<int>(count), u"layer2-replacer"};
            if (entry.soundsLike) {
                hitsCollector_->recordSoundsLike(std::move(hit));
            } else {
                hitsCollector_->recordTerm(std::move(hit));
            }
        }
    }
    return text;
}

} // namespace wf
