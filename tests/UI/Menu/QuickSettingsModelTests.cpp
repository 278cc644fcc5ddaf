// The quick settings' view model, headless: readiness of the menu choices,
// what each choice writes, the tone rules and the quick add to the lexicon.
#include "UI/Menu/QuickSettingsModel.h"

#include "Settings/AppSettings.h"
#include "UI/Menu/QuickSettingsTestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace wf {
namespace {

using test::kGiB;
using Model = QuickSettingsModel;
using Stt = Model::SttTag;
using Llm = Model::LlmTag;

// Reduces the choices to their ready flags in menu order, so that one comparison covers number,
// order and readiness. It is a template because speech and smoothing choices are separate types
// that share the field names.
template <typename Choice> std::vector<bool> readiness(const std::vector<Choice>& choices) {
    std::vector<bool> out;
    for (const Choice& choice : choices) {
        out.push_back(choice.isReady);
    }
    return out;
}

// Gives the texts as the menu shows them. The label function adds " — nicht geladen" to a choice
// that is not ready and leaves a ready one as it is, which is why "Aus" stays plain.
template <typename Choice> QStringList menuLabels(const std::vector<Choice>& choices) {
    QStringList out;
    for (const Choice& choice : choices) {
        out << Model::choiceMenuLabel(choice.label, choice.isReady);
    }
    return out;
}

// The model gets no availability here. It then takes the choices that depend on a fact as not
// ready, and "Aus" depends on none. The system speech recognition is not even listed, since
// nothing says that it exists.
TEST(QuickSettingsModel, WithoutAvailabilityOnlyOffIsReadyAndUnreadyChoicesCannotBeSelected) {
    test::QuickSettingsFixture f;
    Model model(quickSettingsHandles(f.app()), lexiconLibrariesPort(f.lexicon));
    EXPECT_EQ(menuLabels(model.sttChoices()),
              (QStringList{"Parakeet TDT v3 — nicht geladen", "Whisper Large v3 — nicht geladen",
                           "Externe API — nicht geladen"}));
    EXPECT_EQ(menuLabels(model.llmChoices()),
              (QStringList{"Auto (Qwen3-4B) — nicht geladen", "Qwen3-4B — nicht geladen",
                           "Gemma 4 26B-A4B — nicht geladen", "Externe API — nicht geladen", "Aus"}));
    // The current choice still names itself on the button.
    EXPECT_EQ(Model::menuButtonLabel(model.sttChoices(), model.currentSttTag()), "Parakeet TDT v3");

    // Kept as a copy to compare with. The three calls below ask for choices that are not ready and
    // must leave the settings alone: the model refuses by itself and does not count on the menu
    // having disabled the item.
    const STTBackendConfig before = f.app().stt().backend;
    model.selectStt(Stt::whisper);
    model.selectStt(Stt::remote);
    model.selectLlm(Llm::llamaCppDefault);
    EXPECT_EQ(f.app().stt().backend, before);
    EXPECT_EQ(f.app().layer3().smoothingBackendChoice, SmoothingBackendChoice::automatic);
    model.selectLlm(Llm::off);
    EXPECT_EQ(f.app().layer3().smoothingBackendChoice, SmoothingBackendChoice::off);
}

TEST(QuickSettingsModel, ReadinessFollowsTheFactsAndGemmaNeedsSixteenGibibytes) {
    struct Case {
        const char* name;
        std::uint64_t memory;
        bool gemmaReady;
    };
    // Sixteen GiB are 16 × 1,073,741,824 = 17,179,869,184 bytes. One byte less leaves Gemma not
    // ready although it is installed, so the limit itself is included.
    for (const Case& c :
         {Case{"just below", 17'179'869'183ULL, false}, Case{"exactly", 17'179'869'184ULL, true}}) {
        SCOPED_TRACE(c.name);
        test::QuickSettingsFixture f;
        f.qwenInstalled = true;
        f.gemma4Installed = true;
        f.appleSpeechReady = true;
        f.verify(LocalSTTEngine::whisperLargeV3);
        Layer3Settings group = f.app().layer3();
        group.smoothingRemote.endpoint = QUrl(QStringLiteral("https://host/v1"));
        group.smoothingRemote.model = QStringLiteral(" \t ");
        f.app().setLayer3(group);
        // The model is given a plain pointer and the test stays the owner. Declared before the
        // model, the availability is destroyed after it.
        auto availability = f.availability(c.memory);
        Model model(quickSettingsHandles(f.app()), lexiconLibrariesPort(f.lexicon));
        model.setAvailability(availability.get());
        // In order Parakeet, Whisper, system speech and remote: Parakeet was not verified in the
        // inventory, Whisper was, the probe reports ready, and no speech endpoint is stored.
        EXPECT_EQ(readiness(model.sttChoices()), (std::vector<bool>{false, true, true, false}));
        // A blank remote model counts as not configured.
        // Auto here is Qwen: ready with it.
        EXPECT_EQ(readiness(model.llmChoices()), (std::vector<bool>{true, true, c.gemmaReady, false, true}));
    }
}

TEST(QuickSettingsModel, CurrentTagsAndCheckmarks) {
    test::QuickSettingsFixture f;
    Model model(quickSettingsHandles(f.app()), lexiconLibrariesPort(f.lexicon));
    struct SttCase {
        STTEngineMode mode;
        LocalSTTEngine local;
        Stt tag;
    };
    // The mode decides first. With remote or system speech the stored local engine plays no part,
    // as the second row shows with Whisper stored and the system tag expected. With the local mode
    // the engine gives the tag.
    for (const SttCase& c : {SttCase{STTEngineMode::remote, LocalSTTEngine::parakeetTdtV3, Stt::remote},
                             SttCase{STTEngineMode::appleSpeech, LocalSTTEngine::whisperLargeV3, Stt::apple},
                             SttCase{STTEngineMode::local, LocalSTTEngine::whisperLargeV3, Stt::whisper},
                             SttCase{STTEngineMode::local, LocalSTTEngine::parakeetTdtV3, Stt::parakeet}}) {
        // One model serves all rows, so the tag has to come from the present settings and not from
        // a copy taken when the model was built.
        f.setStt(c.mode, c.local);
        EXPECT_EQ(model.currentSttTag(), c.tag);
    }
    // Six stored values lead to five tags. The system model has no entry of its own in the menu
    // and reads as Auto, so that a stored choice of it still has an entry to mark.
    for (const auto& [choice, tag] : std::vector<std::pair<SmoothingBackendChoice, Llm>>{
             {SmoothingBackendChoice::automatic, Llm::automatic},
             {SmoothingBackendChoice::appleFM, Llm::automatic},
             {SmoothingBackendChoice::llamaCppDefault, Llm::llamaCppDefault},
             {SmoothingBackendChoice::llamaCppHighQuality, Llm::llamaCppHighQuality},
             {SmoothingBackendChoice::remote, Llm::remote},
             {SmoothingBackendChoice::off, Llm::off}}) {
        f.choose(choice);
        EXPECT_EQ(model.currentLlmTag(), tag) << rawValue(choice).toStdString();
    }
    f.choose(SmoothingBackendChoice::automatic);
    EXPECT_EQ(Model::menuButtonLabel(model.llmChoices(), model.currentLlmTag()), "Auto (Qwen3-4B)");
    // The list holds no entry for the tag, and the button falls back to a fixed text instead of
    // staying blank.
    EXPECT_EQ(Model::menuButtonLabel(std::vector<Model::LlmChoice>{}, Llm::off), "(unbekannt)");
    // A checkmark needs both conditions, being the current choice and being ready; one of them
    // alone gives none.
    EXPECT_TRUE(Model::showsCheckmark(true, true));
    EXPECT_FALSE(Model::showsCheckmark(false, true));
    EXPECT_FALSE(Model::showsCheckmark(true, false));
}

// Going from remote to Parakeet changes two fields, and the model stores them one after the other:
// first the local mode with Whisper still as the engine, then Parakeet. A listener on the backend
// therefore sees local Whisper for a moment and must be able to cope with it.
TEST(QuickSettingsModel, ParakeetFromRemoteWithWhisperAsLocalEngineWritesTwice) {
    test::QuickSettingsFixture f;
    f.verify(LocalSTTEngine::parakeetTdtV3);
    f.setStt(STTEngineMode::remote, LocalSTTEngine::whisperLargeV3, QStringLiteral("https://stt/v1"),
             QStringLiteral("m"));
    auto availability = f.availability();
    Model model(quickSettingsHandles(f.app()), lexiconLibrariesPort(f.lexicon));
    model.setAvailability(availability.get());
    std::vector<STTBackendConfig> writes;
    // Connected after the fixture has stored its starting values, so that only writes made by the
    // model are recorded.
    f.app().changes().stt.backend.connect([&](const STTBackendConfig& config) { writes.push_back(config); });

    model.selectStt(Stt::parakeet);
    ASSERT_EQ(writes.size(), 2U);
    EXPECT_EQ(writes[0].mode, STTEngineMode::local);
    EXPECT_EQ(writes[0].localEngine, LocalSTTEngine::whisperLargeV3);
    EXPECT_EQ(writes[1].localEngine, LocalSTTEngine::parakeetTdtV3);
    // Endpoint and model stay for the next time the remote engine is chosen.
    EXPECT_EQ(writes[1].endpoint, QUrl(QStringLiteral("https://stt/v1")));
    EXPECT_EQ(writes[1].model, "m");

    // Choosing the current engine again writes nothing new.
    writes.clear();
    model.selectStt(Stt::parakeet);
    EXPECT_TRUE(writes.empty());
    // The remote engine is configured, so it can be chosen: one write.
    model.selectStt(Stt::remote);
    // Only the mode differs this time. The local engine can stay as it is, so the second write
    // falls away.
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(writes[0].mode, STTEngineMode::remote);
}

// The remote choices are offered once their endpoint and model are stored;
// the availability follows exactly those two stored values.
TEST(QuickSettingsModel, AvailabilityFollowsTheTwoRemoteEndpointsAndNothingElse) {
    test::QuickSettingsFixture f;
    auto availability = f.availability();
    // The count runs on through the whole test: 0 after unrelated values, 1 after an endpoint with
    // a blank model, 2 after a real model name, 3 after the speech endpoint.
    QSignalSpy changed(availability.get(), &QuickSettingsAvailability::changed);
    EXPECT_FALSE(availability->sttRemoteConfigured());
    EXPECT_FALSE(availability->llmRemoteConfigured());

    Layer3Settings layer3 = f.app().layer3();
    layer3.setToneEnabled(true);
    layer3.layer3MinTokens = 9;
    f.app().setLayer3(layer3);
    EXPECT_EQ(changed.count(), 0) << "other Layer-3 values";

    layer3.smoothingRemote = {QUrl(QStringLiteral("https://llm.test/v1")), QStringLiteral("  ")};
    f.app().setLayer3(layer3);
    // The signal follows the stored values and not the answer drawn from them: it fires here
    // although the remote choice counts as not configured both before and after.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(availability->llmRemoteConfigured()) << "a model of blanks only";
    layer3.smoothingRemote.model = QStringLiteral("m");
    f.app().setLayer3(layer3);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(availability->llmRemoteConfigured());

    // The mode stays local. A remote engine counts as configured once its endpoint and model are
    // stored, whichever engine is in use.
    f.setStt(STTEngineMode::local, LocalSTTEngine::parakeetTdtV3, QStringLiteral("https://stt/v1"),
             QStringLiteral("m"));
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(availability->sttRemoteConfigured());
}

TEST(QuickSettingsModel, AutoIsOneChoiceNamedForQwenAndStoredAsAuto) {
    test::QuickSettingsFixture f;
    f.qwenInstalled = true;
    // Not existing differs from not being ready: the entry disappears from the list, while a
    // system speech recognition that exists but is not ready stays there with the suffix.
    f.appleSpeechExists = false;
    auto availability = f.availability();
    Model model(quickSettingsHandles(f.app()), lexiconLibrariesPort(f.lexicon));
    model.setAvailability(availability.get());
    // No on-device model and no speech analyser on this system: neither is offered.
    EXPECT_EQ(menuLabels(model.llmChoices()).first(), QStringLiteral("Auto (Qwen3-4B)"));
    EXPECT_EQ(menuLabels(model.sttChoices()),
              (QStringList{"Parakeet TDT v3 — nicht geladen", "Whisper Large v3 — nicht geladen",
                           "Externe API — nicht geladen"}));
    f.choose(SmoothingBackendChoice::appleFM); // a stored choice of the system model reads as Auto
    EXPECT_EQ(model.currentLlmTag(), Llm::automatic);
    f.choose(SmoothingBackendChoice::off);
    // The spy starts after the choice of "off" was stored, so it sees only what selectLlm causes.
    // The check below asks for at least one signal and leaves the exact number open.
    QSignalSpy changed(&model, &Model::changed);
    model.selectLlm(Llm::automatic);
    EXPECT_EQ(f.app().layer3().smoothingBackendChoice, SmoothingBackendChoice::automatic);
    EXPECT_GE(changed.count(), 1);
}

TEST(QuickSettingsModel, ToneCapabilityAndReasonFollowTheHealth) {
    struct Case {
        const char* name;
        std::optional<SmoothingHealth> health; // none: no health monitor
        // Every row stores "structured" as the style for Qwen, but the override counts only with
        // this flag: for a ready Qwen the tone is locked without it and usable with it.
        bool expert;
        bool capOn;
        // Independent of capOn. For Qwen in expert mode the tone is usable and the text still
        // comes back, so whoever shows the reason has to ask toneCapOn() first.
        std::optional<QString> reason;
    };
    const QString ignores = QString::fromUtf8(" ignoriert die Tonalität.");
    // The rows fall into two groups. Without a monitor, and while the state is probing, installing
    // or unavailable, no serving backend is known, so the tone stays usable and no reason is
    // given. With "off", or with a ready or degraded state, the answer is definite. The degraded
    // row is judged by the backend that serves, Gemma, and not by the remote one that was chosen.
    const std::vector<Case> cases{
        {"no monitor", std::nullopt, false, true, std::nullopt},
        {"off", SmoothingHealth::off(), false, false,
         QString::fromUtf8("Glättung ist aus — Tonalität wirkungslos.")},
        {"probing", SmoothingHealth::probing(), false, true, std::nullopt},
        {"installing", SmoothingHealth::installing(0.4), false, true, std::nullopt},
        {"unavailable", SmoothingHealth::unavailable(SmoothingBackendChoice::remote, std::nullopt), false,
         true, std::nullopt},
        {"on-device ready", SmoothingHealth::ready(SmoothingBackendKind::appleFM()), false, false,
         "Apple Intelligence" + ignores},
        {"blank remote model", SmoothingHealth::ready(SmoothingBackendKind::remote(QStringLiteral("  "))),
         false, false, "Remote API" + ignores},
        {"qwen, default style", SmoothingHealth::ready(SmoothingBackendKind::llamaCppQwen34B()), false, false,
         "Qwen3-4B" + ignores},
        {"qwen structured by expert mode", SmoothingHealth::ready(SmoothingBackendKind::llamaCppQwen34B()),
         true, true, "Qwen3-4B" + ignores},
        {"degraded to gemma",
         SmoothingHealth::degraded(SmoothingBackendChoice::remote,
                                   SmoothingBackendKind::llamaCppGemma4_26B_A4B(),
                                   BackendResolution::Banner::appleFMUnavailable()),
         false, false, "Gemma 4 26B-A4B" + ignores},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::QuickSettingsFixture f;
        Layer3Settings group = f.app().layer3();
        group.expertPromptStyleEnabled = c.expert;
        group.qwen3PromptStyleOverride = SmoothingPromptStyle::structured;
        f.app().setLayer3(group);
        SmoothingHealthChannel channel; // outlives the model
        Model model(quickSettingsHandles(f.app()), lexiconLibrariesPort(f.lexicon));
        if (c.health) {
            // The state is set before the model gets the channel, so the model has to read the
            // present state and cannot just wait for the next change.
            channel.setHealth(*c.health);
            model.setSmoothingHealth(&channel, nullptr);
        }
        EXPECT_EQ(model.toneCapOn(), c.capOn);
        EXPECT_EQ(model.toneLockReason(), c.reason);
    }
}

TEST(QuickSettingsModel, TheToneFollowsThePromptStyleSettingsOfTheServingBackend) {
    // The prompt style is read from its own settings on each question, and
    // each of them tells the panel to look again.
    test::QuickSettingsFixture f;
    SmoothingHealthChannel channel; // outlives the model
    Model model(quickSettingsHandles(f.app()), lexiconLibrariesPort(f.lexicon));
    channel.setHealth(SmoothingHealth::ready(SmoothingBackendKind::llamaCppQwen34B()));
    model.setSmoothingHealth(&channel, nullptr);
    // Qwen is ready, but expert mode is still off, and in its default style it ignores the tone.
    EXPECT_FALSE(model.toneCapOn());

    QSignalSpy changed(&model, &Model::changed);
    Layer3Settings group = f.app().layer3();
    group.expertPromptStyleEnabled = true;
    group.qwen3PromptStyleOverride = SmoothingPromptStyle::structured;
    f.app().setLayer3(group);
    // Two values change in this one write, so the number of signals is left open. Further down a
    // single value changes, and there exactly one signal is expected.
    EXPECT_GE(changed.count(), 1);
    EXPECT_TRUE(model.toneCapOn());

    changed.clear();
    // Expert mode stays on; the other style alone takes the tone away again.
    group.qwen3PromptStyleOverride = SmoothingPromptStyle::minimal;
    f.app().setLayer3(group);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(model.toneCapOn());
}

TEST(QuickSettingsModel, FollowsHealthChangesAndForgetsAMonitorThatWentAway) {
    test::QuickSettingsFixture f;
    Model model(quickSettingsHandles(f.app()), lexiconLibrariesPort(f.lexicon));
    // The second argument of setSmoothingHealth is an object whose end tells the model that the
    // monitor is gone. Here it is an object of its own, apart from the channel, so the test can
    // end the two one after the other.
    auto owner = std::make_unique<QObject>();
    auto channel = std::make_unique<SmoothingHealthChannel>();
    model.setSmoothingHealth(channel.get(), owner.get());
    QSignalSpy changed(&model, &Model::changed);
    channel->setHealth(SmoothingHealth::off());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(model.toneCapOn());
    // The owner goes first, while the channel still exists. Afterwards the last state seen, "off",
    // must no longer count: the tone is usable and has no reason, just as without a monitor.
    owner.reset();
    channel.reset();
    EXPECT_TRUE(model.toneCapOn());
    EXPECT_EQ(model.toneLockReason(), std::nullopt);
}

TEST(QuickSettingsModel, ModeAndToneAreWrittenThroughTheirGroups) {
    test::QuickSettingsFixture f;
    Model model(quickSettingsHandles(f.app()), lexiconLibrariesPort(f.lexicon));
    std::vector<HotkeyMode> modes;
    f.app().changes().hotkey.mode.connect([&](HotkeyMode mode) { modes.push_back(mode); });
    // Counts writes of the whole Layer-3 group. One signal after both calls shows that the tone is
    // stored in a single write and that the hotkey mode does not touch this group.
    QSignalSpy layer3(f.settings.settings.get(), &AppSettings::layer3Changed);
    model.setHotkeyMode(HotkeyMode::toggle);
    model.setToneStyle(ToneStyle::casual);
    EXPECT_EQ(modes, std::vector<HotkeyMode>{HotkeyMode::toggle});
    EXPECT_EQ(layer3.count(), 1);
    EXPECT_EQ(model.toneStyle(), ToneStyle::casual);
    EXPECT_EQ(model.hotkeyMode(), HotkeyMode::toggle);
}

TEST(QuickSettingsModel, QuickAddTrimsCreatesMyLexiconAndKeepsDuplicates) {
    test::QuickSettingsFixture f;
    Model model(quickSettingsHandles(f.app()), lexiconLibrariesPort(f.lexicon));
    // No library exists yet, and the text already names the one that the first added term will
    // create.
    EXPECT_EQ(model.targetText(), QString::fromUtf8("→ Mein Wörterbuch"));
    EXPECT_FALSE(model.showsLibraryPicker());

    model.setNewTerm(QStringLiteral(" \n "));
    EXPECT_FALSE(model.canAdd());
    // Called although canAdd() is false. The call must neither create the library nor clear what
    // was typed.
    model.addTerm();
    EXPECT_TRUE(f.lexicon.libraries().empty());
    EXPECT_EQ(model.newTerm(), " \n ");

    // The first round creates the library and the second finds it. "  Foo " is stored as "Foo"
    // both times, since a term that is already there is not filtered out, and the field is emptied
    // after each add.
    for (int i = 0; i < 2; ++i) {
        model.setNewTerm(QStringLiteral("  Foo "));
        ASSERT_TRUE(model.canAdd());
        model.addTerm();
        EXPECT_TRUE(model.newTerm().isEmpty());
    }
    EXPECT_EQ(f.terms(QString::fromUtf8("Mein Wörterbuch")), (std::vector<QString>{"Foo", "Foo"}));
    const LexiconEntry& entry = f.lexicon.libraries().front().entries.front();
    // A quick add supplies only the term, so the entry must start enabled, unprotected and without
    // any hint on pronunciation.
    EXPECT_TRUE(entry.isEnabled);
    EXPECT_FALSE(entry.isProtected);
    EXPECT_FALSE(entry.soundsLike.has_value());
    EXPECT_FALSE(entry.ipa.has_value());
    // Written at once.
    EXPECT_TRUE(test::TempDir::read(f.lexicon.fileURL()).contains("Foo"));
}

TEST(QuickSettingsModel, TargetLibraryFollowsTheSelectionAndFallsBackWhenItIsDeleted) {
    test::QuickSettingsFixture f;
    // One built-in library and two of the user's, the first of those switched off. Terms can go
    // only to the user's own, so three libraries give two targets, and with nothing selected the
    // first of the two is taken.
    std::vector<LexiconLibrary> libraries(3);
    libraries[0] = {
        QUuid::createUuid(), QStringLiteral("Eingebaut"), LexiconLibraryKind::builtIn("x"), true, {}};
    libraries[1] = {QUuid::createUuid(), QStringLiteral("Arbeit"), LexiconLibraryKind::user(), false, {}};
    libraries[2] = {QUuid::createUuid(), QStringLiteral("Privat"), LexiconLibraryKind::user(), true, {}};
    f.lexicon.setLibraries(libraries);
    Model model(quickSettingsHandles(f.app()), lexiconLibrariesPort(f.lexicon));
    ASSERT_EQ(model.userLibraries().size(), 2U);
    EXPECT_TRUE(model.showsLibraryPicker());
    EXPECT_EQ(model.targetLibrary()->name, "Arbeit"); // switched off, still a target

    model.setSelectedLibraryID(libraries[2].id);
    model.setNewTerm(QStringLiteral("Bar"));
    model.addTerm();
    EXPECT_EQ(f.terms(QStringLiteral("Privat")), std::vector<QString>{"Bar"});
    EXPECT_EQ(model.selectedLibraryID(), libraries[2].id);

    // The selected id now belongs to no library. The target falls back to the first user library,
    // and with only one left the picker has nothing to offer. The model was not told directly; it
    // follows the store.
    f.lexicon.removeLibrary(libraries[2].id);
    EXPECT_FALSE(model.showsLibraryPicker());
    EXPECT_EQ(model.targetText(), QString::fromUtf8("→ Arbeit"));
    model.setNewTerm(QStringLiteral("Baz"));
    model.addTerm();
    EXPECT_EQ(f.terms(QStringLiteral("Arbeit")), std::vector<QString>{"Baz"});
}

} // namespace
} // namespace wf

// No widget is built here, so the application object without a graphical part is enough.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
