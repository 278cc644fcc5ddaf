// The settings page's texts, the chord recorder, the autostart entry and the
// view models of the sections bound to setting handles, without a display.
#include "Bootstrap/PageSettingHandles.h"
#include "EgressAPI/EgressTestSupport.h"

#include "EgressAPI/EgressTokenStore.h"
#include "Platform/FileManagerReveal.h"
#include "Settings/AppSettings.h"
#include "UI/Components/SharedControls.h"
#include "UI/Settings/AutostartEntry.h"
#include "UI/Settings/EgressAPISectionModel.h"
#include "UI/Settings/GeneralSectionModels.h"
#include "UI/Settings/HotkeyRecorder.h"
#include "UI/Settings/HotkeySectionModel.h"
#include "UI/Settings/SettingsScrollTarget.h"
#include "UI/Settings/SettingsTestSupport.h"
#include "UI/Settings/SettingsTexts.h"
#include "support/SpinUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace wf {
namespace {

// Builds one live state: which modifiers and which key are down at a moment. held({}) means
// everything has been let go, and held({}, kKey) is a letter without modifiers.
HotkeyPressState held(ModifierSet modifiers, std::optional<int> keycode = std::nullopt) {
    return {std::move(modifiers), keycode};
}

constexpr int kKey = 40; // an ordinary letter key

// One row of the table below: the states are fed in order, and the chord left pending at the end
// must equal expected.
struct RecorderCase {
    const char* name;
    std::vector<HotkeyPressState> presses; // the live states, in order
    HotkeyConfig expected;
};

// While anything is held the recorder only adds: Alt, then Alt and Shift, then Shift alone still
// gives Alt and Shift. The empty state ends that press, and the next press starts from nothing, so
// Super followed by right Alt leaves right Alt only.
TEST(HotkeyRecorder, ChordIsTheUnionOfOnePressAndANewPressReplacesIt) {
    using M = ModifierKey;
    // Return and Escape on their own leave a recorded chord as it is, since they serve as commands
    // during recording. With a modifier held, Return is an ordinary key of the chord, as the last
    // row shows.
    const std::vector<RecorderCase> cases{
        {"left Alt then left Shift, Alt released first",
         {held({M::leftOption}), held({M::leftOption, M::leftShift}), held({M::leftShift}), held({})},
         {{M::leftOption, M::leftShift}, std::nullopt}},
        {"left Alt then left Shift, Shift released first",
         {held({M::leftOption}), held({M::leftOption, M::leftShift}), held({M::leftOption}), held({})},
         {{M::leftOption, M::leftShift}, std::nullopt}},
        {"Super released, then right Alt",
         {held({M::leftCmd}), held({}), held({M::rightOption}), held({})},
         {{M::rightOption}, std::nullopt}},
        {"Ctrl+K with K released first keeps K",
         {held({M::leftCtrl}), held({M::leftCtrl}, kKey), held({M::leftCtrl}), held({})},
         {{M::leftCtrl}, kKey}},
        {"a letter alone", {held({}, kKey), held({})}, {{}, kKey}},
        {"Return alone after a chord keeps the chord",
         {held({M::rightCtrl}), held({}), held({}, HotkeyRecorder::returnKeycode), held({})},
         {{M::rightCtrl}, std::nullopt}},
        {"Escape alone after a chord keeps the chord",
         {held({M::leftShift}), held({}), held({}, HotkeyRecorder::escapeKeycode), held({})},
         {{M::leftShift}, std::nullopt}},
        {"Return inside a held chord is its key",
         {held({M::leftCtrl}), held({M::leftCtrl}, HotkeyRecorder::returnKeycode), held({})},
         {{M::leftCtrl}, HotkeyRecorder::returnKeycode}},
    };
    for (const RecorderCase& c : cases) {
        test::SettingsFixture fixture;
        // There is no live state to follow here, so the states are passed in by hand through
        // handleLiveState, and no callback is told about the pause.
        HotkeyRecorder recorder({*fixture.settings, u"hotkey-config.json"}, nullptr, {});
        recorder.start();
        for (const HotkeyPressState& state : c.presses) {
            recorder.handleLiveState(state);
        }
        EXPECT_EQ(recorder.pending(), c.expected) << c.name;
        // Each row ends with the empty state, so the press must be over even though recording
        // still goes on.
        EXPECT_FALSE(recorder.sessionActive()) << c.name;
        // A chord needs a modifier to be savable: the row with the letter alone keeps {{}, kKey}
        // as pending but can't be saved.
        EXPECT_EQ(recorder.canSave(), !c.expected.modifiers.empty()) << c.name;
    }
}

TEST(HotkeyRecorder, SavingStoresAValidChordOnlyAndThePauseFollowsRecording) {
    test::SettingsFixture fixture;
    // Toggle is stored first so that a later check can show that saving a chord leaves the mode
    // alone.
    fixture.settings->setHotkey({HotkeyConfig::defaultConfig(), HotkeyMode::toggle});
    // Declared outside the block because the recorder's end, when the block closes, still reports
    // to it.
    std::vector<bool> pauses;
    {
        HotkeyRecorder recorder({*fixture.settings, u"hotkey-config.json"}, nullptr,
                                [&](bool on) { pauses.push_back(on); });
        recorder.handleLiveState(held({ModifierKey::leftCtrl})); // not recording: ignored
        EXPECT_EQ(recorder.pending(), HotkeyConfig{});

        recorder.start();
        recorder.handleLiveState(held({}, kKey));
        recorder.handleLiveState(held({}));
        // A refused save changes neither the stored chord nor the recording, and it adds nothing
        // to the list of pauses.
        recorder.save(); // a letter alone: nothing happens
        EXPECT_TRUE(recorder.isRecording());
        EXPECT_EQ(fixture.settings->hotkey().config, HotkeyConfig::defaultConfig());

        // This new press replaces the lone letter from before. Saving doesn't wait for the keys to
        // be let go; the chord as held so far is taken.
        recorder.handleLiveState(held({ModifierKey::rightCtrl}, kKey)); // saved while still held
        recorder.save();
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_EQ(fixture.settings->hotkey().config, (HotkeyConfig{{ModifierKey::rightCtrl}, kKey}));
        EXPECT_EQ(fixture.settings->hotkey().mode, HotkeyMode::toggle);

        recorder.start();
        recorder.handleLiveState(held({ModifierKey::leftShift}));
        // Cancelling ends the recording, empties the pending chord and leaves the stored one from
        // the save before.
        recorder.cancel(); // "Verwerfen"
        EXPECT_EQ(fixture.settings->hotkey().config, (HotkeyConfig{{ModifierKey::rightCtrl}, kKey}));
        EXPECT_EQ(recorder.pending(), HotkeyConfig{});

        recorder.start(); // left mid-recording below
    }
    // Three starts, each with its end: by a save, by cancel and by the recorder being destroyed.
    // The last false matters most, since otherwise the hotkey would stay paused after the page is
    // left in the middle of a recording.
    EXPECT_EQ(pauses, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST(HotkeyRecorder, FollowsTheLiveStateOnlyWhileRecording) {
    test::SettingsFixture fixture;
    HotkeyLiveState live;
    HotkeyRecorder recorder({*fixture.settings, u"hotkey-config.json"}, &live, {});
    // A whole press and release before start() leaves no trace. The recorder must not pick up keys
    // that were used while nobody was recording.
    live.setState(held({ModifierKey::leftShift}));
    live.setState(held({}));
    EXPECT_EQ(recorder.pending(), HotkeyConfig{});
    recorder.start();
    // The same live state now counts, with no call to handleLiveState by the test: the recorder
    // receives it through the object passed in.
    live.setState(held({ModifierKey::rightOption}));
    live.setState(held({}));
    EXPECT_EQ(recorder.pending(), (HotkeyConfig{{ModifierKey::rightOption}, std::nullopt}));
}

// The hotkey section's model: the mode is written at once, the chord only by
// the recorder's "Speichern"; what it shows follows the stored values, the
// held keys and the recorder, whoever changed them.
TEST(HotkeySectionModel, WritesTheModeAndFollowsChordKeysAndRecorder) {
    test::SettingsFixture f;
    HotkeyLiveState live;
    std::vector<bool> pauses;
    // The inputs bind the model to the settings, the live keys and the pause callback. The
    // recorder inside the model uses these too, as the later steps show.
    HotkeySectionModel model(hotkeySectionInputs(*f.settings, &live, [&](bool on) { pauses.push_back(on); }));
    QSignalSpy changed(&model, &HotkeySectionModel::changed);

    model.setMode(static_cast<int>(HotkeyMode::toggle));
    EXPECT_EQ(f.settings->hotkey().mode, HotkeyMode::toggle);
    EXPECT_EQ(model.hint(), "Einmal drücken startet, erneut drücken stoppt.");
    // One change of the mode gives one signal. The exact counts up to 3 make sure that a single
    // change isn't reported twice.
    EXPECT_EQ(changed.count(), 1);

    // Written straight to the settings, past the model. The mode stays the same and only the chord
    // becomes empty, so one more signal is expected.
    f.settings->setHotkey({HotkeyConfig{}, HotkeyMode::toggle});
    EXPECT_TRUE(HotkeySectionModel::isEmpty(model.chord()));
    EXPECT_EQ(changed.count(), 2);

    live.setState(held({ModifierKey::leftShift}));
    EXPECT_EQ(model.pressed(), held({ModifierKey::leftShift}));
    EXPECT_EQ(changed.count(), 3);
    live.setState(held({}));

    // Counting starts afresh here, because letting go of the key just above may have signalled as
    // well.
    changed.clear();
    model.recorder().start();
    // While recording, the hint explains how to enter a chord and no longer describes the stored
    // mode.
    EXPECT_TRUE(model.hint().startsWith("Halte die gewünschte Kombination"));
    live.setState(held({ModifierKey::rightCtrl}));
    live.setState(held({}));
    model.recorder().save();
    EXPECT_EQ(f.settings->hotkey().config, (HotkeyConfig{{ModifierKey::rightCtrl}, std::nullopt}));
    EXPECT_EQ(f.settings->hotkey().mode, HotkeyMode::toggle);
    EXPECT_FALSE(HotkeySectionModel::isEmpty(model.chord()));
    // Only a lower bound: the start, two key states and the save each change what is shown, and a
    // step may signal more than once.
    EXPECT_GE(changed.count(), 4);
    EXPECT_EQ(pauses, (std::vector<bool>{true, false}));
}

// The caps the section draws: the stored chord lit by the held keys, and
// while recording the stored chord dark beside the new one lit.
TEST(HotkeySectionModel, CapsLightTheHeldKeysButNeverThePreviousChord) {
    test::SettingsFixture f;
    f.settings->setHotkey({HotkeyConfig{{ModifierKey::rightOption}, std::nullopt}, HotkeyMode::hold});
    HotkeyLiveState live;
    HotkeySectionModel model(hotkeySectionInputs(*f.settings, &live, {}));
    // The fields are the key's name, its side and whether it is lit. The same cap is kept dark and
    // lit to compare against.
    const HotkeyCapItem alt{QStringLiteral("Alt"), QStringLiteral("R"), false};
    const HotkeyCapItem litAlt{QStringLiteral("Alt"), QStringLiteral("R"), true};
    const HotkeyCapItem litCtrl{QStringLiteral("Strg"), QStringLiteral("L"), true};

    live.setState(held({ModifierKey::rightOption}));
    EXPECT_EQ(model.chordCaps(), std::vector{litAlt});
    live.setState(held({}));
    EXPECT_EQ(model.chordCaps(), std::vector{alt});
    // Without a recording there is no new chord to draw, so this list stays empty even though a
    // chord is stored.
    EXPECT_TRUE(model.newCaps().empty());

    model.recorder().start();
    // The key held now differs from the stored chord. It must light up only in the new caps, while
    // the old chord stays dark beside it.
    live.setState(held({ModifierKey::leftCtrl}));
    EXPECT_EQ(model.previousCaps(), std::vector{alt});
    EXPECT_EQ(model.newCaps(), std::vector{litCtrl});
}

TEST(SettingsScrollTarget, NotifiesOnRealChangesOnly) {
    SettingsScrollTarget target;
    QSignalSpy spy(&target, &SettingsScrollTarget::targetChanged);
    target.request(QStringLiteral("hotkey"));
    target.request(QStringLiteral("hotkey"));
    target.clear();
    target.clear();
    // Of four calls only two count: the first request and the first clear. Asking twice for the
    // same section signals once, so a target has to be cleared before the same request can notify
    // again.
    EXPECT_EQ(spy.count(), 2);
}

TEST(SettingsTexts, EngineSummaryHintsAndUpdateTexts) {
    STTBackendConfig config;
    EXPECT_EQ(STTEngineSummary::description(config),
              QStringLiteral("Parakeet TDT v3 (libparakeet, in-process)"));
    config.localEngine = LocalSTTEngine::whisperLargeV3;
    EXPECT_EQ(STTEngineSummary::description(config),
              QStringLiteral("Whisper Large v3 (whisper.cpp, in-process)"));
    // In remote mode the local engine no longer matters, although it is still set to
    // whisperLargeV3 from the step before.
    config.mode = STTEngineMode::remote;
    // A model name made of blanks counts as not set, and blanks around a real name are cut off:
    // "\twhisper-1 " is shown as whisper-1.
    config.model = QStringLiteral(" \t ");
    EXPECT_EQ(STTEngineSummary::description(config), QStringLiteral("Externe API (Modell nicht gesetzt)"));
    config.model = QStringLiteral("\twhisper-1 ");
    EXPECT_EQ(STTEngineSummary::description(config), QStringLiteral("Externe API (whisper-1)"));

    // The first argument says whether a chord is being recorded. If so, the hint lists the
    // modifiers; otherwise the text depends on the mode.
    EXPECT_TRUE(SettingsTexts::hotkeyModeHint(true, HotkeyMode::hold)
                    .contains(QStringLiteral("(Strg, Alt, Umschalt, Super, fn)")));
    EXPECT_EQ(SettingsTexts::hotkeyModeHint(false, HotkeyMode::toggle),
              QStringLiteral("Einmal drücken startet, erneut drücken stoppt."));
    EXPECT_EQ(SettingsTexts::hotkeyModeHint(false, HotkeyMode::hold),
              QStringLiteral("Taste halten, sprechen, loslassen."));
    EXPECT_EQ(SettingsTexts::lastUpdateCheck(std::nullopt), QStringLiteral("Noch nicht geprüft"));
    // Only the start is compared, because the rest depends on the current time.
    EXPECT_TRUE(SettingsTexts::lastUpdateCheck(QDateTime::currentDateTime())
                    .startsWith(QStringLiteral("Zuletzt geprüft: ")));
    EXPECT_EQ(SettingsTexts::updateReady(QStringLiteral("1.4")), QStringLiteral("Version 1.4 ist bereit."));
    // section() cuts at the first ". " and keeps the first sentence only. The home folder at the
    // start of the path is shortened to ~ and a slash is added at the end.
    EXPECT_EQ(SettingsTexts::logFileNote(QStringLiteral("/home/anna/.local/share/Wortfunk/logs"),
                                         QStringLiteral("/home/anna"))
                  .section(QStringLiteral(". "), 0, 0),
              QStringLiteral("Schreibt JSON-Lines-Logs (Schema v2) nach ~/.local/share/Wortfunk/logs/"));
    // A folder outside home, and a home that is only a prefix of a name, stay as they are.
    EXPECT_TRUE(SettingsTexts::logFileNote(QStringLiteral("/home/annabel/logs"), QStringLiteral("/home/anna"))
                    .contains(QStringLiteral("nach /home/annabel/logs/.")));
}

TEST(EgressSectionTexts, StatusCardByServerStateAndSelfTest) {
    using R = EgressHealthProbe::Reachability;
    // The running server states below share port 8765 and differ only in access mode and in
    // whether a token is needed.
    const auto running = [](EgressAccessMode mode, bool auth) {
        return EgressAPIServerState::running(8765, mode, auth);
    };
    struct Case {
        EgressAPIServerState state;
        QStringList addresses;
        R reachability;
        int clients;
        const char* headline;
        PaletteColor color;
        QStringList lines;
    };
    // On loopback the self-test decides the colour: yellow while unknown, green when reachable,
    // orange after a timeout. The rows for the local network and the tailnet stay orange although
    // the server is reachable. After a timeout the line about the health check takes the place of
    // the client count, so the 3 clients don't appear. With no address known the placeholder
    // <LAN-IP> is shown, otherwise the first of the list.
    const std::vector<Case> cases{
        {running(EgressAccessMode::loopback, true),
         {},
         R::unknown,
         0,
         "Sicher — nur auf diesem Rechner erreichbar",
         Palette::yellow,
         {"Adresse: http://127.0.0.1:8765", "Transport: lokal (kein Netzwerk)",
          "Zugriffsschutz: Bearer-Token", "Aktive Clients: 0 Clients"}},
        {running(EgressAccessMode::loopback, false),
         {},
         R::reachable,
         1,
         "Sicher — nur auf diesem Rechner erreichbar",
         Palette::green,
         {"Adresse: http://127.0.0.1:8765", "Transport: lokal (kein Netzwerk)", "Zugriffsschutz: keiner",
          "Aktive Clients: 1 Client"}},
        {running(EgressAccessMode::loopback, true),
         {},
         R::timeout,
         3,
         "Sicher — nur auf diesem Rechner erreichbar",
         ControlColors::orange,
         {"Adresse: http://127.0.0.1:8765", "Transport: lokal (kein Netzwerk)",
          "Zugriffsschutz: Bearer-Token",
          "Lokaler Health-Check schlägt fehl — Sandbox oder Firewall prüfen."}},
        {running(EgressAccessMode::tailnet, true),
         {},
         R::reachable,
         0,
         "Tailscale-Modus noch nicht verfügbar",
         ControlColors::orange,
         {"Tailscale-Integration folgt in einem nächsten Update.",
          "Der Server bleibt auf Loopback gebunden."}},
        {running(EgressAccessMode::lanPlaintext, true),
         {},
         R::reachable,
         2,
         "Unsicher im lokalen Netzwerk erreichbar",
         ControlColors::orange,
         {"Adresse: http://<LAN-IP>:8765", "Transport: unverschlüsseltes HTTP",
          "Zugriffsschutz: Bearer-Token", "Aktive Clients: 2 Clients"}},
        {running(EgressAccessMode::lanPlaintext, false),
         {"192.168.1.5", "10.0.0.2"},
         R::reachable,
         0,
         "Unsicher im lokalen Netzwerk erreichbar",
         ControlColors::orange,
         {"Adresse: http://192.168.1.5:8765", "Transport: unverschlüsseltes HTTP", "Zugriffsschutz: keiner",
          "Aktive Clients: 0 Clients"}},
        {EgressAPIServerState::failed(QStringLiteral("Adresse belegt")),
         {},
         R::unknown,
         0,
         "Bind fehlgeschlagen",
         Palette::red,
         {"Adresse belegt"}},
        {EgressAPIServerState::stopped(),
         {},
         R::unknown,
         0,
         "Externe API ist aus.",
         ControlColors::secondary,
         {}},
        {EgressAPIServerState::starting(), {}, R::unknown, 0, "Server startet …", Palette::yellow, {}},
    };
    for (const Case& c : cases) {
        // The card is made in two steps: exposure() joins server state and addresses, then
        // statusCard() adds the self-test result and the number of clients.
        const auto card = EgressSectionTexts::statusCard(EgressSectionTexts::exposure(c.state, c.addresses),
                                                         c.reachability, c.clients);
        EXPECT_EQ(card.headline, QString::fromUtf8(c.headline));
        EXPECT_EQ(card.color, c.color) << c.headline;
        EXPECT_EQ(card.detailLines, c.lines) << c.headline;
    }
    // With neither a time nor a status no check has finished yet, which is shown as still running.
    EXPECT_EQ(EgressSectionTexts::selfTestDescription(std::nullopt, std::nullopt),
              QStringLiteral("Self-Test läuft …"));
    const QDateTime at = QDateTime::currentDateTime();
    EXPECT_TRUE(EgressSectionTexts::selfTestDescription(at, 200).endsWith(QStringLiteral(" — HTTP 200")));
    // Status 0 means that no HTTP answer came at all. Other numbers are printed as they are, so
    // 503 still counts as an answer; only the end is compared because the text begins with the
    // time.
    EXPECT_TRUE(
        EgressSectionTexts::selfTestDescription(at, 0).endsWith(QStringLiteral(" — Transport-Fehler")));
    EXPECT_TRUE(EgressSectionTexts::selfTestDescription(at, 503).endsWith(QStringLiteral(" — HTTP 503")));
}

TEST(EgressSectionTexts, ExampleFollowsPortAndAuthentication) {
    // The example keeps $TOKEN as a shell variable, so it can be shown without giving away the
    // token. Without authentication the whole header is left out.
    EXPECT_EQ(
        EgressSectionTexts::curlExample(9000, EgressAuthenticationMode::bearerToken),
        QStringLiteral("curl -N -H \"Authorization: Bearer $TOKEN\" http://127.0.0.1:9000/api/v1/events"));
    EXPECT_EQ(EgressSectionTexts::curlExample(1024, EgressAuthenticationMode::none),
              QStringLiteral("curl -N http://127.0.0.1:1024/api/v1/events"));
    // The same command with the real token put in, for use where it has to work as pasted.
    EXPECT_EQ(EgressSectionTexts::exampleWithToken(9000, EgressAuthenticationMode::bearerToken,
                                                   QStringLiteral("abc")),
              QStringLiteral("curl -N -H \"Authorization: Bearer abc\" http://127.0.0.1:9000/api/v1/events"));
    // The badge depends on both settings: no token on loopback gives none, while no token on the
    // local network is marked.
    EXPECT_EQ(EgressSectionTexts::authRow(EgressAuthenticationMode::none, EgressAccessMode::loopback).badge,
              QString());
    const auto lan =
        EgressSectionTexts::authRow(EgressAuthenticationMode::none, EgressAccessMode::lanPlaintext);
    EXPECT_EQ(lan.badge, QStringLiteral("Unsicher"));
    // It says what the server does: beyond this machine the token stays required.
    EXPECT_TRUE(lan.subtitle.contains(QStringLiteral("brauchen für Diktate und Verlauf weiter das Token")));
    EXPECT_EQ(PortConflictTexts::noFreePort(65530),
              QStringLiteral("Kein freier Port in den nächsten 16 Ports ab 65530 gefunden."));
    EXPECT_EQ(PortConflictTexts::commandLine(8765), QStringLiteral("lsof -iTCP:8765 -sTCP:LISTEN -n -P"));
}

TEST(AutostartEntry, OnOffAndWhatCountsAsEnabled) {
    test::TempDir dir;
    // Two folder levels that don't exist yet in the new temp folder, so apply(true) has to create
    // them before it can write the entry.
    const QString folder = dir.file(QStringLiteral("config/autostart"));
    const AutostartEntry entry(folder, QStringLiteral("/opt/Wort funk/bin/wortfunk"));
    EXPECT_FALSE(entry.isEnabled());
    ASSERT_TRUE(entry.apply(true));
    EXPECT_TRUE(entry.isEnabled());
    const QByteArray text = test::TempDir::read(entry.filePath());
    // The path contains a blank, so it must stand in quotes; unquoted, the part after the blank
    // would be read as an argument.
    EXPECT_TRUE(text.contains("Exec=\"/opt/Wort funk/bin/wortfunk\"\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Type=Application\n"));
    ASSERT_TRUE(entry.apply(false));
    EXPECT_FALSE(QFile::exists(entry.filePath()));
    ASSERT_TRUE(entry.apply(false)); // already gone: fine

    struct Case {
        const char* body;
        bool enabled;
    };
    // A file that exists isn't enough: either Hidden=true or X-GNOME-Autostart-enabled=false turns
    // it off, and an entry with neither line counts as on.
    for (const Case& c :
         {Case{"[Desktop Entry]\nExec=x\n", true}, Case{"[Desktop Entry]\nHidden=true\n", false},
          Case{"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false}}) {
        // Writes to the very path the entry looks at. The same entry object has to give a new
        // answer for each body, so isEnabled() must read the file every time.
        dir.write(QStringLiteral("config/autostart/wortfunk.desktop"), c.body);
        EXPECT_EQ(entry.isEnabled(), c.enabled) << c.body;
    }
    // Picks the Exec line out of the entry's text, or gives an empty array if there is none. For
    // /a/b%c"d the percent sign is doubled, the quote gets a backslash and that backslash is
    // doubled, which gives "/a/b%%c\\"d".
    const auto execLine = [](const QString& executable) {
        for (const QByteArray& line : AutostartEntry::entryText(executable).split('\n')) {
            if (line.startsWith("Exec=")) {
                return line;
            }
        }
        return QByteArray();
    };
    // Reserved characters are escaped inside quotes, the backslash once more for the file format.
    EXPECT_EQ(execLine(QStringLiteral("/a/b%c\"d")), QByteArray("Exec=\"/a/b%%c\\\\\"d\""));
    // A path without blanks or reserved characters is written bare, with no quotes.
    EXPECT_EQ(execLine(QStringLiteral("/usr/bin/wortfunk")), QByteArray("Exec=/usr/bin/wortfunk"));
}

// ---- the view models of the general sections ----

class RecordingReveal final : public FileManagerRevealing {
public:
    // Keeps the paths in the order they were asked for and opens nothing, so a test can see both
    // that a reveal happened and that none did.
    void reveal(const QString& path) override { revealed << path; }
    QStringList revealed;
};

// Each row sets exactly one of access and auth. The two "after" fields hold what must be stored at
// the end, including the setting that wasn't touched.
struct ModeChoiceCase {
    const char* name;
    EgressAccessMode storedAccess;
    EgressAuthenticationMode storedAuth;
    std::optional<EgressAccessMode> access; // the row clicked (else `auth`)
    std::optional<EgressAuthenticationMode> auth;
    bool asks;
    EgressAccessMode accessAfter; // once answered "yes" where it asks
    EgressAuthenticationMode authAfter;
};

TEST(EgressAPISectionModel, UnsafeNetworkChoicesAskFirstAndOnlyTheAnswerWrites) {
    using Access = EgressAccessMode;
    using Auth = EgressAuthenticationMode;
    // A question comes only where the choice opens the API further to the network: switching to
    // lanPlaintext, or dropping the token while already there. Dropping the token on loopback and
    // going back to loopback are written at once. The tailnet row neither asks nor writes.
    const std::vector<ModeChoiceCase> cases{
        {"local network asks",
         Access::loopback,
         Auth::bearerToken,
         Access::lanPlaintext,
         {},
         true,
         Access::lanPlaintext,
         Auth::bearerToken},
        {"back to this machine at once",
         Access::lanPlaintext,
         Auth::none,
         Access::loopback,
         {},
         false,
         Access::loopback,
         Auth::none},
        {"the tailnet is never chosen",
         Access::loopback,
         Auth::bearerToken,
         Access::tailnet,
         {},
         false,
         Access::loopback,
         Auth::bearerToken},
        {"no token on this machine at once",
         Access::loopback,
         Auth::bearerToken,
         {},
         Auth::none,
         false,
         Access::loopback,
         Auth::none},
        {"no token on the local network asks",
         Access::lanPlaintext,
         Auth::bearerToken,
         {},
         Auth::none,
         true,
         Access::lanPlaintext,
         Auth::none},
        {"the token again at once",
         Access::lanPlaintext,
         Auth::none,
         {},
         Auth::bearerToken,
         false,
         Access::lanPlaintext,
         Auth::bearerToken},
    };
    for (const ModeChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::SettingsFixture f;
        // Changes two fields in a copy of the stored settings and writes the copy back, so the
        // other API settings keep their values.
        EgressAPISettings api = f.settings->egressApi();
        api.accessMode = c.storedAccess;
        api.authMode = c.storedAuth;
        f.settings->setEgressApi(api);
        // Choosing a mode needs only the settings, so the other inputs can stay null here.
        EgressAPISectionModel model(egressAPISectionInputs(*f.settings, nullptr, nullptr, nullptr));
        // auth is read only when access is empty, which is why a row must have one of the two.
        auto question = c.access ? model.selectAccessMode(*c.access) : model.selectAuthMode(*c.auth);
        // A wrong answer ends the whole test here, because going on would check a state that the
        // row doesn't describe. The trace above names the row.
        ASSERT_EQ(question.has_value(), c.asks);
        if (question) {
            // Asking writes nothing; the answer does.
            EXPECT_EQ(f.settings->egressApi().accessMode, c.storedAccess);
            EXPECT_EQ(f.settings->egressApi().authMode, c.storedAuth);
            EXPECT_FALSE(question->title.isEmpty());
            // The write sits in this callback. A page that drops the question without calling it
            // leaves the settings as they were.
            question->onConfirm();
        }
        EXPECT_EQ(f.settings->egressApi().accessMode, c.accessAfter);
        EXPECT_EQ(f.settings->egressApi().authMode, c.authAfter);
    }
}

TEST(EgressAPISectionModel, ANewTokenRestartsARunningApiAndStaysShown) {
    test::SettingsFixture f;
    auto tokens = std::make_shared<EgressTokenStore>(std::make_shared<test::MemoryKeychain>());
    EgressAPISectionModel model(egressAPISectionInputs(*f.settings, tokens, nullptr, nullptr));
    model.setEnabled(true);
    model.toggleToken(); // none stored yet: a new one is made (on a worker) and shown
    EXPECT_TRUE(model.tokenBusy());
    // The token is made away from this call, so it appears only after the event loop has run.
    // Until then the model reports itself as busy.
    ASSERT_TRUE(test::spinUntil([&] { return model.displayedToken().has_value(); }));
    EXPECT_FALSE(model.tokenBusy());
    const QString first = *model.displayedToken();
    std::optional<QString> copied;
    model.tokenForCopying([&](const QString& token) { copied = token; });
    EXPECT_EQ(copied, first);                                      // the shown one, at once
    // Making the first token already restarts the API. Unless that is over before the observer
    // below is set up, its switches would be counted together with those of the second restart.
    ASSERT_TRUE(test::spinUntil([&] { return model.enabled(); })); // that restart is over

    std::vector<bool> switched;
    // A restart is visible in the stored setting as off and then on again, so watching this one
    // value is enough to see it.
    SettingObserver observer(Setting<bool>(*f.settings, u"egressApi.enabled"),
                             [&](bool on) { switched.push_back(on); });
    model.regenerateToken();
    ASSERT_TRUE(test::spinUntil([&] { return !model.tokenBusy(); }));
    ASSERT_TRUE(model.displayedToken().has_value());
    EXPECT_NE(*model.displayedToken(), first);
    // Waited for separately, since the new token can be ready before the restart has finished.
    ASSERT_TRUE(test::spinUntil([&] { return switched.size() == 2; }));
    EXPECT_EQ(switched, (std::vector<bool>{false, true}));
    // The restart switched the API off for a moment, yet the token must stay visible. Only
    // switching it off through setEnabled(false), as below, hides it.
    EXPECT_TRUE(model.displayedToken().has_value());

    // Switching the API off hides a shown token.
    model.setEnabled(false);
    EXPECT_FALSE(model.displayedToken().has_value());
    EXPECT_TRUE(model.lastError().isEmpty());
}

TEST(GeneralSectionModels, ActionsWriteOneValueAndStoredChangesAreFollowed) {
    test::SettingsFixture f;
    AppSettings& settings = *f.settings;
    AppearanceSectionModel appearance(appearanceSectionInputs(settings));
    DebugLogSectionModel logs(debugLogSectionInputs(settings, {}, {}, nullptr));
    PrivacySectionModel privacy(privacySectionInputs(settings));
    QSignalSpy appearanceChanged(&appearance, &AppearanceSectionModel::changed);
    QSignalSpy logsChanged(&logs, &DebugLogSectionModel::changed);

    appearance.setWaveformStyle(static_cast<int>(WaveformStyle::classic));
    // The whole struct is compared, so it also shows that setting the waveform style left the
    // other two values alone.
    EXPECT_EQ(settings.ui(), (UISettings{false, WaveformPosition::bottom, WaveformStyle::classic}));
    EXPECT_EQ(appearanceChanged.count(), 1);
    logs.setFileLogging(false);
    EXPECT_FALSE(logs.retentionEditable());
    // With file logging off the number of days can't be edited on the page, but the model still
    // stores a value it is given.
    logs.setRetentionDays(30);
    EXPECT_EQ(settings.logging(), (LoggingSettings{false, 30}));
    privacy.setStrictInjection(true);
    EXPECT_TRUE(settings.audioInject().strictInjectionMode);

    // Changed elsewhere: the models follow; an assignment that changes
    // nothing of theirs is not reported.
    settings.setUi({true, WaveformPosition::top, WaveformStyle::classic});
    // hideTaskbar() shows the stored value called hideDockIcon, the first field in the struct just
    // written.
    EXPECT_TRUE(appearance.hideTaskbar());
    EXPECT_EQ(appearance.waveformPosition(), static_cast<int>(WaveformPosition::top));
    // One signal came from setting the style and two from the assignment above, for the taskbar
    // and the position. The style in it was already classic and adds none: 1 + 2 = 3.
    EXPECT_EQ(appearanceChanged.count(), 3);
    logsChanged.clear();
    // Writes the stored values back unchanged, which must not make the page redraw.
    settings.setLogging(settings.logging());
    EXPECT_EQ(logsChanged.count(), 0);
}

TEST(GeneralSectionModels, AModelGoneBeforeTheSettingsNoLongerObservesThem) {
    test::SettingsFixture f;
    {
        // Both models end with this block while the settings live on. An observer left behind
        // would be called by the writes below and reach into a destroyed model.
        AppearanceSectionModel appearance(appearanceSectionInputs(*f.settings));
        PrivacySectionModel privacy(privacySectionInputs(*f.settings));
    }
    f.settings->setUi({true, WaveformPosition::top, WaveformStyle::threads});
    f.settings->setAudioInject({0.01, true, true, std::nullopt});
    // Confirms that the write went through with no model left; the main point is that the two
    // assignments above return normally.
    EXPECT_TRUE(f.settings->ui().hideDockIcon);
}

TEST(GeneralSectionModels, ExportReportsItsFailureAndRevealsItsArchive) {
    test::SettingsFixture f;
    {
        // Without an export function there is nothing to run: the action is off, and calling it
        // anyway doesn't start an export.
        DebugLogSectionModel none(debugLogSectionInputs(*f.settings, {}, {}, nullptr));
        EXPECT_FALSE(none.canExport());
        none.exportDiagnosticsBundle();
        EXPECT_FALSE(none.exporting());
    }
    // The export function reads this shared value when it runs, so the same model can first fail
    // and later succeed. The function holds its own share, so the value outlives the model.
    auto answer = std::make_shared<std::expected<QString, QString>>(
        std::unexpected(QStringLiteral("zip exit 2: kaputt")));
    auto reveal = std::make_shared<RecordingReveal>();
    auto model = std::make_unique<DebugLogSectionModel>(debugLogSectionInputs(
        *f.settings, {}, [answer] { return *answer; }, reveal));
    model->exportDiagnosticsBundle();
    // The state changes at once, before any result is there. While it lasts canExport() is false,
    // which keeps the button from starting a second export.
    EXPECT_TRUE(model->exporting());
    EXPECT_FALSE(model->canExport());
    // This wait also protects the shared answer: it is changed only after the first export has
    // finished reading it.
    ASSERT_TRUE(test::spinUntil([&] { return !model->exporting(); }));
    EXPECT_EQ(model->exportError(), QStringLiteral("Export fehlgeschlagen: zip exit 2: kaputt"));
    EXPECT_TRUE(reveal->revealed.isEmpty());

    // A success is shown in the file manager even when the model has gone.
    *answer = QStringLiteral("/home/anna/Downloads/Wortfunk-Diagnose.zip");
    model->exportDiagnosticsBundle();
    EXPECT_TRUE(model->exportError().isEmpty()) << "cleared when the next attempt starts";
    // The model goes while its export is still under way. The result must therefore not need the
    // model; the reveal object is shared and stays alive for it.
    model.reset();
    ASSERT_TRUE(test::spinUntil([&] { return !reveal->revealed.isEmpty(); }));
    // The complete list is compared, so the archive must be revealed exactly once and the failed
    // attempt must have added nothing.
    EXPECT_EQ(reveal->revealed, QStringList{QStringLiteral("/home/anna/Downloads/Wortfunk-Diagnose.zip")});
}

} // namespace
} // namespace wf

// A QCoreApplication is enough, since no widget is created. It is still needed for the event loop
// that spinUntil runs while results arrive from workers.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
