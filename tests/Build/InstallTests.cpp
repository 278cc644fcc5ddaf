// The installed program: this build tree installed into a temporary prefix
// (with a blank in its path), then started from there on a virtual desktop
// with a fresh home. It must run from the installation alone: its libraries,
// data and helper from the prefix, nothing from the build tree or the
// dependency prefix, and the desktop must accept its menu entry and metainfo.
#include "Bootstrap/AppProcessSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <system_error>

namespace {

using wf::test::eventually;
using wf::test::runTool;

struct ToolResult {
    int exitCode = -1;
    QString output;
};

ToolResult run(const QString& program, const QStringList& arguments, const QStringList& environment = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!environment.isEmpty()) {
        process.setEnvironment(QProcess::systemEnvironment() + environment);
    }
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("%1 did not finish").arg(program)};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// The libraries of the dependency prefix that an installed program must load
// from its own installation.
const QStringList pinnedLibraries{"libggml.so",    "libggml-base.so",        "libllama.so",
                                  "libwhisper.so", "libparakeet.so",         "libllama-common.so",
                                  "libmtmd.so",    "libllama-server-impl.so"};

bool isPinned(const QString& fileName) {
    for (const QString& library : pinnedLibraries) {
        if (fileName == library || fileName.startsWith(library + QLatin1Char('.'))) {
            return true;
        }
    }
    return fileName.startsWith(QStringLiteral("libggml-cpu-"));
}

class InstalledWortfunk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(root_->isValid());
        prefix_ = root_->filePath(QStringLiteral("Wortfunk Test/prefix"));
        const ToolResult install =
            run(QString::fromLocal8Bit(qgetenv("WF_CMAKE")),
                {"--install", QString::fromLocal8Bit(qgetenv("WF_BUILD_DIR")), "--prefix", prefix_});
        installLog_ = install.output;
        installed_ = install.exitCode == 0;
    }
    static void TearDownTestSuite() { root_.reset(); }

    void SetUp() override { ASSERT_TRUE(installed_) << qPrintable(installLog_); }

    static QString at(const QString& relative) { return prefix_ + QLatin1Char('/') + relative; }

    // What the dynamic loader would load for `program`, as "name => path" lines.
    static QString loaderTrace(const QString& program) {
        return run(program, {}, {QStringLiteral("LD_TRACE_LOADED_OBJECTS=1")}).output;
    }

    // A key of the installed desktop entry, as written (the format is not an
    // INI file Qt could read: ';' separates list items there).
    static QString desktopEntry(const QString& key) {
        QFile file(at("share/applications/wortfunk.desktop"));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(key + QLatin1Char('='))) {
                return line.mid(key.size() + 1);
            }
        }
        return {};
    }

    static inline std::unique_ptr<QTemporaryDir> root_;
    static inline QString prefix_;
    static inline QString installLog_;
    static inline bool installed_ = false;
};

TEST_F(InstalledWortfunk, LaysOutProgramHelperLibrariesAndData) {
    for (const char* file :
         {"bin/wortfunk", "libexec/wortfunk/llama-server", "share/wortfunk/bundeslaender_de.json",
          "share/wortfunk/cities_de.json", "share/wortfunk/vorwahlen_de.json", "share/wortfunk/plz_de.json",
          "share/wortfunk/help/input-access.html", "share/applications/wortfunk.desktop",
          "share/metainfo/de.talvik.wortfunk.metainfo.xml", "share/icons/hicolor/scalable/apps/wortfunk.svg",
          "share/doc/wortfunk/copyright"}) {
        EXPECT_TRUE(QFileInfo(at(QString::fromLatin1(file))).isFile()) << file;
    }
    EXPECT_TRUE(QFileInfo(at("bin/wortfunk")).isExecutable());
    EXPECT_TRUE(QFileInfo(at("libexec/wortfunk/llama-server")).isExecutable());

    // Nothing but the GNU folders, and no link that leaves the prefix or
    // dangles (the helper's links into the library folder included).
    EXPECT_EQ(QDir(prefix_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"bin", "lib", "libexec", "share"}));
    const QString canonicalPrefix = QFileInfo(prefix_).canonicalFilePath();
    int links = 0;
    for (QDirIterator it(prefix_, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QFileInfo entry(it.next());
        if (!entry.isSymLink()) {
            continue;
        }
        ++links;
        std::error_code error;
        const auto target =
            std::filesystem::read_symlink(QFile::encodeName(entry.filePath()).toStdString(), error);
        EXPECT_TRUE(!error && target.is_relative()) << qPrintable(entry.filePath());
        EXPECT_TRUE(entry.canonicalFilePath().startsWith(canonicalPrefix + QLatin1Char('/')))
            << qPrintable(entry.filePath());
    }
    EXPECT_GT(links, 0);
    EXPECT_TRUE(QDir(at("libexec/wortfunk")).entryList({"libggml-cpu-*.so"}).size() >= 1)
        << "the helper's CPU kernels must sit beside it";
}

TEST_F(InstalledWortfunk, ProgramAndHelperLoadThePinnedLibrariesFromTheInstallation) {
    const QString libraries = QFileInfo(at("lib")).canonicalFilePath();
    for (const char* program : {"bin/wortfunk", "libexec/wortfunk/llama-server"}) {
        const QString path = at(QString::fromLatin1(program));
        // The run path is relative to the program, never a folder of this machine.
        const QString dynamic = run(QStringLiteral("readelf"), {"-d", path}).output;
        const QRegularExpression runPath(QStringLiteral("R(UN)?PATH\\)\\s+Library r(un)?path: \\[(.*)\\]"));
        const auto match = runPath.match(dynamic);
        ASSERT_TRUE(match.hasMatch()) << program;
        for (const QString& entry : match.captured(3).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            EXPECT_TRUE(entry.startsWith(QStringLiteral("$ORIGIN"))) << program << ": " << qPrintable(entry);
        }

        const QString trace = loaderTrace(path);
        EXPECT_FALSE(trace.contains(QStringLiteral("not found"))) << program << "\n" << qPrintable(trace);
        int pinned = 0;
        const QRegularExpression line(QStringLiteral("^\\s*(\\S+) => (\\S.*) \\(0x"),
                                      QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(trace); it.hasNext();) {
            const auto found = it.next();
            if (!isPinned(found.captured(1))) {
                continue;
            }
            ++pinned;
            const QString file = QFileInfo(found.captured(2)).canonicalFilePath();
            EXPECT_TRUE(file.startsWith(libraries + QLatin1Char('/')))
                << program << ": " << qPrintable(found.captured(1)) << " from "
                << qPrintable(found.captured(2));
        }
        EXPECT_GE(pinned, 3) << program << "\n" << qPrintable(trace);
    }
}

TEST_F(InstalledWortfunk, DesktopEntryAndMetainfoValidateAndNameTheInstalledProgram) {
    const QString desktopFile = at("share/applications/wortfunk.desktop");
    const ToolResult desktop = run(QStringLiteral("desktop-file-validate"), {desktopFile});
    EXPECT_EQ(desktop.exitCode, 0) << qPrintable(desktop.output);
    EXPECT_TRUE(desktop.output.trimmed().isEmpty()) << qPrintable(desktop.output);
    const ToolResult metainfo =
        run(QStringLiteral("appstreamcli"),
            {"validate", "--no-net", "--pedantic", at("share/metainfo/de.talvik.wortfunk.metainfo.xml")});
    EXPECT_EQ(metainfo.exitCode, 0) << qPrintable(metainfo.output);

    // The prefix holds a blank, so Exec is quoted; unquoted it is the program.
    const QString exec = desktopEntry("Exec");
    ASSERT_TRUE(exec.startsWith(QLatin1Char('"')) && exec.endsWith(QLatin1Char('"'))) << qPrintable(exec);
    EXPECT_EQ(QFileInfo(exec.mid(1, exec.size() - 2)).canonicalFilePath(),
              QFileInfo(at("bin/wortfunk")).canonicalFilePath());
    EXPECT_EQ(desktopEntry("Icon"), QStringLiteral("wortfunk"));
    EXPECT_EQ(desktopEntry("Categories"), QStringLiteral("Utility;Accessibility;"));

    QFile meta(at("share/metainfo/de.talvik.wortfunk.metainfo.xml"));
    ASSERT_TRUE(meta.open(QIODevice::ReadOnly));
    const QString metaText = QString::fromUtf8(meta.readAll());
    EXPECT_TRUE(
        metaText.contains(QStringLiteral("<launchable type=\"desktop-id\">wortfunk.desktop</launchable>")));
    // The release it describes is the program's own version.
    const QString version = run(at("bin/wortfunk"), {"--version"}).output.section(QLatin1Char('\n'), 0, 0);
    const auto release = QRegularExpression(QStringLiteral("<release version=\"([^\"]+)\"")).match(metaText);
    ASSERT_TRUE(release.hasMatch());
    EXPECT_TRUE(version.startsWith(QStringLiteral("Wortfunk ") + release.captured(1))) << qPrintable(version);
}

TEST_F(InstalledWortfunk, StartsFromTheInstallationWithItsDataHelperAndWindowClass) {
    QProcess app;
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(at("bin/wortfunk"), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    QString log;
    ASSERT_TRUE(eventually([&] {
        app.waitForReadyRead(50);
        log += QString::fromUtf8(app.readAll());
        return log.contains(QStringLiteral("Wortfunk v4 ready"));
    })) << qPrintable(log);

    const QString prefix = QFileInfo(prefix_).canonicalFilePath();
    // The program the autostart entry and a relaunch start is the installed one.
    EXPECT_TRUE(log.contains(QStringLiteral("program: %1/bin/wortfunk; shipped data: %1/share/wortfunk; "
                                            "llama-server helper: %1/libexec/wortfunk/llama-server")
                                 .arg(prefix)))
        << qPrintable(log);

    // Every shared object of the running process that is not the system's
    // comes from the installation: libraries and the CPU kernel picked at start.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(app.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromUtf8(maps.readAll());
    const QString build = QFileInfo(QString::fromLocal8Bit(qgetenv("WF_BUILD_DIR"))).canonicalFilePath();
    const QString deps = QFileInfo(QString::fromLocal8Bit(qgetenv("WF_DEPS_PREFIX"))).canonicalFilePath();
    EXPECT_FALSE(mapped.contains(build + QLatin1Char('/')));
    EXPECT_FALSE(!deps.isEmpty() && mapped.contains(deps + QLatin1Char('/')));
    EXPECT_TRUE(mapped.contains(QRegularExpression(QRegularExpression::escape(prefix) +
                                                   QStringLiteral("/lib/wortfunk/libggml-cpu-\\S+\\.so"))))
        << qPrintable(mapped);

    // The desktop ties the window to the menu entry by its class.
    ASSERT_TRUE(eventually(wf::test::mainWindowVisible));
    const QString window =
        runTool("xdotool", {"search", "--onlyvisible", "--pid", QString::number(app.processId())})
            .section(QLatin1Char('\n'), 0, 0);
    ASSERT_FALSE(window.isEmpty());
    const QString wmClass = runTool("xprop", {"-id", window, "WM_CLASS"});
    EXPECT_TRUE(wmClass.endsWith(QStringLiteral(", \"%1\"").arg(desktopEntry("StartupWMClass"))))
        << qPrintable(wmClass);

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitCode(), 143);
}

} // namespace
