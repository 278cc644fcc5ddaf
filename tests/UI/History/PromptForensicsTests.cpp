/*
 * Tests what the prompt forensics of the history shows for a stored dictation: why smoothing was
 * skipped, which backend ran and for how long, the generation figures, the style tags, the user
 * message and the system prompt. Most tests fill a HistoryEntryInit, let the fixture turn it into
 * a HistoryEntry and read finished display texts from a PromptForensicsModel. The remaining ones
 * call the parts that need no entry: the skip notice, the choice between a sectioned and a flat
 * prompt, the tint for each prompt origin, and the copy confirmation, whose timer runs on a fake
 * scheduler.
 */
#include "Layer3/SmoothingPrompts.h"
#include "PostProcessing/Smoothing/SmoothingGenerationFigures.h"
#include "UI/History/ForensicsBlockModel.h"
#include "UI/History/HistoryViewFixture.h"
#include "UI/History/PromptForensicsModel.h"

#include <QSignalSpy>

namespace wf {
namespace {

class PromptForensicsTest : public test::HistoryViewTest {
protected:
    // The timestamp is overwritten for every entry, the raw text only when the test left it empty,
    // so a test about the raw text can set its own. The init is taken by value; the caller's copy
    // stays unchanged and can be the base of a second entry.
    static std::shared_ptr<HistoryEntry> entry(HistoryEntryInit init) {
        init.timestamp = QDateTime::currentDateTimeUtc();
        if (init.rawText.isEmpty()) {
            init.rawText = QStringLiteral("roh");
        }
        return std::make_shared<HistoryEntry>(init);
    }
};

// The prompt comes from the real builder, so the section test breaks when the builder's wording
// and the parser drift apart. The options are filled so that tone, emoji, lexicon and protected
// terms each get a section.
QString builtPrompt() {
    return SmoothingPrompts::build({.style = SmoothingPromptStyle::structured,
                                    .lexicon = {"Kubernetes"},
                                    .tone = ToneStyle::casual,
                                    .domain = DomainPreset::coding,
                                    .emoji = EmojiStrategy::textual,
                                    .pronunciations = {},
                                    .protectedTerms = {"Wortfunk"}});
}

TEST(PromptForensicsSkipNotice, FollowsTheLastReasonPartAndShowsOthersAsStored) {
    const QString timeout =
        QStringLiteral("Backend hat das Zeitfenster (8 s) überschritten — angezeigt wird der Layer-2-Text.");
    // A reason can hold several parts joined by ";", and the last one decides:
    // "stt-remote-fallback;layer3-guardrail" gives the guardrail notice. Timeout and guardrail are
    // recognised with and without the "layer3-" prefix. A reason without a text of its own is
    // quoted after "Grund: ", and the last row pins that markup in it is passed on unchanged.
    const struct {
        std::optional<QString> reason;
        const char* symbol; // nullptr: no notice
        QString message;
    } cases[] = {
        {std::nullopt, nullptr, {}},
        {QStringLiteral(""), nullptr, {}},
        {QStringLiteral("ok"), nullptr, {}},
        {QStringLiteral("layer3-disabled"), nullptr, {}},
        {QStringLiteral("timeout"), "clock.badge.exclamationmark", timeout},
        {QStringLiteral("layer3-timeout"), "clock.badge.exclamationmark", timeout},
        {QStringLiteral("stt-remote-fallback;layer3-guardrail"), "shield.lefthalf.filled",
         QStringLiteral(
             "Diff-Guardrail (>30 % Edit-Distanz) hat den LLM-Output verworfen — angezeigt wird der "
             "Layer-2-Text.")},
        {QStringLiteral("a;guardrail"), "shield.lefthalf.filled",
         QStringLiteral(
             "Diff-Guardrail (>30 % Edit-Distanz) hat den LLM-Output verworfen — angezeigt wird der "
             "Layer-2-Text.")},
        {QStringLiteral("layer3-backend-unavailable"), "bolt.slash",
         QStringLiteral(
             "Backend war nicht verfügbar (Modell nicht geladen, Helper down) — angezeigt wird der "
             "Layer-2-Text.")},
        {QStringLiteral("backend-error"), "exclamationmark.triangle",
         QStringLiteral("Backend hat einen Fehler geworfen — angezeigt wird der Layer-2-Text.")},
        {QStringLiteral("layer3-lossy-subset"), "scissors",
         QStringLiteral(
             "Der Glättungs-Output war ein verkürztes Fragment des Diktats (Satzstruktur weggefallen, "
             "≥1/3 Inhalt verloren) — angezeigt wird der vollständige Layer-2-Text.")},
        {QStringLiteral("layer3-skipped-length"), "info.circle",
         QStringLiteral("Grund: layer3-skipped-length")},
        {QStringLiteral("<b>kein Grund</b>"), "info.circle", QStringLiteral("Grund: <b>kein Grund</b>")},
    };
    for (const auto& c : cases) {
        const auto notice = PromptForensicsModel::skipNotice(c.reason);
        const std::string what = c.reason.value_or(QStringLiteral("(none)")).toStdString();
        // A row without a symbol expects no notice at all, so title and message are not looked at.
        if (c.symbol == nullptr) {
            EXPECT_FALSE(notice) << what;
            continue;
        }
        // This has to be an ASSERT: the checks below dereference the notice.
        ASSERT_TRUE(notice) << what;
        EXPECT_EQ(notice->title, QStringLiteral("Glättung übersprungen")) << what;
        EXPECT_EQ(notice->symbol, QString::fromLatin1(c.symbol)) << what;
        EXPECT_EQ(notice->message, c.message) << what;
    }
}

TEST_F(PromptForensicsTest, HeaderShowsBackendLatencyAndAShortenedHash) {
    const QString longHash(64, QLatin1Char('a'));
    HistoryEntryInit full;
    full.layer3Backend = QStringLiteral("Qwen3-4B (lokal)");
    full.llmMs = 412;
    // 12 characters plus 52 make a hash of 64. The label keeps the first 12 and adds an ellipsis,
    // while the tooltip carries all 64.
    full.layer3PromptHash = QStringLiteral("0123456789ab") + longHash.left(52);
    const PromptForensicsModel model(entry(full));
    EXPECT_EQ(model.backendLabel(), QStringLiteral("Qwen3-4B (lokal)"));
    EXPECT_EQ(model.latencyText(), QStringLiteral("412 ms"));
    EXPECT_EQ(model.hashText(), QStringLiteral("0123456789ab…"));
    EXPECT_EQ(model.hashTooltip(), QStringLiteral("Prompt-Hash: 0123456789ab") + longHash.left(52));

    // A hash shorter than the cut is shown whole and still gets the ellipsis.
    HistoryEntryInit shortHash;
    shortHash.layer3PromptHash = QStringLiteral("abcde");
    EXPECT_EQ(PromptForensicsModel(entry(shortHash)).hashText(), QStringLiteral("abcde…"));

    // Fields that were not stored give no value, not an empty label or "0 ms".
    const PromptForensicsModel bare(entry({}));
    EXPECT_FALSE(bare.backendLabel());
    EXPECT_FALSE(bare.latencyText());
    EXPECT_FALSE(bare.hashText());
}

// The generation figures the in-process model leaves in the extra metadata;
// entries without all of them (another backend, stored before they were
// kept, damaged) show none and read as before.
TEST_F(PromptForensicsTest, GenerationFiguresWhereTheEntryHasThem) {
    // The order of the values can be read off the expected text: 1240 prompt tokens, 1180 of them
    // reused, 42 drafted, 37 of those accepted, 23 decodes, 1234 ms.
    const HistoryMetadata figures = SmoothingGenerationFigures{1240, 1180, 42, 37, 23, 1234}.entries();
    // The three variants start as copies of the complete set and change one thing each: a foreign
    // key more, one figure less, one figure that does not parse. The foreign key must not disturb
    // the text; either of the other two suppresses all of it, not just its own part.
    HistoryMetadata withAdaptive = figures;
    withAdaptive.emplace(QStringLiteral("layer3AdaptiveEnabled"), QStringLiteral("true"));
    HistoryMetadata missingOne = figures;
    missingOne.erase(SmoothingGenerationFigures::Keys::decodes());
    HistoryMetadata notANumber = figures;
    notANumber[SmoothingGenerationFigures::Keys::draftedTokens()] = QStringLiteral("viele");
    const QString text = QStringLiteral(
        "Prompt: 1180 von 1240 Token wiederverwendet · Entwurf: 42 Token, 37 übernommen · 23 Decodes · "
        "1234 ms Generierung");
    // The metadata is optional, so an entry that stored none is a different case from one whose
    // map lacks the figures.
    const struct {
        const char* what;
        std::optional<HistoryMetadata> metadata;
        std::optional<QString> expected;
    } cases[] = {
        {"all figures", figures, text},
        {"beside the adaptive entries", withAdaptive, text},
        {"an older entry without metadata", std::nullopt, std::nullopt},
        {"an older entry with other metadata only",
         HistoryMetadata{{QStringLiteral("layer3AdaptiveEnabled"), QStringLiteral("false")}}, std::nullopt},
        {"one figure missing", missingOne, std::nullopt},
        {"a figure that is no number", notANumber, std::nullopt},
    };
    for (const auto& c : cases) {
        HistoryEntryInit init;
        init.extraMetadata = c.metadata;
        const auto stored = entry(init);
        EXPECT_EQ(PromptForensicsModel(stored).generationText(), c.expected) << c.what;
        // Metadata that yields no figures must still come back exactly as it was stored.
        EXPECT_EQ(stored->extraMetadata(), c.metadata) << c.what;
    }
}

TEST_F(PromptForensicsTest, StyleTagsByPresence) {
    HistoryEntryInit all;
    all.style = QStringLiteral("casual");
    all.domain = QStringLiteral("coding");
    all.emojiStrategy = QStringLiteral("none");
    all.lexiconHash = QStringLiteral("0123456789abcdef");
    all.postprocStages = QStringList{QStringLiteral("lexicon"), QStringLiteral("numbers")};
    // The tags have a fixed order, and the dictionary hash is cut to its first 8 characters:
    // "0123456789abcdef" becomes "01234567".
    EXPECT_EQ(PromptForensicsModel(entry(all)).snapshotTags(),
              (QStringList{QStringLiteral("Tone: casual"), QStringLiteral("Domain: coding"),
                           QStringLiteral("Emoji: none"), QStringLiteral("Wörterbuch: 01234567"),
                           QStringLiteral("Layer-2: lexicon, numbers")}));

    // These fields are set but empty, unlike the entry({}) below, where they are not set at all. A
    // set tone keeps its tag even without a value; an empty hash or stage list gives none.
    HistoryEntryInit empties;
    empties.style = QString();
    empties.lexiconHash = QString();
    empties.postprocStages = QStringList{};
    EXPECT_EQ(PromptForensicsModel(entry(empties)).snapshotTags(), QStringList{QStringLiteral("Tone: ")});
    EXPECT_TRUE(PromptForensicsModel(entry({})).snapshotTags().isEmpty());
}

TEST_F(PromptForensicsTest, UserMessageAndPromptShape) {
    HistoryEntryInit rawOnly;
    rawOnly.rawText = QStringLiteral("das rohe Diktat");
    const PromptForensicsModel raw(entry(rawOnly));
    EXPECT_EQ(raw.userMessageText(), QStringLiteral("das rohe Diktat"));
    EXPECT_FALSE(raw.expectedFlatPrompt());
    EXPECT_FALSE(raw.systemPrompt()) << "no prompt stored";

    HistoryEntryInit layer2 = rawOnly;
    // A null QString still counts as a stored Layer-2 text, so it wins over the raw text copied
    // from rawOnly. The message is therefore the wrapper around nothing and does not fall back to
    // "das rohe Diktat".
    layer2.subprocessedText = QString();
    layer2.layer3Backend = QStringLiteral("Apple Intelligence");
    layer2.smoothingPrompt = QStringLiteral("Glätte den Text.");
    const PromptForensicsModel wrapped(entry(layer2));
    EXPECT_EQ(wrapped.userMessageText(), QStringLiteral("Transkript: \nKorrektur:"))
        << "the (empty) Layer-2 text, wrapped for that backend";
    EXPECT_TRUE(wrapped.expectedFlatPrompt());
    EXPECT_EQ(wrapped.systemPrompt(), QStringLiteral("Glätte den Text."));
}

TEST(ForensicsPromptDisplay, SectionsFlatOrDriftHint) {
    const QString ours = builtPrompt();
    const QString foreign = QStringLiteral("You are a helpful assistant. <b>Fix</b> the text.");
    // The second argument says whether a flat prompt was expected. It matters only for a text that
    // cannot be split into sections, as the foreign prompt below shows.
    const auto sectioned = ForensicsPromptDisplay::of(ours, true);
    ASSERT_EQ(sectioned.kind, ForensicsPromptDisplay::Kind::sections)
        << "sectioned even when flat was expected";
    // Comparing the whole list catches a missing, an extra and a swapped section at once.
    std::vector<PromptOrigin> origins;
    for (const PromptSection& s : sectioned.sections) {
        origins.push_back(s.origin);
    }
    EXPECT_EQ(origins,
              (std::vector<PromptOrigin>{PromptOrigin::basis, PromptOrigin::passthrough, PromptOrigin::tone,
                                         PromptOrigin::emoji, PromptOrigin::quotes, PromptOrigin::glossary,
                                         PromptOrigin::lexicon, PromptOrigin::protectedTerms,
                                         PromptOrigin::safety, PromptOrigin::output}));
    EXPECT_TRUE(sectioned.offersCopy());

    // The same unsplittable text gets the drift hint only when sections were expected. In both
    // cases it stays a single text, markup included.
    EXPECT_EQ(ForensicsPromptDisplay::of(foreign, false).kind,
              ForensicsPromptDisplay::Kind::flatWithDriftHint);
    EXPECT_EQ(ForensicsPromptDisplay::of(foreign, true).kind, ForensicsPromptDisplay::Kind::flat);
    EXPECT_EQ(ForensicsPromptDisplay::of(foreign, false).text, foreign);
    // No prompt and an empty prompt look the same to the user: a placeholder with nothing to copy.
    for (const auto& none : {std::optional<QString>(), std::optional<QString>(QString())}) {
        const auto display = ForensicsPromptDisplay::of(none, false);
        EXPECT_EQ(display.kind, ForensicsPromptDisplay::Kind::placeholder);
        EXPECT_FALSE(display.offersCopy());
    }
}

TEST(PromptOriginTint, LexiconAndProtectedShareAHueBasisAndOutputTheNeutralTint) {
    using O = PromptOrigin;
    const PaletteColor lexicon = PromptOriginTint::color(O::lexicon);
    const PaletteColor protectedTerms = PromptOriginTint::color(O::protectedTerms);
    // withOpacity(1) evens out the opacity, so only the hue is compared. The two tints differ in
    // opacity alone, 0.10 against 0.16.
    EXPECT_EQ(lexicon.withOpacity(1), protectedTerms.withOpacity(1));
    EXPECT_DOUBLE_EQ(lexicon.opacity, 0.10);
    EXPECT_DOUBLE_EQ(protectedTerms.opacity, 0.16);
    EXPECT_EQ(PromptOriginTint::color(O::basis), PromptOriginTint::color(O::output));
    // Every other origin has a hue of its own.
    for (const O a : kAllPromptOrigins) {
        for (const O b : kAllPromptOrigins) {
            // The loops visit each pair in both orders, so the exceptions are written
            // symmetrically. A new origin in kAllPromptOrigins is held to a distinct hue without a
            // change here.
            const bool shared =
                a == b || (a == O::basis && b == O::output) || (a == O::output && b == O::basis) ||
                ((a == O::lexicon || a == O::protectedTerms) && (b == O::lexicon || b == O::protectedTerms));
            if (!shared) {
                EXPECT_NE(PromptOriginTint::color(a).withOpacity(1),
                          PromptOriginTint::color(b).withOpacity(1))
                    << rawValue(a).toStdString() << " / " << rawValue(b).toStdString();
            }
        }
    }
}

TEST(ForensicsCopyFlag, OnFor1200msAndTheFirstResetEndsALaterCopysConfirmation) {
    auto scheduler = std::make_shared<test::FakeScheduler>();
    // The flag is held by pointer so that the test can destroy it while the scheduler lives on.
    auto flag = std::make_unique<ForensicsCopyFlag>(scheduler);
    QSignalSpy changes(flag.get(), &ForensicsCopyFlag::changed);
    flag->confirm();
    EXPECT_TRUE(flag->isOn());
    // 1199 ms and then 1 ms more pin the end to exactly 1200 ms.
    scheduler->advance(std::chrono::milliseconds(1199));
    EXPECT_TRUE(flag->isOn());
    scheduler->advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(flag->isOn());

    flag->confirm();
    scheduler->advance(std::chrono::milliseconds(600));
    // The second copy comes at 600 ms. The first copy's reset is due at 1200 ms and switches the
    // flag off, although the second confirmation is then only 600 ms old.
    flag->confirm();
    EXPECT_TRUE(flag->isOn());
    scheduler->advance(std::chrono::milliseconds(600));
    EXPECT_FALSE(flag->isOn()) << "the first copy's reset does not look at the second copy";
    // On and off for the first round, on and off for the second make 4. Confirming while the flag
    // is already on sends no signal.
    EXPECT_EQ(changes.count(), 4);

    // A flag that is gone leaves no reset behind.
    flag->confirm();
    flag.reset();
    // 2000 ms go well past the 1200 ms of the last confirmation, so a reset that still reached the
    // destroyed flag would run here.
    scheduler->advance(std::chrono::milliseconds(2000));
}

} // namespace
} // namespace wf
