/*
 * Checks how a lexicon entry becomes a matching rule and how a replacer applies a list of such
 * rules to a text. LexiconRule::from turns a term and its optional misheard forms into lowercase
 * aliases, and the replacer writes the term wherever an alias matches. A shared collector, which
 * may be null, receives the hits, split into those on the term itself and those on a misheard
 * form.
 */
#include "Layer2/LexiconReplacer.h"
#include "Layer2TestSupport.h"

#include <gtest/gtest.h>

using namespace wf;

namespace {

// Rules made without an id share this default, which the hit test below expects back as the entry
// id.
LexiconRule rule(const std::string& term, std::optional<std::string> soundsLike = std::nullopt,
                 const std::u16string& id = u"00000000-0000-0000-0000-000000000001") {
    LexiconRule::Source source{id, u16(term), std::nullopt};
    if (soundsLike) {
        source.soundsLike = u16(*soundsLike);
    }
    return LexiconRule::from(source);
}

} // namespace

TEST(LexiconRule, PreparesAliasesVariantsAndInflections) {
    // Comma and semicolon both separate misheard forms. Lowercasing makes the first and third
    // equal, so two tokens remain, and the term itself brings the aliases to three.
    const auto kubernetes = rule(" Kubernetes ", "Kubernetis, kuberneetis; Kubernetis");
    EXPECT_EQ(kubernetes.term, u"Kubernetes");
    EXPECT_EQ(kubernetes.soundsLikeTokens, (std::set<std::u16string>{u"kubernetis", u"kuberneetis"}));
    ASSERT_EQ(kubernetes.aliases.size(), 3u);
    // The front alias is the longest: 11 characters against 10 for the other two.
    EXPECT_EQ(kubernetes.aliases.front(), u"kuberneetis");
    EXPECT_TRUE(kubernetes.inflectableAliases.empty());

    const auto email = rule("E-Mail");
    EXPECT_EQ(email.aliases, (std::vector<std::u16string>{u"e-mail", u"e mail", u"email"}));
    EXPECT_EQ(email.inflectableAliases, (std::set<std::u16string>{u"e mail", u"email"}));

    EXPECT_TRUE(rule("Covid-19").inflectableAliases.empty()); // ends in a digit
    // An empty term adds no alias, and "|" separates forms too, which leaves foo and bar.
    EXPECT_EQ(rule("", "foo|Bar").aliases.size(), 2u);
}

TEST(LexiconRule, HyphenVariants) {
    EXPECT_EQ(LexiconRule::hyphenVariants(u"covid-19"),
              (std::vector<std::u16string>{u"covid 19", u"covid19"}));
    // Variants need single hyphens inside a word: doubled, leading, trailing or missing ones give
    // an empty list, as does a bracket after the hyphen.
    for (const char16_t* malformed : {u"a--b", u"-x", u"x-", u"plain", u"a-(b)"}) {
        EXPECT_TRUE(LexiconRule::hyphenVariants(malformed).empty()) << u8(malformed);
    }
}

TEST(LexiconReplacer, ReplacesAliasesOnWordBoundaries) {
    const std::vector<LexiconRule> rules{rule("Kubernetes", "Kubernetis, Kubontes"), rule("E-Mail"),
                                         rule("kubectl"), rule("Cost$1\\Tool", "kosten tool")};
    // An ending survives the replacement, so "Emails" becomes "E-Mails", and a hyphen counts as a
    // word boundary in "email-Adresse". "kubernetisch" merely starts like an alias and stays.
    // "Cost$1\\Tool" must arrive literally, with "$1" and the backslash not read as replacement
    // syntax.
    const std::vector<Case> cases{
        {"Das läuft auf Kubernetis.", "Das läuft auf Kubernetes."},
        {"KUBONTES und kubernetes", "Kubernetes und Kubernetes"},
        {"Schick die Emails", "Schick die E-Mails"},
        {"Zwei e mails und eine email-Adresse", "Zwei E-Mails und eine E-Mail-Adresse"},
        {"kubernetisch bleibt", "kubernetisch bleibt"},
        {"KUBECTL apply", "KUBECTL apply"},
        {"das Kosten Tool", "das Cost$1\\Tool"},
        {"Schöne Grüße", "Schöne Grüße"},
    };
    const LexiconReplacer replacer(rules, nullptr);
    for (const auto& c : cases) {
        EXPECT_EQ(u8(replacer.apply(u16(c.input))), c.expected) << c.input;
    }
}

TEST(LexiconReplacer, RecordsHitsByKind) {
    auto collector = std::make_shared<LexiconHitsCollector>();
    const LexiconReplacer replacer({rule("E-Mail"), rule("Kubernetes", "kubernetis")}, collector);

    EXPECT_EQ(u8(replacer.apply(u16("Schick die Emails über kubernetis"))),
              "Schick die E-Mails über Kubernetes");
    const auto hits = collector->snapshot();
    ASSERT_EQ(hits.term.size(), 1u);
    // The surface is the matched alias, lowercase and without the plural ending, not the "Emails"
    // of the text.
    EXPECT_EQ(hits.term[0].surface, u"email");
    EXPECT_EQ(hits.term[0].term, u"E-Mail");
    EXPECT_EQ(hits.term[0].count, 1);
    EXPECT_EQ(hits.term[0].layer, u"layer2-replacer");
    EXPECT_EQ(hits.term[0].entryID, u"00000000-0000-0000-0000-000000000001");
    ASSERT_EQ(hits.soundsLike.size(), 1u);
    EXPECT_EQ(hits.soundsLike[0].surface, u"kubernetis");
}

TEST(LexiconReplacer, UnchangedTextRecordsNoHit) {
    auto collector = std::make_shared<LexiconHitsCollector>();
    const LexiconReplacer replacer({rule("Kubernetes")}, collector);
    // The term's own alias matches here, but the replacement equals the text, so there is nothing
    // to record.
    EXPECT_EQ(replacer.apply(u"Kubernetes läuft"), u"Kubernetes läuft");
    EXPECT_TRUE(collector->isEmpty());
}

TEST(LexiconReplacer, EarlierRuleWinsOverlaps) {
    // Both rules match at the first "git hub". The first takes all three words, leaving the second
    // rule the later occurrence.
    const LexiconReplacer replacer({rule("GitHub Actions", "git hub actions"), rule("GitHub", "git hub")},
                                   nullptr);
    EXPECT_EQ(u8(replacer.apply(u16("git hub actions und git hub"))), "GitHub Actions und GitHub");
}

TEST(LexiconReplacer, HitWithoutEntryIdGetsFreshId) {
    auto collector = std::make_shared<LexiconHitsCollector>();
    LexiconRule anonymous = LexiconRule::from({std::nullopt, u"GitHub", u"gitub"});
    LexiconReplacer({anonymous}, collector).apply(u"gitub");
    ASSERT_EQ(collector->snapshot().soundsLike.size(), 1u);
    // A UUID in text form has 36 characters: 32 hex digits and 4 hyphens.
    EXPECT_EQ(collector->snapshot().soundsLike[0].entryID.size(), 36u);
}
