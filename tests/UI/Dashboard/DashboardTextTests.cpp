/*
 * Pins down the German wording, badges and colours of the dashboard's status lines, plus the
 * conditions under which its memory rows, LAN tile and privacy card appear. Most tests build a
 * health state, setting or number by hand, pass it to a text function and compare the whole
 * result, so a change in wording or colour fails here. The larger ones walk a table of inputs and
 * expected values. The tests share nothing but the colour constants and can run in any order. The
 * Qwen memory test also needs a model file on disk, which it creates in a temporary directory.
 */
#include "Layer3/LlamaMemoryPriority.h"
#include "UI/Components/SharedControls.h"
#include "UI/Dashboard/DashboardTexts.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace wf {
namespace {

using namespace EngineStatusTexts;

// In the indicator tables green stands for ready, orange for work in progress or a fallback, and
// red for a state in which the feature cannot run. Badges reuse green for local and orange for
// remote engines.
const PaletteColor kGreen = PaletteColor::systemColor(PaletteColor::System::green);
const PaletteColor kOrange = ControlColors::orange;
const PaletteColor kRed = Palette::red;
const PaletteColor kGrey = ControlColors::secondary;
// Shares its base colour with kGrey, so opacity alone separates the idle dot of the off and
// probing states from the normal text colour.
const PaletteColor kIdle = ControlColors::secondary.withOpacity(0.5);

TEST(StatsRow, UptimeAndDuration) {
    // Values sit on both sides of each unit change, and the remainder is cut off, not rounded:
    // 3'599 s is 59 min 59 s and gives "59 min". From one day on the minutes disappear: 190'800 s
    // is 2 × 86'400 + 5 × 3'600, hence "2 T 5 h". A negative uptime falls into the lowest text
    // instead of printing a minus sign.
    const std::pair<double, const char*> uptimes[] = {
        {0, "< 1 min"},       {59.9, "< 1 min"},      {3'599, "59 min"},
        {3'600, "1 h 0 min"}, {11'520, "3 h 12 min"}, {86'399, "23 h 59 min"},
        {86'400, "1 T 0 h"},  {190'800, "2 T 5 h"},   {-3, "< 1 min"}};
    for (const auto& [seconds, text] : uptimes) {
        EXPECT_EQ(StatsRow::formatUptime(seconds), QString::fromUtf8(text)) << seconds;
    }
    // Unlike the uptime, a duration is rounded to whole seconds before it is split into minutes.
    // So 59.6 becomes 60 and prints "1 min 0 s", never "60 s". There is no hour unit, which is why
    // 3'600 stays "60 min 0 s".
    const std::pair<double, const char*> durations[] = {
        {0, "0 s"}, {59.4, "59 s"}, {59.6, "1 min 0 s"}, {247, "4 min 7 s"}, {3'600, "60 min 0 s"}};
    for (const auto& [seconds, text] : durations) {
        EXPECT_EQ(StatsRow::formatDuration(seconds), QString::fromUtf8(text)) << seconds;
    }
    EXPECT_EQ(StatsRow::defaultSubtitle(), QStringLiteral("Seit App-Start"));
}

TEST(EngineStatusTexts, SpeechLineAndBadge) {
    STTBackendConfig backend;
    backend.mode = STTEngineMode::local;
    backend.localEngine = LocalSTTEngine::parakeetTdtV3;
    EXPECT_EQ(sttLine(backend), QStringLiteral("Parakeet TDT v3"));
    backend.localEngine = LocalSTTEngine::whisperLargeV3;
    EXPECT_EQ(sttLine(backend), QStringLiteral("Whisper Large v3"));
    backend.mode = STTEngineMode::remote;
    // A model name of nothing but whitespace counts as missing. The local engine set above is
    // still Whisper here, so this also shows that remote mode ignores it.
    backend.model = QStringLiteral(" \t ");
    EXPECT_EQ(sttLine(backend), QStringLiteral("Remote STT (Modell fehlt)"));
    // Surrounding tabs and spaces must not reach the display.
    backend.model = QStringLiteral("\twhisper-1 ");
    EXPECT_EQ(sttLine(backend), QStringLiteral("Remote STT · whisper-1"));
    EXPECT_EQ(sttBadge(STTEngineMode::remote), (Badge{"API", kOrange}));
    EXPECT_EQ(sttBadge(STTEngineMode::local), (Badge{"lokal", kGreen}));
}

TEST(EngineStatusTexts, SpeechIndicatorForEveryHealth) {
    using R = STTHealth::RemoteUnconfiguredReason;
    const auto parakeet = LocalSTTEngine::parakeetTdtV3;
    // An Indicator holds the dot colour, an optional subline and the subline's colour. Red in both
    // marks states that need the user to act; an unreachable remote is orange with grey text.
    // Download progress is cut to whole percent, so 0.999 shows 99 % and 0.426 shows 42 %; a model
    // still loading therefore never claims 100 %.
    const struct {
        STTHealth health;
        Indicator indicator;
    } rows[] = {
        {STTHealth::ready(parakeet), {kGreen, std::nullopt, kGrey}},
        {STTHealth::appleReady(), {kGreen, std::nullopt, kGrey}},
        {STTHealth::installing(parakeet, std::nullopt), {kOrange, "Parakeet TDT v3 wird geladen …", kGrey}},
        {STTHealth::installing(parakeet, 0.999), {kOrange, "Parakeet TDT v3 wird geladen … 99 %", kGrey}},
        {STTHealth::installing(LocalSTTEngine::whisperLargeV3, 0.426),
         {kOrange, "Whisper Large v3 wird geladen … 42 %", kGrey}},
        {STTHealth::unavailable(parakeet), {kRed, "Parakeet TDT v3 nicht geladen — Modell laden…", kRed}},
        {STTHealth::remoteUnconfigured(R::missingEndpoint),
         {kRed, "Externe API: Endpoint fehlt — Einstellungen…", kRed}},
        {STTHealth::remoteUnconfigured(R::missingModel),
         {kRed, "Externe API: Modell fehlt — Einstellungen…", kRed}},
        {STTHealth::remoteUnconfigured(R::missingAPIKey),
         {kRed, "Externe API: API-Key fehlt — Einstellungen…", kRed}},
        {STTHealth::remoteUnreachable("Zeitüberschreitung", true),
         {kOrange, "Externe API zuletzt nicht erreichbar — Zeitüberschreitung", kGrey}},
        {STTHealth::off(), {kIdle, std::nullopt, kGrey}},
        {STTHealth::probing(), {kIdle, std::nullopt, kGrey}},
        {STTHealth::appleUnavailable(), {kRed, "System-Sprachmodell nicht installiert — laden…", kRed}},
    };
    for (const auto& row : rows) {
        // Rows without a subline print "-" on failure, so several share that label and the
        // compared values have to tell them apart.
        EXPECT_EQ(sttIndicator(row.health), row.indicator)
            << row.indicator.subline.value_or("-").toStdString();
    }
}

TEST(EngineStatusTexts, SmoothingLineAndBadge) {
    using C = SmoothingBackendChoice;
    EXPECT_EQ(llmLine(C::automatic, {}), QStringLiteral("Auto (Qwen3-4B)"));
    EXPECT_EQ(llmLine(C::llamaCppDefault, {}), QStringLiteral("Qwen3-4B"));
    EXPECT_EQ(llmLine(C::llamaCppHighQuality, {}), QStringLiteral("Gemma 4 26B-A4B"));
    // A blank remote model just drops the suffix here, whereas sttLine reports it as missing.
    EXPECT_EQ(llmLine(C::remote, QStringLiteral(" \t")), QStringLiteral("Externe API"));
    EXPECT_EQ(llmLine(C::remote, QStringLiteral(" gpt-4o-mini\t")),
              QStringLiteral("Externe API · gpt-4o-mini"));
    EXPECT_EQ(llmLine(C::off, {}), QStringLiteral("Aus"));
    // With smoothing off no engine runs, so there is no badge at all rather than an empty one.
    EXPECT_EQ(llmBadge(C::off), std::nullopt);
    EXPECT_EQ(llmBadge(C::remote), (Badge{"API", kOrange}));
    EXPECT_EQ(llmBadge(C::llamaCppDefault), (Badge{"lokal", kGreen}));
}

TEST(EngineStatusTexts, SmoothingIndicatorForEveryHealth) {
    using C = SmoothingBackendChoice;
    using Banner = BackendResolution::Banner;
    using R = SmoothingRemoteUnconfiguredReason;
    const auto qwen = SmoothingBackendKind::llamaCppQwen34B();
    // A degraded state carries the choice, the engine running instead and the reason; an
    // unavailable one has the choice and an optional reason. For a remote choice the reason
    // selects the text: a missing setting is named, and no reason reads as not reachable.
    const struct {
        SmoothingHealth health;
        Indicator indicator;
    } rows[] = {
        {SmoothingHealth::installing(std::nullopt),
         {kOrange, "Modell wird vorbereitet — bitte warten.", kGrey}},
        // The format rounds.
        {SmoothingHealth::installing(0.426), {kOrange, "Modell wird heruntergeladen — 43 %.", kGrey}},
        {SmoothingHealth::ready(qwen), {kGreen, std::nullopt, kGrey}},
        {SmoothingHealth::degraded(C::appleFM, qwen, Banner::appleFMUnavailable()),
         {kOrange, "Auto (Qwen3-4B) nicht verfügbar — Glättung läuft mit Qwen3-4B.", kGrey}},
        // A Gemma fallback names Gemma as what was asked for.
        {SmoothingHealth::degraded(C::llamaCppHighQuality, qwen, Banner::highQualityRamTooLow()),
         {kOrange, "Gemma 4 26B-A4B nicht verfügbar — Glättung läuft mit Qwen3-4B.", kGrey}},
        {SmoothingHealth::unavailable(C::remote, Banner::remoteUnconfigured(R::missingEndpoint)),
         {kRed, "Externe Glättung-API: Endpoint fehlt — Einstellungen…", kRed}},
        {SmoothingHealth::unavailable(C::remote, Banner::remoteUnconfigured(R::missingModel)),
         {kRed, "Externe Glättung-API: Modell fehlt — Einstellungen…", kRed}},
        {SmoothingHealth::unavailable(C::remote, Banner::remoteUnconfigured(R::missingAPIKey)),
         {kRed, "Externe Glättung-API: API-Key fehlt — Einstellungen…", kRed}},
        // Auto here waits for the Qwen model, as a stored choice of the
        // system model does.
        {SmoothingHealth::unavailable(C::automatic, Banner::fmUnavailableAndQwenMissing()),
         {kRed, "Qwen3-4B nicht verfügbar — Diktat läuft ohne Glättung. Modell laden…", kRed}},
        {SmoothingHealth::unavailable(C::appleFM, Banner::fmUnavailableAndQwenMissing()),
         {kRed, "Qwen3-4B nicht verfügbar — Diktat läuft ohne Glättung. Modell laden…", kRed}},
        {SmoothingHealth::unavailable(C::llamaCppDefault, std::nullopt),
         {kRed, "Qwen3-4B nicht verfügbar — Diktat läuft ohne Glättung. Modell laden…", kRed}},
        {SmoothingHealth::unavailable(C::llamaCppHighQuality, Banner::highQualityFallbackMissing()),
         {kRed, "Gemma 4 26B-A4B nicht verfügbar — Diktat läuft ohne Glättung. Modell laden…", kRed}},
        {SmoothingHealth::unavailable(C::remote, std::nullopt),
         {kRed, "Externe Glättung-API nicht erreichbar — Diktat läuft ohne Glättung.", kRed}},
        {SmoothingHealth::unavailable(C::off, std::nullopt), {kRed, std::nullopt, kRed}},
        {SmoothingHealth::off(), {kIdle, std::nullopt, kGrey}},
        {SmoothingHealth::probing(), {kIdle, std::nullopt, kGrey}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(llmIndicator(row.health), row.indicator)
            << row.indicator.subline.value_or("-").toStdString();
    }
}

TEST(EngineStatusTexts, QwenPinNeedsPriorityQwenAndTheModelPlusSixGiB) {
    test::TempDir dir;
    const QString path = qwenModelPath(dir.path());
    // Opening a QFile for writing does not create missing parent directories, so they must exist
    // first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Larger than a signed 32-bit integer can hold (2'147'483'647), so narrowing the file size on
    // the way would show up.
    constexpr std::uint64_t size = 2'500'000'000ULL;
    ASSERT_TRUE(file.resize(static_cast<qint64>(size))); // sparse: no disk used
    file.close();
    const std::uint64_t enough = size + LlamaMemoryPriority::headroomBytes;
    // The choice is Gemma but the running engine is Qwen. The checks below rely on activeKind
    // reporting the engine that runs, not the one asked for.
    const auto qwen = activeKind(SmoothingHealth::degraded(
        SmoothingBackendChoice::llamaCppHighQuality, SmoothingBackendKind::llamaCppQwen34B(),
        BackendResolution::Banner::highQualityRamTooLow()));
    // The limit is inclusive: exactly model size plus headroom passes and one byte less fails.
    // Each later check changes a single input of this passing call.
    EXPECT_TRUE(qwenModelFitsRAM(true, qwen, path, enough));
    EXPECT_FALSE(qwenModelFitsRAM(true, qwen, path, enough - 1));
    EXPECT_FALSE(qwenModelFitsRAM(false, qwen, path, enough));
    EXPECT_FALSE(qwenModelFitsRAM(true, activeKind(SmoothingHealth::ready(SmoothingBackendKind::remote("m"))),
                                  path, enough));
    EXPECT_FALSE(qwenModelFitsRAM(true, activeKind(SmoothingHealth::installing(0.5)), path, enough));
    // A missing file must be refused outright. If its size were taken as zero, the headroom alone
    // would fit and the answer would be true.
    EXPECT_FALSE(qwenModelFitsRAM(true, qwen, path + QStringLiteral(".fehlt"), enough));
}

TEST(EngineStatusTexts, MemoryRowUnderTheAppLine) {
    using C = SmoothingBackendChoice;
    using Kind = MemoryRow::Kind;
    // A fixed locale keeps the decimal comma in "13,5 GB" independent of the machine running the
    // test.
    const QLocale de(QLocale::German, QLocale::Germany);
    const std::int64_t gib = 1024LL * 1024 * 1024;
    EXPECT_EQ(appMemoryLine(512LL * 1024 * 1024, de), QStringLiteral("App: 512 MB"));

    // After the choice and the footprint come three flags: helper starting, helper pinned, and
    // Qwen pin row wanted. Sizes are divided by powers of 1024 though labelled GB, so 13.5 × 1024³
    // bytes gives "13,5 GB".
    const MemoryRow pinned = memoryRow(C::llamaCppHighQuality, 13 * gib + gib / 2, false, true, false, de);
    EXPECT_EQ(pinned.kind, Kind::helper);
    EXPECT_EQ(pinned.text, QStringLiteral("Helper: 13,5 GB"));
    EXPECT_EQ(pinned.badge, (Badge{"RAM-Prio", kRed}));
    EXPECT_TRUE(pinned.toolTip.startsWith(QStringLiteral("RAM-Priorisierung aktiv: Gemma ist mit mlock(2)")));

    // A known footprint wins over both the starting flag and the Qwen pin flag. Comparing the
    // whole row also proves that badge and tooltip stay empty without a pin.
    const MemoryRow unpinned = memoryRow(C::llamaCppHighQuality, 2 * gib, true, false, true, de);
    EXPECT_EQ(unpinned, (MemoryRow{Kind::helper, QStringLiteral("Helper: 2 GB"), std::nullopt, QString()}));

    // Without a footprint: the countdown while it starts, else nothing (the
    // Qwen pin never shows beside the large model).
    EXPECT_EQ(memoryRow(C::llamaCppHighQuality, std::nullopt, true, false, true, de).kind,
              Kind::helperStarting);
    EXPECT_EQ(memoryRow(C::llamaCppHighQuality, std::nullopt, false, false, true, de), MemoryRow{});

    // The text is a fixed estimate: the footprint passed in is 2 GiB, yet the row says "~3 GB".
    const MemoryRow pin = memoryRow(C::automatic, 2 * gib, false, false, true, de);
    EXPECT_EQ(pin.kind, Kind::qwenPin);
    EXPECT_EQ(pin.text, QStringLiteral("LLM-Pin: ~3 GB"));
    EXPECT_EQ(pin.badge, (Badge{"RAM-Prio", kOrange}));
    EXPECT_TRUE(pin.toolTip.contains(QStringLiteral("Qwen3-4B ist mit mlock(2)")));
    // The starting and pinned flags matter only for the large model, so with the default choice
    // and no Qwen pin the row stays empty.
    EXPECT_EQ(memoryRow(C::llamaCppDefault, 2 * gib, true, true, false, de), MemoryRow{});

    const auto qwen = SmoothingBackendKind::llamaCppQwen34B();
    // All three conditions are needed together, and having no active engine counts as not Qwen.
    EXPECT_TRUE(showQwenPinRow(true, qwen, true));
    EXPECT_FALSE(showQwenPinRow(false, qwen, true));
    EXPECT_FALSE(showQwenPinRow(true, qwen, false));
    EXPECT_FALSE(showQwenPinRow(true, std::nullopt, true));
    EXPECT_FALSE(showQwenPinRow(true, SmoothingBackendKind::remote("m"), true));
}

TEST(StartPageTexts, LANTileOnlyWhileTheAPIIsOpenUnencrypted) {
    const struct {
        bool enabled;
        EgressAccessMode mode;
        bool shown;
    } cases[] = {
        {true, EgressAccessMode::lanPlaintext, true}, {false, EgressAccessMode::lanPlaintext, false},
        {true, EgressAccessMode::loopback, false},    {true, EgressAccessMode::tailnet, false},
        {false, EgressAccessMode::loopback, false},
    };
    for (const auto& c : cases) {
        // Fresh settings for each row, so nothing carries over from the previous case.
        EgressAPISettings egress;
        egress.enabled = c.enabled;
        egress.accessMode = c.mode;
        EXPECT_EQ(StartPageTexts::showsLANRiskTile(egress), c.shown) << rawValue(c.mode).toStdString();
    }
    // The card shows at zero and is already gone at one.
    EXPECT_TRUE(StartPageTexts::showsPrivacyCard(0));
    EXPECT_FALSE(StartPageTexts::showsPrivacyCard(1));
}

} // namespace
} // namespace wf
