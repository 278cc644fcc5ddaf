// Prompt builds: golden prompt texts, the adaptive plan and the lexicon
// relevance filter.
#include "Layer3/LexiconRelevanceFilter.h"
#include "Layer3/PromptModuleCatalog.h"
#include "Layer3/QStringPrinting.h"
#include "Layer3/SmoothingPrompts.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

// Reads an expected prompt from the source tree. WF_SOURCE_DIR has to name the source root when
// the tests run; if it is unset, the path starts at "/tests" and the golden text is not found
// there.
QString golden(const char* name) {
    return QString::fromUtf8(test::TempDir::read(qEnvironmentVariable("WF_SOURCE_DIR") +
                                                 QStringLiteral("/tests/Layer3/prompts/") +
                                                 QString::fromUtf8(name) + QStringLiteral(".txt")));
}

const std::vector<QString> kLexicon{"Kubernetes", "Wortfunk", "ICD-10", "Grafana Loki"};
const std::vector<SmoothingPrompts::Pronunciation> kPronunciations{
    {"Kubernetes", QString::fromUtf8("ku\u02d0b\u0250\u02c8ne\u02d0t\u0259s")},
    {"Loki", QString::fromUtf8("\u02c8lo\u02d0ki")}};

// Sets every option whatever the style, so that a style which should ignore some of them is tested
// with them present.
SmoothingPrompts::Request request(SmoothingPromptStyle style) {
    return {.style = style,
            .lexicon = kLexicon,
            .tone = ToneStyle::formal,
            .domain = DomainPreset::it,
            .emoji = EmojiStrategy::unicode,
            .pronunciations = kPronunciations,
            .protectedTerms = {"Wortfunk"}};
}

TEST(SmoothingPromptsTest, GoldenPrompts) {
    // Compared as std::string, for which GoogleTest shows a line-by-line difference when the texts
    // span several lines.
    EXPECT_EQ(SmoothingPrompts::build(request(SmoothingPromptStyle::structured)).toStdString(),
              golden("structured").toStdString());
    // This full request and the bare one below must both equal the same golden text, so lexicon,
    // tone, pronunciations and protected terms leave no trace in the minimal style.
    EXPECT_EQ(SmoothingPrompts::build(request(SmoothingPromptStyle::minimal)).toStdString(),
              golden("minimal").toStdString());
    auto lexiconStyle = request(SmoothingPromptStyle::minimalWithLexicon);
    // The golden text for this style was taken with the medicine domain, unlike the shared
    // request.
    lexiconStyle.domain = DomainPreset::medicine;
    EXPECT_EQ(SmoothingPrompts::build(lexiconStyle).toStdString(),
              golden("minimalWithLexicon").toStdString());

    // The Apple backend's one-time default prompt is the compact instruction alone.
    EXPECT_EQ(SmoothingPrompts::build({.style = SmoothingPromptStyle::minimal,
                                       .domain = DomainPreset::it,
                                       .emoji = EmojiStrategy::unicode}),
              golden("minimal"));

    // Signals strong enough to show in the prompt: a fired stage, a filler density of 0.5 and a
    // lexicon hit on a term that is not yet protected. The raw text has two lines, so the golden
    // text also covers the quoting of a second line.
    Layer2Signals signals;
    signals.firedStageIDs = {"repetition"};
    signals.fillerDensity = 0.5;
    signals.lexiconHits.term = {"Loki"};
    signals.rawText = QString::fromUtf8("\u00e4hm also kubernetis\nhalt l\u00e4uft");
    auto adaptive = request(SmoothingPromptStyle::structured);
    adaptive.tone = ToneStyle::casual;
    adaptive.emoji = EmojiStrategy::textual;
    EXPECT_EQ(SmoothingPrompts::buildAdaptive(adaptive, signals, signals.rawText).toStdString(),
              golden("adaptiveStructured").toStdString());
}

TEST(SmoothingPromptsTest, ActivationStateFeedsBuildButNotTheAdaptivePlan) {
    PromptModuleActivationState state;
    // Switches are stored per backend. The structured style reads those of llamaCppQwen34B and the
    // minimal style those of appleFM, while the extension texts belong to a module and hold for
    // all backends.
    state.activations["llamaCppQwen34B"] = {{"core.basis", false}, {"lexicon.terms", false}};
    state.activations["appleFM"] = {{"core.quotes", true}};
    state.userExtensionValues = {{"output.format", "Nur Text."}, {"core.minimal", "Kurz."}};

    auto structured = request(SmoothingPromptStyle::structured);
    structured.activationState = state;
    // Both modules switched off must be missing, and the user's text follows directly behind the
    // module it extends, here the last one in the prompt.
    const QString built = SmoothingPrompts::build(structured);
    EXPECT_FALSE(built.contains("Du bist ein Diktat-Korrektor."));
    EXPECT_FALSE(built.contains("Lexikon: "));
    EXPECT_TRUE(built.endsWith("Prefixe. Nur Text."));

    auto minimal = request(SmoothingPromptStyle::minimal);
    minimal.activationState = state;
    // "Kurz." extends core.minimal and therefore stands between that module and core.quotes, which
    // only the stored switch brings in. std::get throws if the body of core.quotes is ever
    // something other than plain text.
    EXPECT_EQ(SmoothingPrompts::build(minimal),
              golden("minimal") + " Kurz. " +
                  std::get<QString>(PromptModuleCatalog::module("core.quotes")->body));

    // The lexicon style ignores the stored switches; extensions still apply.
    auto lexiconStyle = request(SmoothingPromptStyle::minimalWithLexicon);
    lexiconStyle.activationState = state;
    EXPECT_TRUE(SmoothingPrompts::build(lexiconStyle).startsWith(golden("minimal") + " Kurz. Satzzeichen"));

    // The adaptive plan starts from the catalog defaults; extensions still apply.
    Layer2Signals signals;
    signals.lexiconHits.term = {"Kubernetes"};
    // The same request that lost its basis and lexicon modules in build gets both back here,
    // because the stored switches are not read.
    const QString adapted = SmoothingPrompts::buildAdaptive(structured, signals, std::nullopt);
    EXPECT_TRUE(adapted.startsWith("Du bist ein Diktat-Korrektor."));
    EXPECT_TRUE(adapted.contains("Lexikon: "));
    EXPECT_TRUE(adapted.endsWith("Prefixe. Nur Text."));
}

// Each case is checked twice: through the diagnostics for the modules that are active, and through
// the built prompt for the protected terms it names.
TEST(SmoothingPromptsTest, AdaptivePlan) {
    struct Case {
        const char* name;
        SmoothingPromptStyle style;
        Layer2Signals signals;
        std::vector<QString> protectedTerms;
        std::vector<QString> addedModules; // beyond the style's own
        std::vector<QString> protectedOut;
    };
    // Leaves out the raw text, which these cases do not need. The third list of the hits holds the
    // blocked ones.
    auto signals = [](std::set<QString> fired, double density, Layer2Signals::LexiconHitTerms hits = {}) {
        Layer2Signals s;
        s.firedStageIDs = std::move(fired);
        s.fillerDensity = density;
        s.lexiconHits = std::move(hits);
        return s;
    };
    // The density must exceed 0.15: exactly 0.15 changes nothing, 0.16 adds the strict filler
    // module. Protected terms keep the order and repeats of the request, and hits not yet present
    // follow. With A and B protected and hits on B, C and A, the list becomes A, B, C; the blocked
    // D is not added.
    const std::vector<Case> cases{
        {"density at the threshold", SmoothingPromptStyle::structured, signals({}, 0.15), {}, {}, {}},
        {"density above it",
         SmoothingPromptStyle::structured,
         signals({}, 0.16),
         {},
         {"core.fillerStripStrict"},
         {}},
        {"hallucination stage",
         SmoothingPromptStyle::structured,
         signals({"hallucination"}, 0),
         {},
         {"core.antiHallucinationStrict"},
         {}},
        {"formatting stage alone",
         SmoothingPromptStyle::structured,
         signals({"email-formatter"}, 0),
         {"A", "A"},
         {},
         {"A", "A"}},
        {"hits widen the protected terms",
         SmoothingPromptStyle::minimalWithLexicon,
         signals({}, 0, {{"B", "C"}, {"A"}, {"D"}}),
         {"A", "B"},
         {},
         {"A", "B", "C"}},
        {"blocked hits alone still switch protection on",
         SmoothingPromptStyle::structured,
         signals({}, 0, {{}, {}, {"D"}}),
         {"A"},
         {},
         {"A"}},
    };
    for (const Case& c : cases) {
        const auto diagnostics =
            SmoothingPrompts::computeAdaptiveDiagnostics(c.style, c.signals, {}, c.protectedTerms);
        ASSERT_TRUE(diagnostics) << c.name;
        std::set<QString> expected;
        // Starting point of the plan: the catalog defaults for the structured style, a fixed set
        // for the lexicon style. Deriving the expectation from it keeps the cases down to what the
        // signals add.
        const PromptModuleActivations base =
            c.style == SmoothingPromptStyle::structured
                ? PromptModuleRenderer::defaultActivations(SmoothingBackendKindKey::llamaCppQwen34B,
                                                           PromptModuleCatalog::modules())
                : SmoothingPrompts::lexiconStyleActivations();
        for (const auto& [id, on] : base) {
            // The map also lists modules that are switched off, which must not be expected.
            if (on) {
                expected.insert(id);
            }
        }
        expected.insert(c.addedModules.begin(), c.addedModules.end());
        EXPECT_EQ(std::set<QString>(diagnostics->activeModules.begin(), diagnostics->activeModules.end()),
                  expected)
            << c.name;
        // Checked on the list itself, since the comparison above goes through sets and would
        // accept any order.
        EXPECT_TRUE(std::ranges::is_sorted(diagnostics->activeModules)) << c.name;

        auto req = request(c.style);
        // Replaces the shared request's own protected term and empties the lexicon and
        // pronunciations, so the terms in the prompt come from the case alone.
        req.protectedTerms = c.protectedTerms;
        req.lexicon = {};
        req.pronunciations = {};
        const QString prompt = SmoothingPrompts::buildAdaptive(req, c.signals, std::nullopt);
        QStringList protectedOut(c.protectedOut.begin(), c.protectedOut.end());
        // The final full stop is part of the searched text, so a longer list than expected does
        // not match either.
        EXPECT_EQ(prompt.contains(
                      QString::fromUtf8("Gesch\u00fctzte Begriffe (nicht umformulieren oder ersetzen): ") +
                      protectedOut.join(", ") + "."),
                  !c.protectedOut.empty())
            << c.name;
    }
}

TEST(SmoothingPromptsTest, RawTranscriptBlockAndMinimalStyle) {
    const auto req = request(SmoothingPromptStyle::minimalWithLexicon);
    const QString plain = SmoothingPrompts::buildAdaptive(req, {}, std::nullopt);
    // Blank, null and absent raw text all leave the transcript block out, heading included.
    EXPECT_EQ(SmoothingPrompts::buildAdaptive(req, {}, QStringLiteral(" \n\t ")), plain);
    EXPECT_EQ(SmoothingPrompts::buildAdaptive(req, {}, QString()), plain);
    // The heading already ends with the quote mark for the first line, so only the lines after it
    // need their own: "eins\nzwei" ends up as "> eins" and "> zwei".
    EXPECT_EQ(SmoothingPrompts::buildAdaptive(req, {}, QStringLiteral("eins\nzwei")),
              plain + SmoothingPrompts::rawTranscriptHeading() + "eins\n> zwei");
    EXPECT_TRUE(SmoothingPrompts::rawTranscriptHeading().endsWith(":\n> "));

    // Signals and raw text that would alter the other styles must leave the minimal prompt exactly
    // as build makes it, and there is no plan to report for it.
    Layer2Signals strong;
    strong.firedStageIDs = {"repetition"};
    strong.fillerDensity = 0.9;
    strong.rawText = "Kubernetes";
    const auto minimal = request(SmoothingPromptStyle::minimal);
    EXPECT_EQ(SmoothingPrompts::buildAdaptive(minimal, strong, strong.rawText),
              SmoothingPrompts::build(minimal));
    EXPECT_EQ(
        SmoothingPrompts::computeAdaptiveDiagnostics(SmoothingPromptStyle::minimal, strong, kLexicon, {}),
        std::nullopt);
    // The number counts entries that are switched off as well.
    EXPECT_EQ(SmoothingPrompts::lexiconStyleActivations().size(), 14u);
}

TEST(LexiconRelevanceFilterTest, SelectsTermsTheTranscriptMentions) {
    struct Case {
        const char* name;
        QString raw;
        std::vector<QString> lexicon;
        std::vector<QString> protectedTerms;
        std::vector<QString> expected;
    };
    // Terms of up to four characters such as "API" or "Loki" are kept without a match, longer ones
    // must resemble a word of the transcript in spelling or sound. Empty and blank raw text
    // differ: the first returns the whole lexicon, the second matches nothing and keeps only short
    // and protected terms. The result follows the order and repeats of the lexicon, not of the
    // transcript, and protection never adds a term the lexicon lacks.
    const std::vector<Case> cases{
        {"near spelling", "wir nutzen kubernetis", {"Kubernetes", "Terraform"}, {}, {"Kubernetes"}},
        {"empty raw text gives all", "", {"Kubernetes", "Terraform"}, {}, {"Kubernetes", "Terraform"}},
        {"blank raw text keeps only short and protected",
         "   ",
         {"API", "Terraform", "EKG", "Ansible"},
         {"Ansible"},
         {"API", "EKG", "Ansible"}},
        {"five characters must match", "nichts davon", {"Kafka", "Loki"}, {}, {"Loki"}},
        // Two wrong letters in six: too far apart, but they sound the same.
        {"same sound", "die maiers kommen", {"Meyers"}, {}, {"Meyers"}},
        {"other sound", "der bauernhof", {"Maierhof"}, {}, {}},
        {"any word of a term",
         "das ist grafana",
         {"Grafana Loki", "Cert-Manager", "Argo/CD"},
         {},
         {"Grafana Loki"}},
        {"split at hyphen and slash",
         "manager und argo",
         {"Cert-Manager", "Argo/CD", "Flux.Helm"},
         {},
         {"Cert-Manager", "Argo/CD"}},
        {"tokens split at punctuation",
         "(prometheus),grafana!",
         {"Prometheus", "Grafana"},
         {},
         {"Prometheus", "Grafana"}},
        {"lexicon order and repeats",
         "terraform kubernetes",
         {"Terraform", "Kubernetes", "Terraform"},
         {},
         {"Terraform", "Kubernetes", "Terraform"}},
        {"protected outside the lexicon is not added",
         "hallo",
         {"Ansible"},
         {"Ansible", "Zabbix"},
         {"Ansible"}},
        {"umlauts",
         "die m\u00fcnchener",
         {QString::fromUtf8("M\u00fcnchen")},
         {},
         {QString::fromUtf8("M\u00fcnchen")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LexiconRelevanceFilter::relevantTerms(c.raw, c.lexicon, c.protectedTerms), c.expected)
            << c.name;
    }
}

} // namespace
} // namespace wf
