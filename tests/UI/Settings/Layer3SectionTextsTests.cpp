// The Layer-3 block's rows, banners and switch rules, without a display.
#include "UI/Components/SharedControls.h"

#include "Settings/AppSettings.h"
#include "UI/Settings/Layer3SectionSettings.h"
#include "UI/Settings/Layer3SectionTexts.h"
#include "UI/Settings/SettingsTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace wf {
namespace {

namespace M = Layer3SectionTexts;
using Choice = SmoothingBackendChoice;
using State = LLMModelDownloadState;

// RAM amounts are passed as byte counts, so 32 * kGiB means 32 GiB. The 64-bit type is needed
// because that product does not fit a 32-bit integer.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Relies on a default-constructed State meaning "not installed". If that default kind changed, the
// tests using this helper would check something else.
State notInstalled() {
    return {};
}
State installed(std::int64_t bytes = 2'500'000'000) {
    State s;
    s.kind = State::Kind::installed;
    s.sizeBytes = bytes;
    return s;
}
// The message is set for whatever kind is asked for, but only the failed banner is checked against
// it. It holds an umlaut and markup, so that check also shows the text arriving neither escaped
// nor stripped.
State withKind(State::Kind kind) {
    State s;
    s.kind = kind;
    s.message = QStringLiteral("Prüfsumme <b>falsch</b>");
    return s;
}

// Keeps the badge order, so one comparison fixes both the number of badges and their sequence.
// Colours are checked separately.
QStringList labels(const QList<BadgeSpec>& badges) {
    QStringList out;
    for (const BadgeSpec& b : badges) {
        out << b.label;
    }
    return out;
}

// Returns a reference into the caller's vector, so the rows must sit in a named local that
// outlives the result. Passing a temporary from backendRows would leave it dangling.
const M::BackendRow& row(const std::vector<M::BackendRow>& rows, Choice choice) {
    for (const M::BackendRow& r : rows) {
        if (r.choice == choice) {
            return r;
        }
    }
    // There is no row to refer to here, so a missing choice throws, and GoogleTest reports the
    // exception as a failure of the running test.
    throw std::runtime_error("no row");
}

TEST(Layer3Rows, GemmaIsGatedAtExactlySixteenGibibytes) {
    // The two values are one byte apart: 16 * 2^30 is 17179869184. Together they fix the limit as
    // inclusive, with exactly 16 GiB being enough.
    const std::uint64_t below = 17'179'869'183ULL;
    const std::uint64_t exact = 17'179'869'184ULL;

    // Both models are installed in this call and in the one below, so only the RAM figure can
    // cause the different result.
    const auto small = M::backendRows(Choice::automatic, installed(), installed(), below);
    EXPECT_FALSE(row(small, Choice::llamaCppHighQuality).enabled);
    // The whole list is compared, so the RAM badge has to stand alone; "geladen" must not appear
    // beside it although the model is installed.
    EXPECT_EQ(labels(row(small, Choice::llamaCppHighQuality).badges), QStringList{"benötigt 16 GB+ RAM"});
    EXPECT_EQ(row(small, Choice::llamaCppHighQuality).badges.front().color, Palette::red);
    // A disabled row yields no choice at all, which is what keeps a click on it from changing the
    // setting.
    EXPECT_FALSE(M::choiceOnClick(row(small, Choice::llamaCppHighQuality)).has_value());

    const auto big = M::backendRows(Choice::automatic, installed(), installed(), exact);
    const M::BackendRow& gemma = row(big, Choice::llamaCppHighQuality);
    EXPECT_TRUE(gemma.enabled);
    // Stops the test before the indexing below could run past the end. More than two badges are
    // allowed; only the first two are fixed.
    ASSERT_GE(gemma.badges.size(), 2);
    EXPECT_EQ(gemma.badges[0].label, "hochqualität");
    EXPECT_EQ(gemma.badges[1].label, "geladen");
    EXPECT_EQ(M::choiceOnClick(gemma), Choice::llamaCppHighQuality);
}

TEST(Layer3Rows, OrderSelectionAndTheAutoRowStandingForTheOnDeviceModel) {
    // appleFM has no row of its own in the list, so this call checks which row stands in for it.
    // Neither model is installed, and 32 GiB keeps Gemma clear of its RAM limit.
    const auto rows = M::backendRows(Choice::appleFM, notInstalled(), notInstalled(), 32 * kGiB);
    std::vector<Choice> order;
    for (const auto& r : rows) {
        order.push_back(r.choice);
    }
    EXPECT_EQ(order, (std::vector<Choice>{Choice::automatic, Choice::llamaCppDefault,
                                          Choice::llamaCppHighQuality, Choice::remote, Choice::off}));
    EXPECT_TRUE(row(rows, Choice::automatic).isSelected);
    // The click gives the row's own choice, automatic, and not the appleFM that was passed in.
    EXPECT_EQ(M::choiceOnClick(row(rows, Choice::automatic)), Choice::automatic);
    // Exactly one rules out both a list with nothing selected and a second row lit next to the
    // auto row.
    EXPECT_EQ(std::ranges::count_if(rows, [](const auto& r) { return r.isSelected; }), 1);
    EXPECT_FALSE(row(rows, Choice::off).isLoadedInactiveCandidate);
    // remote counts as a candidate with no local model installed, because that flag does not hang
    // on a download here; off is the row that must not have it.
    EXPECT_TRUE(row(rows, Choice::remote).isLoadedInactiveCandidate);
    // The auto row recommends nothing that does not exist here, carries the
    // choice's one name and claims no fallback.
    EXPECT_TRUE(row(rows, Choice::automatic).badges.isEmpty());
    EXPECT_EQ(row(rows, Choice::automatic).title, "Auto (Qwen3-4B)");
    EXPECT_FALSE(row(rows, Choice::automatic).secondary.has_value());
    EXPECT_FALSE(row(rows, Choice::automatic).detail.contains("macOS"));
    // These checks pin only the end or a fragment of each detail text, so the rest of the wording
    // can change without touching the test.
    EXPECT_TRUE(row(rows, Choice::llamaCppDefault).detail.endsWith("läuft auf jedem Rechner."));
    EXPECT_TRUE(row(rows, Choice::remote).detail.endsWith("API-Key landet im Schlüsselbund."));
    EXPECT_TRUE(row(rows, Choice::llamaCppHighQuality).detail.contains("im Systemmonitor sichtbar"));
    EXPECT_TRUE(row(rows, Choice::llamaCppHighQuality).detail.contains("Benötigt ≥ 16 GB RAM und ~15 GB"));
}

// Each case names the chosen backend and the colour expected for the missing label of either
// model. Red marks a model that the current choice needs.
TEST(Layer3Rows, MissingLabelsAreRedOnlyWhileTheirModelIsChosen) {
    struct Case {
        Choice chosen;
        PaletteColor qwenMissing;
        PaletteColor gemmaMissing;
    };
    // With automatic chosen both labels stay in the secondary colour, even though the auto row's
    // title names Qwen3-4B.
    for (const Case& c : {Case{Choice::llamaCppDefault, Palette::red, ControlColors::secondary},
                          Case{Choice::llamaCppHighQuality, ControlColors::secondary, Palette::red},
                          Case{Choice::automatic, ControlColors::secondary, ControlColors::secondary}}) {
        // 32 GiB is above Gemma's limit. With less than 16 GiB its row would show the RAM badge
        // and not the pair compared below.
        const auto rows = M::backendRows(c.chosen, notInstalled(), notInstalled(), 32 * kGiB);
        const auto& qwen = row(rows, Choice::llamaCppDefault).badges;
        const auto& gemma = row(rows, Choice::llamaCppHighQuality).badges;
        EXPECT_EQ(labels(qwen), (QStringList{"lokal", "nicht geladen"}));
        // Index 1 is the label that tells of the missing model; index 0 describes the backend and
        // its colour is not checked.
        EXPECT_EQ(qwen[1].color, c.qwenMissing) << rawValue(c.chosen).toStdString();
        EXPECT_EQ(labels(gemma), (QStringList{"hochqualität", "opt-in"}));
        EXPECT_EQ(gemma[1].color, c.gemmaMissing) << rawValue(c.chosen).toStdString();
        // The flag follows the download state and not the selection, so it holds in all three
        // cases. The remote row stays free of it although nothing is installed.
        EXPECT_TRUE(row(rows, Choice::llamaCppDefault).isModelMissing);
        EXPECT_FALSE(row(rows, Choice::remote).isModelMissing);
    }
}

TEST(Layer3Rows, StateBadgesFollowTheDownload) {
    struct Case {
        State state;
        QStringList badges;
    };
    // Downloading and verifying share the label "lädt …", so the row alone does not tell them
    // apart. The banner does, with a separate title for each.
    for (const Case& c : {Case{withKind(State::Kind::downloading), {"lokal", "lädt …"}},
                          Case{withKind(State::Kind::verifying), {"lokal", "lädt …"}},
                          Case{withKind(State::Kind::failed), {"lokal", "Fehler"}}}) {
        EXPECT_EQ(labels(M::qwenBadges(c.state, Choice::llamaCppDefault)), c.badges);
    }
    const auto loaded = M::qwenBadges(installed(), Choice::automatic);
    // The indexing below needs three entries. The third badge only has to carry some text; its
    // wording is left open.
    ASSERT_EQ(loaded.size(), 3);
    EXPECT_EQ(loaded[1].label, "geladen");
    EXPECT_FALSE(loaded[2].label.isEmpty());
}

TEST(Layer3Rows, RemoteFieldsOnlyWhileRemoteIsChosen) {
    // Runs over the shared list of choices, so a choice added there is covered at once and is
    // expected to hide the remote fields.
    for (Choice c : allSmoothingBackendChoices) {
        EXPECT_EQ(M::showsRemoteFields(c), c == Choice::remote) << rawValue(c).toStdString();
    }
}

TEST(Layer3ActionIcons, FollowStateAndPartialFile) {
    struct Case {
        const char* name;
        M::LocalModel model;
        State state;
        std::optional<std::int64_t> resumable;
        bool enoughRAM;
        // Compared as a whole value, so the cases without a download button also require the icon
        // name and the help text to be empty.
        M::ActionIcons expected;
    };
    using K = M::ActionIcons::Kind;
    // The state outranks a partial file: "downloading" has 5 bytes on record and still shows
    // progress. Missing RAM clears the last flag for Gemma only, as "qwen fresh" passes false and
    // keeps true. The 1024 bytes in "failed with partial" turn the plain arrow into the dotted one
    // with the resume text.
    const std::vector<Case> cases{
        {"installed",
         M::LocalModel::qwen,
         installed(),
         std::nullopt,
         true,
         {K::revealAndDelete, {}, {}, true}},
        {"downloading",
         M::LocalModel::qwen,
         withKind(State::Kind::downloading),
         5,
         true,
         {K::progress, {}, {}, true}},
        {"verifying",
         M::LocalModel::gemma4,
         withKind(State::Kind::verifying),
         {},
         true,
         {K::progress, {}, {}, true}},
        {"qwen fresh",
         M::LocalModel::qwen,
         notInstalled(),
         std::nullopt,
         false,
         {K::download, "arrow.down.circle", "Modell laden (~2,3 GB)", true}},
        {"gemma fresh without RAM",
         M::LocalModel::gemma4,
         notInstalled(),
         std::nullopt,
         false,
         {K::download, "arrow.down.circle", "Modell laden (~12 GB)", false}},
        {"failed with partial",
         M::LocalModel::gemma4,
         withKind(State::Kind::failed),
         1024,
         true,
         {K::download, "arrow.down.circle.dotted", "Download fortsetzen (Teilstand vorhanden)", true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(M::actionIcons(c.model, c.state, c.resumable, c.enoughRAM), c.expected) << c.name;
    }
    EXPECT_EQ(M::revealHelp(), "Im Dateimanager anzeigen");
}

TEST(Layer3ActionIcons, RevealFallsBackToTheModelsFolder) {
    QTemporaryDir root;
    const QString models = QDir(root.path()).filePath("models");
    // The folder the downloader installs Qwen into.
    ASSERT_TRUE(QDir().mkpath(QDir(models).filePath("qwen3-4b-instruct-2507")));
    // Only Qwen's folder was created above, so it is returned itself. Gemma's does not exist, and
    // the next check therefore expects the parent models folder.
    EXPECT_EQ(M::revealTarget(models, M::LocalModel::qwen), QDir(models).filePath("qwen3-4b-instruct-2507"));
    EXPECT_EQ(M::revealTarget(models, M::LocalModel::gemma4), models);
    EXPECT_TRUE(M::revealTarget(models, M::LocalModel::gemma4).endsWith("models"));
}

TEST(Layer3HelpPopups, GemmaColdStartMatchesTheSectionAndNoPopupRecommendsTheOnDeviceModel) {
    const M::HelpPopup gemma = M::gemma4HelpPopup();
    // The same span appears in the title of the helper boot banner, so popup and section have to
    // name one start time.
    EXPECT_TRUE(gemma.intro.contains("~30–60 s"));
    EXPECT_FALSE(gemma.intro.contains("2–3 s"));
    for (const M::HelpPopup& p : {gemma, M::fmReasonsPopup()}) {
        // Joins every text part checked here into one string, so a forbidden phrase is found in a
        // bullet or the footer as well as in the intro.
        const QString all = p.intro + p.bullets.join(' ') + p.moreBullets.join(' ') + p.footer;
        EXPECT_FALSE(all.contains("Apple Intelligence (Auto)")) << p.headline.toStdString();
        EXPECT_FALSE(all.contains("macOS")) << p.headline.toStdString();
    }
}

TEST(Layer3Banners, GbStringHasOneDecimalWithAComma) {
    // The divisor is 2^30 although the unit reads GB: 2147483648 / 2^30 is 2.0, while dividing by
    // 10^9 would give "2,1 GB". The last value, 1288490189, comes to just over 1.2 and is shown as
    // "1,2 GB".
    EXPECT_EQ(M::gbString(2'147'483'648), "2,0 GB");
    EXPECT_EQ(M::gbString(5'368'709'120), "5,0 GB");
    EXPECT_EQ(M::gbString(1'288'490'189), "1,2 GB");
}

TEST(Layer3Banners, DownloadSlotsByState) {
    // A ready backend has no health banner, so whatever qwenSlot returns with this value comes
    // from the download state.
    const SmoothingHealth ready = SmoothingHealth::ready(SmoothingBackendKind::llamaCppQwen34B());
    State downloading = withKind(State::Kind::downloading);
    downloading.fractionCompleted = 0.25;

    const auto running = M::qwenSlot(downloading, std::nullopt, 5'368'709'120, ready);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->title, "Qwen3-4B wird geladen …");
    EXPECT_EQ(running->buttonText, "Pausieren");
    EXPECT_EQ(running->action, M::Banner::Action::pause);
    // The banner carries the download state along, which lets a progress display read the fraction
    // from it. 0.25 is exact in binary, so plain equality works.
    EXPECT_EQ(running->download.fractionCompleted, 0.25);

    // After "Pausieren" the controller reports not installed with the bytes kept.
    const auto paused = M::gemma4Slot(notInstalled(), 2'147'483'648, 5'368'709'120);
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->title, "Gemma 4 26B-A4B: Download pausiert");
    // 2147483648 bytes kept and 5368709120 in total give "2,0 GB" and "5,0 GB". A state of not
    // installed with bytes on disk is what makes this a pause and not a fresh start.
    EXPECT_EQ(paused->detail, "2,0 GB von 5,0 GB geladen — Fortsetzen lädt nur den Rest.");
    EXPECT_EQ(paused->buttonText, "Fortsetzen");
    EXPECT_EQ(paused->color, ControlColors::orange);

    // No partial file is passed, so a failure is reported on its own account and does not need
    // kept bytes.
    const auto failed = M::gemma4Slot(withKind(State::Kind::failed), std::nullopt, 1);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->title, "Gemma 4 26B-A4B: Download fehlgeschlagen");
    EXPECT_EQ(failed->detail, "Prüfsumme <b>falsch</b>");
    EXPECT_EQ(failed->action, M::Banner::Action::retry);

    const auto verifying = M::qwenSlot(withKind(State::Kind::verifying), std::nullopt, 1, ready);
    ASSERT_TRUE(verifying);
    EXPECT_EQ(verifying->title, "Qwen3-4B: Integrität wird geprüft …");
    // Checking offers no action, unlike a running download, which can be paused.
    EXPECT_EQ(verifying->action, M::Banner::Action::none);

    EXPECT_FALSE(M::qwenSlot(installed(), std::nullopt, 1, ready));
    EXPECT_FALSE(M::gemma4Slot(installed(), std::nullopt, 1));
    // Gemma's slot never carries the health banner.
    EXPECT_FALSE(M::gemma4Slot(notInstalled(), std::nullopt, 1));
    // Zero kept bytes count as no partial file. Otherwise an untouched model would show a paused
    // download.
    EXPECT_FALSE(M::gemma4Slot(notInstalled(), 0, 1));
}

TEST(Layer3Banners, HealthTexts) {
    using Banner = BackendResolution::Banner;
    using R = SmoothingRemoteUnconfiguredReason;
    struct Case {
        SmoothingHealth health;
        std::optional<QString> text;
    };
    // Two things differ by case. Missing remote settings each get their own sentence, while other
    // unavailable choices share a general one built around the choice's name, even "Aus" with no
    // banner given. The 10 passed with the cooldown does not show up in the text, and the last
    // four states give no banner.
    const std::vector<Case> cases{
        {SmoothingHealth::degraded(Choice::llamaCppHighQuality, SmoothingBackendKind::llamaCppQwen34B(),
                                   Banner::highQualityCoolingDown(10)),
         "Aktuell aktiv: " + SmoothingBackendKind::llamaCppQwen34B().displayName() +
             " — Gemma 4 26B-A4B ist gerade nicht verfügbar."},
        {SmoothingHealth::unavailable(Choice::remote, Banner::remoteUnconfigured(R::missingEndpoint)),
         "Externe Glättung-API: Endpoint fehlt — bitte URL eintragen. Diktat läuft ohne Glättung."},
        {SmoothingHealth::unavailable(Choice::remote, Banner::remoteUnconfigured(R::missingModel)),
         "Externe Glättung-API: Modell fehlt — bitte Modellnamen eintragen. Diktat läuft ohne Glättung."},
        {SmoothingHealth::unavailable(Choice::remote, Banner::remoteUnconfigured(R::missingAPIKey)),
         "Externe Glättung-API: API-Key fehlt im Schlüsselbund — bitte Key speichern. Diktat läuft ohne "
         "Glättung."},
        {SmoothingHealth::unavailable(Choice::llamaCppDefault, Banner::fmUnavailableAndQwenMissing()),
         "Qwen3-4B ist nicht verfügbar — Diktat läuft ohne Glättung. Wähle ein anderes Backend oder lade das "
         "Modell."},
        {SmoothingHealth::unavailable(Choice::off, std::nullopt),
         "Aus ist nicht verfügbar — Diktat läuft ohne Glättung. Wähle ein anderes Backend oder lade das "
         "Modell."},
        {SmoothingHealth::installing(0.5), std::nullopt},
        {SmoothingHealth::ready(SmoothingBackendKind::llamaCppQwen34B()), std::nullopt},
        {SmoothingHealth::off(), std::nullopt},
        {SmoothingHealth::probing(), std::nullopt},
    };
    for (const Case& c : cases) {
        // Not installed and no kept bytes leave the download side with nothing to show, so the
        // slot is free for the health text.
        const auto banner = M::qwenSlot(notInstalled(), std::nullopt, 1, c.health);
        // Has to be an ASSERT: it also guarantees that c.text holds a value before it is
        // dereferenced below. The numeric state in the message tells which case stopped the loop.
        ASSERT_EQ(banner.has_value(), c.text.has_value()) << static_cast<int>(c.health.state);
        if (banner) {
            EXPECT_EQ(banner->title, *c.text);
            // Degraded still has a working backend and is orange; the unavailable cases, where
            // dictation runs without smoothing, are red.
            EXPECT_EQ(banner->color, c.health.state == SmoothingHealth::Case::degraded ? ControlColors::orange
                                                                                       : Palette::red);
            // Health banners only inform. A button belongs to the download banners that share this
            // slot.
            EXPECT_TRUE(banner->buttonText.isEmpty());
        }
    }
}

TEST(Layer3Banners, HelperBootOnlyWithGemmaChosenInstalledAndBooting) {
    struct Case {
        Choice chosen;
        State gemma;
        bool booting;
        bool shown;
    };
    // The first case meets all three conditions, and each of the others breaks exactly one: the
    // model's state, the booting flag, then the choice. A condition dropped from the rule makes
    // one of them fail.
    for (const Case& c : {Case{Choice::llamaCppHighQuality, installed(), true, true},
                          Case{Choice::llamaCppHighQuality, withKind(State::Kind::downloading), true, false},
                          Case{Choice::llamaCppHighQuality, installed(), false, false},
                          Case{Choice::automatic, installed(), true, false}}) {
        const auto banner = M::helperBootBanner(c.chosen, c.gemma, c.booting);
        EXPECT_EQ(banner.has_value(), c.shown);
        if (banner) {
            EXPECT_EQ(banner->title, "Gemma-Helper startet … (~30–60 s, einmalig pro App-Lauf)");
        }
    }
}

TEST(Layer3MemorySwitch, WhichModelAndWhetherItFits) {
    using MM = M::MemoryModel;
    struct Case {
        Choice chosen;
        // Has three values: ready, not ready, and empty for not known. The cases for automatic
        // depend on empty being kept apart from false.
        std::optional<bool> fmReady;
        State qwen;
        std::optional<MM> model;
    };
    // A directly chosen local model is returned even when it is not installed. Automatic leads to
    // Qwen only if fmReady is exactly false and Qwen is installed; an unknown or true value gives
    // no model, and so do appleFM, remote and off.
    const std::vector<Case> cases{
        {Choice::llamaCppDefault, std::nullopt, notInstalled(), MM::qwen},
        {Choice::llamaCppHighQuality, std::nullopt, notInstalled(), MM::gemma4},
        {Choice::automatic, std::nullopt, installed(), std::nullopt},
        {Choice::automatic, true, installed(), std::nullopt},
        {Choice::automatic, false, notInstalled(), std::nullopt},
        {Choice::automatic, false, installed(), MM::qwen},
        {Choice::appleFM, false, installed(), std::nullopt},
        {Choice::remote, false, installed(), std::nullopt},
        {Choice::off, false, installed(), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(M::memoryPriorityModel(c.chosen, c.fmReady, c.qwen), c.model)
            << rawValue(c.chosen).toStdString();
    }

    EXPECT_FALSE(M::memoryPriorityAvailable(MM::qwen, 8 * kGiB));
    // When the model does not fit, the footer explains why, with both figures: 8 * kGiB is printed
    // as 8 GB against the 9 GB that Qwen needs.
    EXPECT_EQ(M::memoryPriorityFooter(MM::qwen, 8 * kGiB),
              "Nicht verfügbar — dieser Rechner hat 8 GB RAM, RAM-Priorisierung braucht ≥ 9 GB für Qwen3-4B "
              "(Modell + Sicherheits-Marge). Das System verwaltet den Speicher dann automatisch.");
    // 16 GiB is enough to choose Gemma in the backend rows but not to pin it, which takes 18. The
    // two limits are separate and must not be merged.
    EXPECT_TRUE(M::memoryPriorityFooter(MM::gemma4, 16 * kGiB).contains("hat 16 GB RAM"));
    EXPECT_TRUE(M::memoryPriorityFooter(MM::gemma4, 16 * kGiB).contains("≥ 18 GB für Gemma 4 26B-A4B"));
    // One byte under 18 GiB is refused and exactly 18 GiB accepted, so this limit is inclusive
    // too.
    EXPECT_FALSE(M::memoryPriorityAvailable(MM::gemma4, 18 * kGiB - 1));
    EXPECT_TRUE(M::memoryPriorityAvailable(MM::gemma4, 18 * kGiB));
    // Once the model fits, the same function returns the description of the switch and no longer
    // the reason for its absence.
    EXPECT_TRUE(M::memoryPriorityFooter(MM::gemma4, 18 * kGiB).startsWith("Pinnt das Gemma-Modell"));
}

TEST(Layer3MemorySwitch, WarningOnlyWhenOnAndFitting) {
    // 16 GiB is above Qwen's 9, so the switch can take effect and the warning is due.
    const auto qwen = M::memoryPriorityWarning(M::MemoryModel::qwen, 16 * kGiB, true);
    ASSERT_TRUE(qwen);
    EXPECT_EQ(qwen->color, ControlColors::orange);
    EXPECT_TRUE(qwen->text.startsWith("Qwen3-4B belegt dauerhaft etwa 3 GB physischen RAM."));
    EXPECT_TRUE(qwen->text.contains("Das System kann diese Pages"));
    const auto gemma = M::memoryPriorityWarning(M::MemoryModel::gemma4, 64 * kGiB, true);
    ASSERT_TRUE(gemma);
    // The colour depends on the model: red for Gemma's roughly 12 GB, orange for Qwen's 3.
    EXPECT_EQ(gemma->color, Palette::red);
    EXPECT_TRUE(gemma->text.startsWith("Gemma 4 26B-A4B belegt dauerhaft etwa 12 GB"));
    EXPECT_FALSE(M::memoryPriorityWarning(M::MemoryModel::qwen, 16 * kGiB, false));
    // The switch is on but 8 GiB is below the limit. A stored true that cannot take effect must
    // not warn about memory being held.
    EXPECT_FALSE(M::memoryPriorityWarning(M::MemoryModel::qwen, 8 * kGiB, true));
}

TEST(Layer3Switches, ShadowCostGuardAndReactivation) {
    Layer3Settings s;
    s.layer3ShadowEnabled = true;
    // Taken before the new choice is written, because the guard needs both the old and the new
    // value to see the change to remote.
    const Choice old = s.smoothingBackendChoice;
    s.smoothingBackendChoice = Choice::remote;
    s.applyShadowCostGuard(old, Choice::remote);
    EXPECT_FALSE(s.layer3ShadowEnabled);
    // Both helpers read the choice and the guard's mark from the settings at each call, so the
    // same check can be repeated after every step.
    const auto disabled = [](const Layer3Settings& g) {
        return M::shadowToggleDisabled(g.smoothingBackendChoice, g.layer3ShadowAutoDisabledByRemote);
    };
    const auto banner = [](const Layer3Settings& g) {
        return M::showsRemoteCostBanner(g.smoothingBackendChoice, g.layer3ShadowAutoDisabledByRemote);
    };
    EXPECT_TRUE(disabled(s));
    EXPECT_TRUE(banner(s));

    // Turns the shadow run on again and clears the mark. Toggle and banner follow the mark, so the
    // checks below expect the toggle to be free and the banner gone.
    M::confirmShadowReactivation(s);
    EXPECT_TRUE(s.layer3ShadowEnabled);
    EXPECT_FALSE(s.layer3ShadowAutoDisabledByRemote);
    EXPECT_FALSE(disabled(s));
    EXPECT_FALSE(banner(s));

    s.smoothingBackendChoice = Choice::off;
    // The mark is already cleared at this point, so off disables the toggle for a reason of its
    // own.
    EXPECT_TRUE(disabled(s));
}

TEST(Layer3Switches, AdaptiveRulesPerChoice) {
    struct Case {
        Choice chosen;
        bool disabled;
        bool hint;
    };
    // Being disabled and having a hint are separate results: appleFM is disabled with an
    // explanation, off is disabled without one.
    for (const Case& c : {Case{Choice::appleFM, true, true}, Case{Choice::off, true, false},
                          Case{Choice::automatic, false, false}, Case{Choice::llamaCppDefault, false, false},
                          Case{Choice::remote, false, false}}) {
        EXPECT_EQ(M::adaptiveToggleDisabled(c.chosen), c.disabled) << rawValue(c.chosen).toStdString();
        EXPECT_EQ(M::adaptiveHint(c.chosen).has_value(), c.hint) << rawValue(c.chosen).toStdString();
    }
    EXPECT_TRUE(M::adaptiveHint(Choice::appleFM)
                    ->startsWith("Das On-Device-Systemmodell ignoriert den adaptiven Prompt"));
}

TEST(Layer3Styles, CapabilitiesAndLockHint) {
    Layer3Settings s;
    // With no backend known nothing is locked: 63 is 1 + 2 + 4 + 8 + 16 + 32, all six low bits
    // set.
    EXPECT_EQ(M::activeCapabilities(std::nullopt, s).rawValue(), 63);
    // Without a backend there is no name to put into the hint, so a neutral sentence is used.
    EXPECT_EQ(M::capabilityLockHint("Emoji", std::nullopt, s), "Kategorie zurzeit ohne Wirkung.");
    EXPECT_TRUE(M::activeCapabilities(SmoothingBackendKind::appleFM(), s).isEmpty());

    s.expertPromptStyleEnabled = true;
    // The override is set together with the expert switch. The minimal style then leaves Qwen with
    // no capabilities, and the hint below names backend, category and style.
    s.qwen3PromptStyleOverride = SmoothingPromptStyle::minimal;
    EXPECT_TRUE(M::activeCapabilities(SmoothingBackendKind::llamaCppQwen34B(), s).isEmpty());
    EXPECT_EQ(M::capabilityLockHint("Emoji", SmoothingBackendKind::llamaCppQwen34B(), s),
              SmoothingBackendKind::llamaCppQwen34B().displayName() +
                  " lässt »Emoji« im Stil »minimal« weg. Klick öffnet den Experten-Modus.");
}

TEST(Layer3Expert, PickerRowsAndFixmodus) {
    const auto rows = M::expertPickerRows();
    // Fixes the count before the rows are indexed; the order of the titles is part of the check.
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].title, "Qwen3-4B");
    EXPECT_EQ(rows[1].title, "Gemma 4 26B-A4B");
    EXPECT_EQ(rows[2].title, "Externe API");
    for (const auto& r : rows) {
        QStringList shown;
        for (SmoothingPromptStyle st : r.styles) {
            shown << M::promptStyleLabel(st);
        }
        EXPECT_EQ(shown, (QStringList{"minimal", "minimal + Lexikon", "strukturiert"}));
    }
    Layer3Settings s;
    // The row holds a pointer to the settings member it edits. Writing through row 1 must land in
    // Gemma's field, which ties the displayed title to the right setting.
    s.*(rows[1].setting) = SmoothingPromptStyle::minimal;
    EXPECT_EQ(s.gemma4PromptStyleOverride, SmoothingPromptStyle::minimal);

    EXPECT_TRUE(M::showsFixmodusBanner(SmoothingBackendKind::appleFM()));
    // An unknown backend shows no banner; of the backends tried here only appleFM does.
    EXPECT_FALSE(M::showsFixmodusBanner(std::nullopt));
    EXPECT_FALSE(M::showsFixmodusBanner(SmoothingBackendKind::llamaCppQwen34B()));
    EXPECT_FALSE(M::showsFixmodusBanner(SmoothingBackendKind::remote("m")));
    EXPECT_TRUE(M::fixmodusText(SmoothingBackendKind::appleFM())
                    .startsWith("Apple Intelligence arbeitet im Fixmodus"));
}

TEST(Layer3Styles, CardsRememberTheLastPresetAndPickingNeverSwitchesOn) {
    const auto cards = M::styleCards();
    ASSERT_EQ(cards.size(), 3U);
    EXPECT_EQ(cards[0].presets, (QStringList{"Förmlich (Sie)", "Locker (Du)"}));
    EXPECT_EQ(cards[2].title, "Emoji");
    EXPECT_EQ(cards[2].lockCategory, "Emoji-Strategie");
    // The capability is a single bit of the set tested as 63 above. Title and lock category are
    // separate strings, so the hint can use a different word than the card.
    EXPECT_EQ(cards[2].capability.rawValue(), 4);

    Layer3Settings s;
    // original is the off value of the tone card. The style used last is kept in a field of its
    // own, so it survives while the card is off.
    s.toneStyle = ToneStyle::original;
    s.lastEnabledToneStyle = ToneStyle::casual;
    const M::StyleCard& tone = cards[0];
    EXPECT_FALSE(tone.isOn(s));
    // shownPreset gives an index into presets. With casual remembered it is 1, although the card
    // itself is off.
    EXPECT_EQ(tone.presets[tone.shownPreset(s)], "Locker (Du)");

    // A pick while off only moves the remembered value.
    tone.remember(s, 0);
    // Index 0 is the formal tone. Applying it while the card is off must leave toneStyle at
    // original; only the remembered value has moved.
    tone.apply(s, 0);
    EXPECT_EQ(s.toneStyle, ToneStyle::original);
    EXPECT_EQ(s.lastEnabledToneStyle, ToneStyle::formal);
    tone.remember(s, 1);
    // Switching on takes the remembered preset, here index 1, so the tone becomes casual and not
    // the formal one picked before.
    tone.setOn(s, true);
    EXPECT_EQ(s.toneStyle, ToneStyle::casual);

    const M::StyleCard& domain = cards[1];
    s.domainPreset = DomainPreset::medicine;
    // general is the off value of this card. The active preset has to be saved as the last enabled
    // one, or switching on again could not bring medicine back.
    domain.setOn(s, false);
    EXPECT_EQ(s.domainPreset, DomainPreset::general);
    EXPECT_EQ(s.lastEnabledDomainPreset, DomainPreset::medicine);
    EXPECT_EQ(domain.presets[domain.shownPreset(s)], "Medizin");
    domain.setOn(s, true);
    EXPECT_EQ(s.domainPreset, DomainPreset::medicine);
}

TEST(Layer3Memory, PhysicalMemoryIsReported) {
    // The amount differs between machines, so only a non-zero result is required. Zero would fail
    // every RAM limit.
    EXPECT_GT(M::physicalMemoryBytes(), 0U);
}

// Each write of the section changes its one value and nothing else of the
// settings; a value already held is not written again.
TEST(Layer3SectionSettings, EachWriteChangesItsOneValue) {
    using Groups = AppSettings::Groups;
    // One function writes through the section's settings object, the other makes the same change
    // by hand on a copy. A case proves a write only if its value differs from the fixture's
    // starting value.
    struct Case {
        const char* name;
        std::function<void(Layer3SectionSettings&)> write;
        std::function<void(Groups&)> expect;
    };
    const std::vector<Case> cases{
        {"choice", [](auto& w) { w.choose(SmoothingBackendChoice::off); },
         [](Groups& g) { g.layer3.smoothingBackendChoice = SmoothingBackendChoice::off; }},
        {"endpoint", [](auto& w) { w.setRemoteEndpoint(QUrl(QStringLiteral("https://llm.test/v1"))); },
         [](Groups& g) { g.layer3.smoothingRemote.endpoint = QUrl(QStringLiteral("https://llm.test/v1")); }},
        {"model", [](auto& w) { w.setRemoteModel(QStringLiteral("m-2")); },
         [](Groups& g) { g.layer3.smoothingRemote.model = QStringLiteral("m-2"); }},
        {"memory", [](auto& w) { w.setMemoryPriority(true); },
         [](Groups& g) { g.layer3.prioritizeSmoothingMemory = true; }},
        {"shadow", [](auto& w) { w.setShadow(false); },
         [](Groups& g) { g.layer3.layer3ShadowEnabled = false; }},
        {"adaptive", [](auto& w) { w.setAdaptive(false); },
         [](Groups& g) { g.layer3.layer3AdaptiveEnabled = false; }},
        {"voice commands", [](auto& w) { w.setVoiceCommands(false); },
         [](Groups& g) { g.layer2.voiceCommandsEnabled = false; }},
        {"expert", [](auto& w) { w.setExpertPromptStyles(true); },
         [](Groups& g) { g.layer3.expertPromptStyleEnabled = true; }},
        {"prompt style",
         [](auto& w) { w.setPromptStyle(M::expertPickerRows().at(1), SmoothingPromptStyle::minimal); },
         [](Groups& g) { g.layer3.gemma4PromptStyleOverride = SmoothingPromptStyle::minimal; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps an earlier write out of the next comparison.
        test::SettingsFixture f;
        Layer3SectionSettings writes(*f.settings);
        // Copied before the write. Comparing all groups afterwards catches a missing change as
        // well as a side effect in another field or group.
        Groups expected = f.settings->groups();
        c.expect(expected);
        c.write(writes);
        EXPECT_EQ(f.settings->groups(), expected);
    }

    test::SettingsFixture f;
    Layer3SectionSettings writes(*f.settings);
    int remoteWrites = 0;
    // Counts change signals for the whole remote group, so endpoint and model writes add to the
    // same number.
    f.settings->changes().layer3.smoothingRemote.connect(
        [&](const SmoothingRemoteConfig&) { ++remoteWrites; });
    writes.setRemoteModel(QStringLiteral("m-2"));
    writes.setRemoteModel(QStringLiteral("m-2"));
    writes.setRemoteEndpoint(std::nullopt);
    // Only the first "m-2" counts. The second repeats the held value, and the endpoint is expected
    // to be empty already, so clearing it sends nothing.
    EXPECT_EQ(remoteWrites, 1);
}

// Taking the shadow run back from the cost guard clears the guard's mark and
// switches the run on.
TEST(Layer3SectionSettings, ReactivatingTheShadowRunClearsTheCostGuardsMark) {
    test::SettingsFixture f;
    Layer3SectionSettings writes(*f.settings);
    // Choosing remote through the settings object is what triggers the cost guard. The two ASSERTs
    // confirm the mark and the stopped run, without which the reactivation below would prove
    // nothing.
    writes.choose(SmoothingBackendChoice::remote);
    ASSERT_TRUE(f.settings->layer3().layer3ShadowAutoDisabledByRemote);
    ASSERT_FALSE(f.settings->layer3().layer3ShadowEnabled);
    writes.reactivateShadow();
    EXPECT_FALSE(f.settings->layer3().layer3ShadowAutoDisabledByRemote);
    EXPECT_TRUE(f.settings->layer3().layer3ShadowEnabled);
}

} // namespace
} // namespace wf
