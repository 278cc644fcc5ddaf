// Runs under scripts/with-audio: a private sound server with a sine source.
#include "Bootstrap/PageSettingHandles.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Settings/MicrophoneSection.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QProcess>
#include <gtest/gtest.h>

namespace wf {
namespace {

using namespace std::chrono_literals;
using test::spinUntil;

// Waits at most ten seconds and looks at the output only, not the exit code. If pactl cannot start
// the result is empty, which SetUp treats as a failure.
QByteArray pactl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(10000);
    return process.readAllStandardOutput().trimmed();
}

// The record streams the server holds, one source index each.
QStringList recordStreamSources() {
    QStringList sources;
    const QByteArray listing =
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    for (const QByteArray& line : listing.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // Splitting an empty listing still yields one empty line, so lines without a second field
        // are skipped.
        if (fields.size() > 1) {
            sources << QString::fromUtf8(fields[1]);
        }
    }
    return sources;
}

QString sourceIndex(const QString& name) {
    const QByteArray listing =
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    for (const QByteArray& line : listing.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() > 1 && QString::fromUtf8(fields[1]) == name) {
            // In this listing field 0 is the index and field 1 the name. Record streams refer to
            // their source by index, hence the translation.
            return QString::fromUtf8(fields[0]);
        }
    }
    return {};
}

class MicrophoneSectionOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Ends the setup before a module is loaded if the wrapper script's variable is absent.
        ASSERT_FALSE(qEnvironmentVariable("WF_TEST_MIC_FIFO").isEmpty()) << "run under scripts/with-audio";
        // pactl prints the index of the loaded module, which TearDown needs to unload exactly this
        // one.
        module = pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                        QStringLiteral("source_name=wf_test_sine"), QStringLiteral("frequency=440")});
        ASSERT_FALSE(module.isEmpty());
        sine = sourceIndex(QStringLiteral("wf_test_sine"));
        ASSERT_FALSE(sine.isEmpty());
    }
    void TearDown() override { pactl({QStringLiteral("unload-module"), QString::fromUtf8(module)}); }
    void store(const std::optional<QString>& uid) {
        // Changes a copy and writes the whole group back, so the other audio settings stay as they
        // were.
        AudioInjectSettings group = settings->audioInject();
        group.inputDeviceUID = uid;
        settings->setAudioInject(group);
    }

    // The order matters: defaults takes its path from home, and settings is loaded from defaults.
    // Destruction runs in reverse.
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppSettings> settings = AppSettings::loadOrSeed(defaults);
    QByteArray module;
    QString sine;
};

TEST_F(MicrophoneSectionOnServer, MetersTheSineSourceWhileShown) {
    store(QStringLiteral("wf_test_sine"));
    MicrophoneSectionModel model(microphoneSectionInputs(*settings));
    MicrophoneSection section(model);
    section.show();
    ASSERT_TRUE(spinUntil([&] { return section.meter().level() > 0.05F; }, 10s)) << section.meter().level();
    // One entry equal to the sine's index shows both that a single stream is open and that it
    // records the right source.
    EXPECT_EQ(recordStreamSources(), QStringList{sine});

    section.hide();
    // The meter must read zero as soon as hide returns, while the server may take a moment to drop
    // the stream, so that is polled.
    EXPECT_EQ(section.meter().level(), 0.0F);
    ASSERT_TRUE(spinUntil([] { return recordStreamSources().isEmpty(); }, 10s))
        << recordStreamSources().join(' ').toStdString();
    spinUntil([] { return false; }, 200ms); // late buffers of the old stream change nothing lasting
    EXPECT_LT(section.meter().level(), 0.05F);
}

TEST_F(MicrophoneSectionOnServer, TwoQuickDeviceChangesLeaveOneStreamOnTheLastChoice) {
    MicrophoneSectionModel model(microphoneSectionInputs(*settings));
    MicrophoneSection section(model);
    section.show();
    store(QStringLiteral("wf_test_mic"));
    // No waiting between the two changes, so the second arrives while the first may still be
    // taking effect.
    store(QStringLiteral("wf_test_sine"));
    ASSERT_TRUE(spinUntil([&] { return section.meter().level() > 0.05F; }, 10s));
    // Gives a surplus stream time to appear before the count is checked.
    spinUntil([] { return false; }, 300ms);
    EXPECT_EQ(recordStreamSources(), QStringList{sine});
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // Widgets need a QApplication, so it is created before any test runs.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
