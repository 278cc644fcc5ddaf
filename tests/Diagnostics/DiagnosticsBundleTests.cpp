/*
 * Exports diagnostics archives into a temporary home directory and reads them back with the
 * system's zip tools. The fixture redirects the environment variables and supplies an environment
 * with its own log folder, scratch folder and fixed clock, so file names and the choice of logs
 * are predictable. Tests go through the synchronous export, the bundle builder itself or the
 * asynchronous start that the settings page uses. They compare the returned paths, the archive's
 * contents and the logged export event, and check that no scratch files stay behind.
 */
#include "Bootstrap/DiagnosticsExport.h"
#include "Diagnostics/DiagnosticsBundle.h"

#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/EventLog.h"
#include "support/SpinUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace wf {
namespace {

// Returns standard output only. The wait is checked with a non-fatal expectation, because ASSERT
// cannot be used in a function that returns a value; after 20 s the test is marked failed and goes
// on with whatever was read.
QByteArray runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(20000));
    return process.readAllStandardOutput();
}

// The archive's member names, in archive order.
QStringList archiveNames(const QString& zip) {
    QStringList names;
    for (const QByteArray& line :
         runTool(QStringLiteral("/usr/bin/zipinfo"), {QStringLiteral("-1"), zip}).split('\n')) {
        // The output ends in a line break, so split leaves an empty last piece that is not a name.
        if (!line.isEmpty()) {
            names << QString::fromUtf8(line);
        }
    }
    return names;
}

// With -p, unzip writes the member's bare bytes to standard output, so nothing is unpacked to
// disk.
QByteArray member(const QString& zip, const QString& name) {
    return runTool(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-p"), zip, name});
}

// Content that does not parse gives an empty object, which the callers notice by its size and
// missing keys.
QJsonObject memberJSON(const QString& zip, const QString& name) {
    return QJsonDocument::fromJson(member(zip, name)).object();
}

// The constructor changes variables of the whole process and the destructor puts them back.
// GoogleTest makes a new fixture for each test, so each one gets its own empty home, logs and
// scratch folders.
class DiagnosticsBundleTest : public ::testing::Test {
protected:
    DiagnosticsBundleTest() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DOWNLOAD_DIR", "TMPDIR"}) {
            saved_.emplace_back(name, qgetenv(name));
        }
        qputenv("HOME", home().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home() + QStringLiteral("/.config")).toUtf8());
        // Unset, so that a value from the caller's session cannot apply: the tests look for the
        // archive in Downloads below the temporary home.
        qunsetenv("XDG_DOWNLOAD_DIR");
        QDir().mkpath(logs());
        QDir().mkpath(scratch());
        environment_.logsDir = logs();
        environment_.temporaryRoot = scratch();
        // Bundle names carry this time to the minute: 22:30:15 on 13 December gives
        // "2026-12-13-2230". The day also decides which logs are recent enough.
        environment_.now = [] { return QDateTime(QDate(2026, 12, 13), QTime(22, 30, 15)); };
    }
    ~DiagnosticsBundleTest() override {
        for (const auto& [name, value] : saved_) {
            // qgetenv gives a null array for a variable that was not set and an empty one for a
            // variable set to nothing, so each returns to its earlier state.
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
        }
    }

    QString home() const { return dir_.filePath(QStringLiteral("home")); }
    QString logs() const { return dir_.filePath(QStringLiteral("logs")); }
    QString scratch() const { return dir_.filePath(QStringLiteral("tmp")); }
    // A failed ASSERT leaves only this function, not the calling test. The file is flushed and
    // closed when it goes out of scope, before the export reads it.
    void writeLog(const QString& name, const QByteArray& content) {
        QFile file(QDir(logs()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Members are destroyed after the destructor's body, so the variables point away from this
    // directory before it is removed.
    QTemporaryDir dir_;
    // The names are string literals, so the stored pointers stay valid.
    std::vector<std::pair<const char*, QByteArray>> saved_;
    DiagnosticsBundle::Environment environment_;
};

TEST_F(DiagnosticsBundleTest, BundlesTheLogsFirstBelowOneFolderIntoAPrivateArchive) {
    // Written out of date order on purpose of the check below: with the clock on the 13th, the
    // logs of the 13th and 12th are taken, newest first, and the one of the 11th is left out.
    writeLog(QStringLiteral("wortfunk-2026-12-12.jsonl"), "{\"day\":\"gestern\"}\n");
    writeLog(QStringLiteral("wortfunk-2026-12-13.jsonl"), "{\"day\":\"heute\"}\n");
    writeLog(QStringLiteral("wortfunk-2026-12-11.jsonl"), "{\"day\":\"vorgestern\"}\n");
    test::EventLog events;

    const auto result = DiagnosticsExport::run(DiagnosticsSettingsExtract{}, environment_);
    ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();

    const QString folder = QStringLiteral("wort-funk-diagnose-2026-12-13-2230");
    EXPECT_EQ(result->zipPath, home() + QStringLiteral("/Downloads/") + folder + QStringLiteral(".zip"));
    const QStringList payload{QStringLiteral("logs/wortfunk-2026-12-13.jsonl"),
                              QStringLiteral("logs/wortfunk-2026-12-12.jsonl"),
                              QStringLiteral("system.json"),
                              QStringLiteral("build.json"),
                              QStringLiteral("settings.redacted.json"),
                              QStringLiteral("README.md")};
    EXPECT_EQ(result->payloadFiles, payload);
    QStringList files;
    for (const QString& name : archiveNames(result->zipPath)) {
        // Every entry has to lie below the one folder, so unpacking does not scatter files.
        // Entries ending in a slash are directories and are not part of the payload.
        ASSERT_TRUE(name.startsWith(folder + QLatin1Char('/'))) << name.toStdString();
        if (!name.endsWith(QLatin1Char('/'))) {
            files << name.mid(folder.size() + 1);
        }
    }
    // Compared as sets, because the order of members in the archive is not checked; the order of
    // payloadFiles is, above.
    EXPECT_EQ(QSet<QString>(files.begin(), files.end()), QSet<QString>(payload.begin(), payload.end()));
    EXPECT_EQ(member(result->zipPath, folder + QStringLiteral("/logs/wortfunk-2026-12-13.jsonl")),
              QByteArray("{\"day\":\"heute\"}\n"));

    // Qt reports the owner's rights twice, as Owner and as User, when the file belongs to the
    // current user. Equality therefore means mode 0600, with nothing for group or others.
    EXPECT_EQ(QFileInfo(result->zipPath).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ReadUser | QFileDevice::WriteUser);
    // Hidden entries are listed too, so a leftover staging folder with a leading dot would also be
    // found.
    EXPECT_TRUE(QDir(scratch()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());

    const auto exported = events.withEvent(QStringLiteral("diagnostics.export"));
    ASSERT_EQ(exported.size(), 1u);
    // Two logs and four documents, logged as text rather than as a number.
    EXPECT_EQ(exported[0][QStringLiteral("meta")].toObject()[QStringLiteral("items")].toString(),
              QStringLiteral("6"));
    // The event holds the bare file name, without the path that would show the home directory.
    EXPECT_EQ(exported[0][QStringLiteral("meta")].toObject()[QStringLiteral("zip")].toString(),
              folder + QStringLiteral(".zip"));
}

TEST_F(DiagnosticsBundleTest, WithoutLogsTheReadmeListsTheThreeDocuments) {
    // Three days before the fixture's clock, so this log exists but is too old to be bundled.
    writeLog(QStringLiteral("wortfunk-2026-12-10.jsonl"), "{}\n");
    test::EventLog events;
    const auto result = DiagnosticsExport::run(DiagnosticsSettingsExtract{}, environment_);
    ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
    // The fourth file is the README, which does not list itself.
    EXPECT_EQ(result->payloadFiles.size(), 4);
    const QString readme = QString::fromUtf8(
        member(result->zipPath, QStringLiteral("wort-funk-diagnose-2026-12-13-2230/README.md")));
    // The fixture's clock is in local time, so the expected text is converted the same way and
    // holds in whatever time zone the test runs.
    const QString utc = environment_.now().toUTC().toString(Qt::ISODate);
    EXPECT_EQ(readme, QStringLiteral("# Wortfunk Diagnose-Bundle\n\nErzeugt am %1.\n\n## Inhalt\n\n"
                                     "- system.json\n- build.json\n- settings.redacted.json\n\n## Hinweis\n\n"
                                     "- **Kein Transkriptinhalt** in den JSONL-Logs.\n"
                                     "- **Kein API-Key** in den Settings-Auszügen (redacted-Whitelist).\n\n"
                                     "Bei Rückfragen das Bundle gemeinsam mit dem Bug-Report an den\n"
                                     "Entwickler weiterleiten.")
                          .arg(utc));
    EXPECT_TRUE(utc.endsWith(QLatin1Char('Z')));
    const auto exported = events.withEvent(QStringLiteral("diagnostics.export"));
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0][QStringLiteral("meta")].toObject()[QStringLiteral("items")].toString(),
              QStringLiteral("4"));
}

TEST_F(DiagnosticsBundleTest, TheDocumentsCarryTheirKeysAndOnlyWhitelistedSettings) {
    QTemporaryDir settingsDir;
    // The directory and the defaults are declared before the settings, so both are still there
    // when the settings are destroyed.
    JSONFileUserDefaults defaults(settingsDir.filePath(QStringLiteral("defaults.json")));
    auto settings = AppSettings::loadOrSeed(
        defaults,
        std::make_unique<HotkeyConfigStore>(settingsDir.filePath(QStringLiteral("hotkey.json")), defaults),
        std::make_unique<STTBackendStore>(settingsDir.filePath(QStringLiteral("stt.json"))),
        std::make_unique<SmoothingRemoteStore>(settingsDir.filePath(QStringLiteral("remote.json"))));
    // Each group of settings is copied, changed and set again as a whole.
    auto hotkey = settings->hotkey();
    hotkey.config.modifiers = {ModifierKey::rightOption, ModifierKey::leftCmd};
    hotkey.config.keycode = std::nullopt;
    hotkey.mode = HotkeyMode::toggle;
    settings->setHotkey(hotkey);
    auto stt = settings->stt();
    stt.backend.mode = STTEngineMode::remote;
    // Both endpoints share a recognisable host name, which the search through the whole archive at
    // the end must not find.
    stt.backend.endpoint = QUrl(QStringLiteral("https://stt.geheim.example/v1"));
    stt.backend.model.clear();
    settings->setStt(stt);
    auto layer3 = settings->layer3();
    layer3.smoothingBackendChoice = SmoothingBackendChoice::remote;
    layer3.smoothingRemote.endpoint = QUrl(QStringLiteral("https://chat.geheim.example/v1"));
    layer3.smoothingRemote.model = QStringLiteral("mistral-small");
    settings->setLayer3(layer3);

    const auto result = DiagnosticsExport::run(DiagnosticsExport::extract(*settings), environment_);
    ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
    const QString folder = QStringLiteral("wort-funk-diagnose-2026-12-13-2230/");

    const QJsonObject system = memberJSON(result->zipPath, folder + QStringLiteral("system.json"));
    // The exact key counts guard the whitelist: a key added to one of these documents fails here
    // until the test is adapted.
    EXPECT_EQ(system.size(), 10);
    EXPECT_EQ(system[QStringLiteral("sttMode")].toString(), QStringLiteral("remote"));
    EXPECT_EQ(system[QStringLiteral("sttModel")].toString(), QStringLiteral("<unset>"));
    EXPECT_EQ(system[QStringLiteral("smoothingChoice")].toString(), QStringLiteral("remote"));
    EXPECT_TRUE(system[QStringLiteral("preferredLanguages")].isArray());
    // The amount of memory is a string with a decimal point, not a JSON number.
    EXPECT_TRUE(system[QStringLiteral("physicalRamGB")].toString().contains(QLatin1Char('.')));

    const QJsonObject build = memberJSON(result->zipPath, folder + QStringLiteral("build.json"));
    EXPECT_EQ(build.size(), 5);
    EXPECT_EQ(build[QStringLiteral("schemaVersion")].toInt(), 2);
    // A UUID without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(build[QStringLiteral("processSessionId")].toString().size(), 36);

    const QJsonObject redacted =
        memberJSON(result->zipPath, folder + QStringLiteral("settings.redacted.json"));
    EXPECT_EQ(redacted.size(), 18);
    EXPECT_EQ(redacted[QStringLiteral("hotkeyMode")].toString(), QStringLiteral("toggle"));
    // The modifiers were set with rightOption first, but the document lists them in an order that
    // does not follow the assignment.
    EXPECT_EQ(redacted[QStringLiteral("hotkeyModifiers")].toArray(),
              (QJsonArray{QStringLiteral("leftCmd"), QStringLiteral("rightOption")}));
    EXPECT_EQ(redacted[QStringLiteral("hotkeyKeycode")].toString(), QStringLiteral("<none>"));
    EXPECT_EQ(redacted[QStringLiteral("sttModel")].toString(), QStringLiteral("<unset>"));
    // Of an endpoint, only the fact that there is one is written.
    EXPECT_TRUE(redacted[QStringLiteral("sttHasEndpoint")].toBool());
    EXPECT_TRUE(redacted[QStringLiteral("smoothingRemoteHasEndpoint")].toBool());
    EXPECT_EQ(redacted[QStringLiteral("smoothingRemoteModel")].toString(), QStringLiteral("mistral-small"));
    EXPECT_EQ(redacted[QStringLiteral("smoothingBackendChoice")].toString(), QStringLiteral("remote"));
    EXPECT_EQ(redacted[QStringLiteral("waveformPosition")].toString(), QStringLiteral("bottom"));

    // Without a member name, unzip -p writes all members one after the other, so the search also
    // covers the README and the other documents.
    const QByteArray everything =
        runTool(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-p"), result->zipPath});
    EXPECT_FALSE(everything.contains("geheim.example"));

    DiagnosticsSettingsExtract withKey;
    withKey.hotkeyKeycode = 49;
    EXPECT_EQ(DiagnosticsBundle::settingsDocument(withKey)[QStringLiteral("hotkeyKeycode")].toInt(-1), 49);
    EXPECT_EQ(DiagnosticsBundle::settingsDocument(withKey)[QStringLiteral("sttModel")].toString(),
              QStringLiteral("<unset>"));
}

TEST_F(DiagnosticsBundleTest, FailuresNameTheirCause) {
    const QString standIn = dir_.filePath(QStringLiteral("zip-stand-in"));
    QFile script(standIn);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf 'zip I/O error: Datenträger voll' >&2\nexit 12\n");
    // Closed before it is used: Linux refuses to execute a file that is still open for writing,
    // and the text has to be flushed.
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // One way to make the export fail. A case without a description is checked by its error kind
    // instead of its text.
    struct Case {
        const char* name;
        std::function<void(DiagnosticsBundle::Environment&)> change;
        QString description;
    };
    // The first case shows how the message is built: "zip exit ", the status 12, then what the
    // tool wrote to standard error.
    const Case cases[] = {
        {"zip exits 12", [&](auto& env) { env.zipProgram = standIn; },
         QStringLiteral("zip exit 12: zip I/O error: Datenträger voll")},
        {"no downloads folder", [](auto& env) { env.downloadsDir = QString(); },
         QStringLiteral("Downloads-Verzeichnis nicht erreichbar.")},
        {"no zip tool", [&](auto& env) { env.zipProgram = dir_.filePath(QStringLiteral("missing-zip")); },
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy, so one case's change does not carry over into the next.
        auto environment = environment_;
        c.change(environment);
        const auto result = DiagnosticsBundle::create(DiagnosticsSettingsExtract{}, environment);
        ASSERT_FALSE(result.has_value());
        if (!c.description.isEmpty()) {
            EXPECT_EQ(result.error().description(), c.description);
        } else {
            EXPECT_EQ(result.error().kind, DiagnosticsBundle::Error::Kind::zipLaunch);
        }
        // A failed export leaves neither an archive in Downloads nor anything in the scratch
        // folder.
        EXPECT_FALSE(
            QFile::exists(home() + QStringLiteral("/Downloads/wort-funk-diagnose-2026-12-13-2230.zip")));
        EXPECT_TRUE(
            QDir(scratch()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    }
}

TEST_F(DiagnosticsBundleTest, TheSettingsPageExportAnswersOnTheGuiThreadWhileItsPageLives) {
    // QCoreApplication keeps references to argc and argv, so they have to live as long as it does.
    // The application is created only if there is none yet and is not deleted here, which is why
    // these are static.
    static int argc = 1;
    static char name[] = "diagnostics_bundle_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        new QCoreApplication(argc, argv);
    }
    QTemporaryDir settingsDir;
    JSONFileUserDefaults defaults(settingsDir.filePath(QStringLiteral("defaults.json")));
    auto settings = AppSettings::loadOrSeed(
        defaults,
        std::make_unique<HotkeyConfigStore>(settingsDir.filePath(QStringLiteral("hotkey.json")), defaults),
        std::make_unique<STTBackendStore>(settingsDir.filePath(QStringLiteral("stt.json"))),
        std::make_unique<SmoothingRemoteStore>(settingsDir.filePath(QStringLiteral("remote.json"))));

    std::optional<DiagnosticsExport::Outcome> answer;
    bool onGuiThread = false;
    // Stands for the settings page whose lifetime decides whether the answer is delivered. It is
    // declared after the variables the callback writes to, so it is destroyed before them.
    QObject page;
    DiagnosticsExport::start(*settings, environment_, &page, [&](const DiagnosticsExport::Outcome& outcome) {
        answer = outcome;
        onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    ASSERT_TRUE(test::spinUntil([&answer] { return answer.has_value(); }));
    // The outer optional says that the callback ran, the inner result that the export succeeded.
    ASSERT_TRUE(answer->has_value());
    EXPECT_TRUE(onGuiThread);
    EXPECT_TRUE(QFile::exists((*answer)->zipPath));

    bool called = false;
    test::EventLog events;
    // On the heap, so that it can be destroyed between the start of the export and its answer.
    auto* gone = new QObject;
    DiagnosticsExport::start(*settings, environment_, gone,
                             [&called](const DiagnosticsExport::Outcome&) { called = true; });
    // No events have been processed since the start, so the answer cannot have been delivered yet,
    // however fast the worker was.
    delete gone;
    // The export is logged on the worker just before its answer is posted.
    ASSERT_TRUE(test::spinUntil(
        [&events] { return !events.withEvent(QStringLiteral("diagnostics.export")).empty(); }));
    // The log entry comes before the answer is posted, so seeing it is not enough. Five turns of
    // 20 ms give a wrongly delivered answer about 100 ms to show up; without them the check below
    // could pass too early.
    for (int turn = 0; turn < 5; ++turn) {
        QThread::msleep(20);
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(called);
}

} // namespace
} // namespace wf
