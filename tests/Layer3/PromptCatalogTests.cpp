// The prompt vocabulary: style presets, prompt builders, the module catalog
// and the renderer.
#include "Layer3/PromptModuleCatalog.h"
#include "Layer3/PromptModuleRenderer.h"
#include "Layer3/QStringPrinting.h"
#include "PostProcessing/Smoothing/DomainPreset.h"
#include "PostProcessing/Smoothing/EmojiStrategy.h"
#include "PostProcessing/Smoothing/SystemPromptBuilders.h"
#include "PostProcessing/Smoothing/ToneStyle.h"

#include <gtest/gtest.h>
#include <set>

namespace wf {
namespace {

// Pins the prompt vocabulary by value: labels, directives and glossaries of the style presets, the
// choice SystemPromptBuilders makes between its builders, the built-in module catalog, and the
// prompt that PromptModuleRenderer::compose joins from modules. The catalog tests pass
// PromptModuleCatalog::modules() to the renderer to get the default activations per backend. The
// compose test uses small modules made by staticModule and dynamicModule instead, so catalog
// wording does not affect its expected strings. This constant is shared by the directive test and
// the "rich" compose case, so a new wording is entered once.
const QString kEmojiUnicode = QString::fromUtf8("Diktierte Emoji-Beschreibungen (\u201elachendes "
                                                "Gesicht\u201c) in den passenden Unicode-Glyphen umwandeln "
                                                "(\U0001F600).");

TEST(StylePresetTest, LabelsDirectivesAndPickerCases) {
    EXPECT_EQ(displayName(ToneStyle::formal), QString::fromUtf8("F\u00f6rmlich (Sie)"));
    EXPECT_EQ(displayName(ToneStyle::casual), QStringLiteral("Locker (Du)"));
    EXPECT_EQ(displayName(EmojiStrategy::unicode), QString::fromUtf8("Unicode (\U0001F600)"));
    EXPECT_EQ(displayName(EmojiStrategy::textual), QString::fromUtf8("W\u00f6rtlich (\u201eSmiley\u201c)"));
    EXPECT_EQ(displayName(EmojiStrategy::disabled), QStringLiteral("Aus"));
    EXPECT_EQ(displayName(DomainPreset::medicine), QStringLiteral("Medizin"));
    EXPECT_EQ(promptDirective(EmojiStrategy::unicode), kEmojiUnicode);
    EXPECT_EQ(
        promptDirective(EmojiStrategy::textual),
        QString::fromUtf8("Emoji-Ausdr\u00fccke als deutsches Wort stehen lassen (\u201eSmiley Gesicht\u201c "
                          "nicht durch \U0001F600 ersetzen)."));

    // The off cases contribute nothing and are never offered as a choice.
    EXPECT_TRUE(promptDirective(ToneStyle::original).isEmpty());
    EXPECT_TRUE(promptDirective(EmojiStrategy::disabled).isEmpty());
    EXPECT_TRUE(glossary(DomainPreset::general).empty());
    // The sizes catch a choice that was added or lost; the loops below would pass on an empty list
    // too.
    EXPECT_EQ(kToneStylePickerCases.size(), 2u);
    EXPECT_EQ(kDomainPresetPickerCases.size(), 4u);
    EXPECT_EQ(kEmojiStrategyPickerCases.size(), 2u);
    for (ToneStyle t : kToneStylePickerCases) {
        EXPECT_NE(t, ToneStyle::original);
    }
    for (DomainPreset d : kDomainPresetPickerCases) {
        EXPECT_NE(d, DomainPreset::general);
    }
    for (EmojiStrategy e : kEmojiStrategyPickerCases) {
        EXPECT_NE(e, EmojiStrategy::disabled);
    }

    // Counts and end entries guard both content and order, since a glossary is printed in its
    // stored order. The 12 medicine terms appear in full in the "rich" compose case.
    EXPECT_EQ(glossary(DomainPreset::it).size(), 11u);
    EXPECT_EQ(glossary(DomainPreset::coding).size(), 17u);
    EXPECT_EQ(glossary(DomainPreset::medicine).size(), 12u);
    EXPECT_EQ(glossary(DomainPreset::law).size(), 14u);
    EXPECT_EQ(glossary(DomainPreset::law).back(), QString::fromUtf8("Verj\u00e4hrung"));
    EXPECT_EQ(glossary(DomainPreset::coding).front(), QStringLiteral("Commit"));

    EXPECT_EQ(toneStyleFromRaw("formal"), ToneStyle::formal);
    EXPECT_EQ(domainPresetFromRaw("it"), DomainPreset::it);
    EXPECT_EQ(emojiStrategyFromRaw("disabled"), EmojiStrategy::disabled);
    // Raw values are matched with their case, and an unknown one gives nullopt rather than falling
    // back to the off case.
    EXPECT_EQ(toneStyleFromRaw("FORMAL"), std::nullopt);
}

TEST(SystemPromptBuildersTest, PreviewAndResolveChooseTheirBuilder) {
    // Each call of the base builder returns the next number as text, so a result shows both that
    // the builder ran and how often it had run before.
    int baseCalls = 0;
    // The lambda holds baseCalls by reference, so the counter must outlive this object. The
    // adaptive builder stays unset on purpose of the fallback check below.
    SystemPromptBuilders plain{.base = [&] { return QString::number(++baseCalls); }};
    SystemPromptBuilders adaptive{
        .base = [] { return QStringLiteral("base"); },
        .adaptive = [](const Layer2Signals& s) { return QStringLiteral("adaptive:") + s.rawText; }};
    Layer2Signals signals;
    signals.rawText = QStringLiteral("hallo");

    EXPECT_EQ(adaptive.preview(signals), QStringLiteral("adaptive:hallo"));
    // Without signals the adaptive builder has no input, so the base builder answers even though
    // an adaptive one is set.
    EXPECT_EQ(adaptive.preview(std::nullopt), QStringLiteral("base"));
    // The reverse case: signals are there but no adaptive builder is, and the base builder makes
    // its first call.
    EXPECT_EQ(plain.preview(signals), QStringLiteral("1"));

    // An override wins without calling the builder, also when it is empty.
    EXPECT_EQ(plain.resolve(QString()), QString());
    EXPECT_EQ(plain.resolve(QStringLiteral("fixed")), QStringLiteral("fixed"));
    EXPECT_EQ(baseCalls, 1);
    // Only nullopt means "no override"; an empty string counts as one. The result "2" shows that
    // the two overrides above left the counter at 1.
    EXPECT_EQ(plain.resolve(std::nullopt), QStringLiteral("2"));

    // Builders that were never set yield an empty prompt instead of failing.
    EXPECT_EQ(SystemPromptBuilders{}.preview(signals), QString());
}

TEST(PromptModuleCatalogTest, IdsOrdersVersionsAndBodies) {
    const auto& modules = PromptModuleCatalog::modules();
    // Has to stop the test on a mismatch, because front() and back() below are undefined on an
    // empty list.
    ASSERT_EQ(modules.size(), 16u);
    std::set<QString> ids;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        // Equal ids collapse in the set, so its size reaches 16 after the loop only if all ids
        // differ.
        ids.insert(modules[i].id);
        EXPECT_EQ(modules[i].origin, PromptModuleOrigin::builtIn);
        EXPECT_FALSE(modules[i].customizable);
        EXPECT_NE(modules[i].theme, PromptModuleTheme::userCustom);
        EXPECT_EQ(modules[i].defaultEnabledByBackend.size(), 4u) << modules[i].id.toStdString();
        // The first module has no predecessor, and i - 1 would wrap around for an unsigned zero.
        // The strict comparison also rules out equal orders, so the catalog's sequence never
        // depends on how ties are resolved.
        if (i > 0) {
            EXPECT_LT(modules[i - 1].order, modules[i].order);
        }
        // A version raised in the catalog has to be raised here too; ids not named in this
        // expression are expected at 1.
        const int expectedVersion = modules[i].id == "core.minimal"              ? 2
                                    : modules[i].id == "core.passthroughIfClean" ? 4
                                                                                 : 1;
        EXPECT_EQ(modules[i].version, expectedVersion) << modules[i].id.toStdString();
        // A body is either fixed text or a dynamic kind. For the latter get_if returns null and
        // there is no text to check.
        if (const auto* text = std::get_if<QString>(&modules[i].body)) {
            EXPECT_EQ(*text, text->trimmed()) << modules[i].id.toStdString();
        }
    }
    EXPECT_EQ(ids.size(), 16u);
    EXPECT_EQ(modules.front().order, 50);
    EXPECT_EQ(modules.back().order, 1000);

    const auto numbers = std::get<QString>(PromptModuleCatalog::module("core.numberSequence")->body);
    // Five line breaks mean six lines, with no line break at the end because bodies are trimmed.
    EXPECT_EQ(numbers.count(QLatin1Char('\n')), 5);
    EXPECT_TRUE(numbers.endsWith(QString::fromUtf8("eingef\u00fcgte Kommas.")));

    const auto basis = PromptModuleCatalog::module("core.basis");
    ASSERT_TRUE(basis);
    EXPECT_TRUE(std::get<QString>(basis->body).startsWith("Du bist ein Diktat-Korrektor."));
    // Lookup is exact: other letter case, an empty id and an unknown id all give nullopt.
    for (const char* id : {"Core.Basis", "core.BASIS", "", "core.unknown"}) {
        EXPECT_EQ(PromptModuleCatalog::module(id), std::nullopt) << id;
    }
    // std::get throws if the body holds text instead, so a module of the wrong sort fails the test
    // as well.
    EXPECT_EQ(std::get<PromptModuleDynamicKind>(PromptModuleCatalog::module("lexicon.pronunciation")->body),
              PromptModuleDynamicKind::pronunciations);
    EXPECT_EQ(PromptModuleCatalog::module("lexicon.protected")->requiredCapabilities,
              SmoothingCapabilities::protectedTerms);
}

TEST(PromptModuleCatalogTest, DefaultsPerBackend) {
    // These are 12 of the 16 modules; core.minimal is among the four left out.
    const std::set<QString> llamaAndRemote{
        "core.basis",        "core.numberSequence",   "core.passthroughIfClean", "style.tone",
        "style.emoji",       "core.quotes",           "lexicon.glossary",        "lexicon.terms",
        "lexicon.protected", "lexicon.pronunciation", "safety.fallback",         "output.format"};
    const auto onFor = [](SmoothingBackendKindKey key) {
        // Reduces the activation map to the ids that are on. Using a set makes the comparison
        // independent of order.
        std::set<QString> on;
        for (const auto& [id, enabled] :
             PromptModuleRenderer::defaultActivations(key, PromptModuleCatalog::modules())) {
            if (enabled) {
                on.insert(id);
            }
        }
        return on;
    };
    // This backend gets the one module the other backends leave off, so the two default sets have
    // nothing in common.
    EXPECT_EQ(onFor(SmoothingBackendKindKey::appleFM), std::set<QString>{"core.minimal"});
    for (auto key : {SmoothingBackendKindKey::llamaCppQwen34B,
                     SmoothingBackendKindKey::llamaCppGemma4_26B_A4B, SmoothingBackendKindKey::remote}) {
        EXPECT_EQ(onFor(key), llamaAndRemote) << rawValue(key).toStdString();
        // Modules that are off are still listed, with false: 16 entries, of which 12 are on.
        EXPECT_EQ(PromptModuleRenderer::defaultActivations(key, PromptModuleCatalog::modules()).size(), 16u);
    }
    // The defaults come from the list passed in, not from the catalog itself, so no modules means
    // no entries.
    EXPECT_TRUE(PromptModuleRenderer::defaultActivations(SmoothingBackendKindKey::remote, {}).empty());
    // The key carries only the kind of backend; the model name given here does not show in it.
    EXPECT_EQ(smoothingBackendKindKey(SmoothingBackendKind::remote("gpt-4o")),
              SmoothingBackendKindKey::remote);
    EXPECT_EQ(smoothingBackendKindKey(SmoothingBackendKind::llamaCppGemma4_26B_A4B()),
              SmoothingBackendKindKey::llamaCppGemma4_26B_A4B);
}

// The default of no required capabilities lets such a module render under any capability set.
// Fields not named here keep their own defaults, and the named ones must stay in declaration order
// for the designated initializers to compile.
PromptModule staticModule(const char* id, int order, const char* text,
                          SmoothingCapabilities required = SmoothingCapabilities()) {
    return PromptModule{
        .id = id, .body = QString::fromUtf8(text), .requiredCapabilities = required, .order = order};
}

// The body holds only a kind; its text comes from the render context during compose, so one module
// can give different text in each case. The required capabilities have no default, which makes
// every caller state them.
PromptModule dynamicModule(const char* id, int order, PromptModuleDynamicKind kind,
                           SmoothingCapabilities required) {
    return PromptModule{.id = id, .body = kind, .requiredCapabilities = required, .order = order};
}

TEST(PromptModuleRendererTest, ComposeRules) {
    // Each dynamic module requires just the capability for its own kind, between two fixed modules
    // that require none. Taking all capabilities away therefore leaves "Anfang. Ende.".
    const std::vector<PromptModule> styles{
        staticModule("a", 10, "Anfang."),
        dynamicModule("tone", 20, PromptModuleDynamicKind::toneDirective,
                      SmoothingCapabilities::toneDirective),
        dynamicModule("emoji", 30, PromptModuleDynamicKind::emojiDirective,
                      SmoothingCapabilities::emojiDirective),
        dynamicModule("glossary", 40, PromptModuleDynamicKind::domainGlossary,
                      SmoothingCapabilities::domainGlossary),
        dynamicModule("terms", 50, PromptModuleDynamicKind::lexiconTerms,
                      SmoothingCapabilities::lexiconTerms),
        dynamicModule("protected", 60, PromptModuleDynamicKind::protectedTerms,
                      SmoothingCapabilities::protectedTerms),
        dynamicModule("ipa", 70, PromptModuleDynamicKind::pronunciations,
                      SmoothingCapabilities::pronunciations),
        staticModule("z", 80, "Ende."),
    };
    // Built from the list itself, so a module added to styles is switched on without a second
    // edit.
    PromptModuleActivations allOn;
    for (const auto& m : styles) {
        allOn[m.id] = true;
    }
    // Lexicon, pronunciations and protected terms stay empty as well. Of these only the lexicon
    // module still prints its frame, "Lexikon: .", while the other two vanish.
    const PromptModuleRenderContext offStyles{
        .tone = ToneStyle::original, .domain = DomainPreset::general, .emoji = EmojiStrategy::disabled};
    // Two entries per list make the separator visible. "Wortfunk" is both a lexicon and a
    // protected term and is printed in both places.
    const PromptModuleRenderContext rich{
        .lexicon = {"Kubernetes", "Wortfunk"},
        .tone = ToneStyle::casual,
        .domain = DomainPreset::medicine,
        .emoji = EmojiStrategy::unicode,
        .pronunciations = {{"Loki", QString::fromUtf8("\u02c8lo\u02d0ki")}, {"Kubectl", "kjub"}},
        .protectedTerms = {"Wortfunk", "API"}};
    // Keys are module ids. An extension is trimmed at its ends and follows its module's text after
    // one space, so the entry for "z" turns "Ende." into "Ende. Zeile 1\nZeile 2".
    const PromptModuleUserExtensions extensions{{"tone", "Nie duzen."},
                                                {"emoji", "X"},
                                                {"glossary", "Y"},
                                                {"a", "  \n\t "},
                                                {"z", " Zeile 1\nZeile 2 \n"}};

    // One row per compose call. The rows below fill the members by position, so a member inserted
    // in the middle shifts the values of every row.
    struct Case {
        const char* name;
        std::vector<PromptModule> modules;
        PromptModuleRenderContext context;
        SmoothingCapabilities capabilities;
        PromptModuleActivations activations;
        PromptModuleUserExtensions extensions;
        QString expected;
    };
    // The first two rows show that an id absent from the activations counts as off, just like one
    // set to false. The last row requires two capabilities and is granted one, which gives an
    // empty prompt: a module renders only when all it requires is present.
    const std::vector<Case> cases{
        {"nothing on", styles, rich, SmoothingCapabilities::all, {}, {}, ""},
        {"all off", styles, rich, SmoothingCapabilities::all, {{"a", false}, {"z", false}}, {}, ""},
        // Off styles render empty: no doubled spaces, their extensions dropped;
        // a blank extension is ignored, inner line breaks are kept.
        {"off styles", styles, offStyles, SmoothingCapabilities::all, allOn, extensions,
         "Anfang. Lexikon: . Ende. Zeile 1\nZeile 2"},
        {"no capabilities", styles, rich, SmoothingCapabilities(), allOn, {}, "Anfang. Ende."},
        {"rich",
         styles,
         rich,
         SmoothingCapabilities::all,
         allOn,
         {{"tone", "Nie duzen."}},
         QString::fromUtf8("Anfang. Formuliere in der Du-Form, locker und direkt. Nie duzen. ") +
             kEmojiUnicode +
             QString::fromUtf8(
                 " Englische Fachbegriffe nicht ins Deutsche \u00fcbersetzen, insbesondere: Diagnose, "
                 "Anamnese, Therapie, ICD, EKG, MRT, CT, Differenzialdiagnose, Symptom, Prognose, "
                 "Indikation, Kontraindikation. Lexikon: Kubernetes, Wortfunk. Gesch\u00fctzte Begriffe "
                 "(nicht umformulieren oder ersetzen): Wortfunk, API. Aussprache (zur akustischen "
                 "Einordnung): Loki [IPA: \u02c8lo\u02d0ki], Kubectl [IPA: kjub]. Ende.")},
        // Input order does not matter; equal orders keep the input order.
        {"order",
         {staticModule("c", 30, "C."), staticModule("b2", 20, "B2."), staticModule("a", 10, "A."),
          staticModule("b1", 20, "B1.")},
         rich,
         SmoothingCapabilities(),
         {{"a", true}, {"b1", true}, {"b2", true}, {"c", true}},
         {},
         "A. B2. B1. C."},
        {"missing capability",
         {dynamicModule("terms", 1, PromptModuleDynamicKind::lexiconTerms,
                        SmoothingCapabilities{SmoothingCapabilities::lexiconTerms,
                                              SmoothingCapabilities::toneDirective})},
         rich,
         SmoothingCapabilities::lexiconTerms,
         {{"terms", true}},
         {},
         ""},
    };
    for (const Case& c : cases) {
        // A failed row does not end the loop, and its name in the message tells which one it was.
        EXPECT_EQ(
            PromptModuleRenderer::compose(c.modules, c.context, c.capabilities, c.activations, c.extensions)
                .toStdString(),
            c.expected.toStdString())
            << c.name;
    }
}

} // namespace
} // namespace wf
