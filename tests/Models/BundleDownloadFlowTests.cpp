#include "Models/BundleDownloadFlow.h"
#include "Models/DownloadPrinters.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace wf {
namespace {

const QString kLabel = QStringLiteral("Silero-VAD-Bundle");
const QString kPinned = QString(64, QLatin1Char('a'));

// GoogleTest builds a new fixture for each test, so folder and records start empty. A test that
// calls run more than once has to clear the records itself.
class BundleFlow : public ::testing::Test {
protected:
    test::TempDir dir;
    std::vector<ModelDownloadState> states;
    std::vector<bool> registered; // true: a stop source, false: nothing
    QString folder() const { return dir.file(QStringLiteral("silero-vad")); }
    QString marker() const { return dir.file(QStringLiteral("silero-vad/.verified")); }

    // The default arguments describe a successful, uncancelled run, so a test passes only what
    // differs. The callbacks write into this fixture, so the steps must not outlive it.
    BundleDownloadFlow::Steps steps(std::function<DownloadResult(std::stop_token)> download,
                                    std::expected<QString, QString> digest = kPinned,
                                    bool cancelled = false) {
        BundleDownloadFlow::Steps result;
        result.isCancelled = [cancelled] { return cancelled; };
        result.registerTask = [this](std::optional<std::stop_source> source) {
            registered.push_back(source.has_value());
        };
        result.download = std::move(download);
        result.computeHash = [digest] { return digest; };
        result.yield = [this](const ModelDownloadState& state) { states.push_back(state); };
        return result;
    }
};

// Success yields only the verifying state; its end is told by the returned digest, not by a
// further state. A failed transfer yields failed without verifying, since there is nothing to
// hash.
TEST_F(BundleFlow, OutcomesOfARun) {
    const auto ok = [](std::stop_token) -> DownloadResult { return {}; };
    // Holds a copy of the failure, so every call of the returned function gives the same result.
    const auto failing = [](DownloadFailure failure) {
        return [failure](std::stop_token) -> DownloadResult { return std::unexpected(failure); };
    };
    const QString computed = QString(64, QLatin1Char('b'));
    struct Row {
        const char* name;
        std::function<DownloadResult(std::stop_token)> download;
        std::expected<QString, QString> digest;
        // When set, the caller's cancellation outranks the real cause: the row with a network
        // timeout expects cancelled, not the timeout.
        bool callerCancelled;
        std::vector<ModelDownloadState> states;
        bool marked;
    };
    const Row rows[] = {
        {"verified", ok, kPinned, false, {ModelDownloadState::verifying(kLabel)}, true},
        {"digest differs",
         ok,
         computed,
         false,
         {ModelDownloadState::verifying(kLabel),
          ModelDownloadState::failed(ModelDownloadError::hashMismatch(kPinned, computed, kLabel))},
         false},
        {"digest cannot be computed",
         ok,
         std::unexpected(QStringLiteral("Permission denied")),
         false,
         {ModelDownloadState::verifying(kLabel), ModelDownloadState::failed(ModelDownloadError::ioError(
                                                     QStringLiteral("bundle hash: Permission denied")))},
         false},
        {"download error passed on",
         failing(DownloadFailure::download(ModelDownloadError::httpError(404, "x"))),
         kPinned,
         false,
         {ModelDownloadState::failed(ModelDownloadError::httpError(404, "x"))},
         false},
        {"file error without prefix",
         failing(DownloadFailure::file(QStringLiteral("No space left on device"))),
         kPinned,
         false,
         {ModelDownloadState::failed(ModelDownloadError::ioError(QStringLiteral("No space left on device")))},
         false},
        {"failure while the caller is cancelled",
         failing(DownloadFailure::download(ModelDownloadError::networkTimeout(60))),
         kPinned,
         true,
         {ModelDownloadState::failed(ModelDownloadError::cancelled())},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        states.clear();
        registered.clear();
        dir.write(QStringLiteral("silero-vad/ggml-silero-v6.2.0.bin"), "weights");
        // Plants a marker from an earlier run for each row. Were it left in place, a failed
        // transfer would end with a folder that still counts as verified.
        dir.write(QStringLiteral("silero-vad/.verified"), {});
        bool markerGoneDuringTransfer = false;
        // Wraps the row's download to look at the marker at the moment of transfer; checking after
        // the run could not tell an early removal from a late one.
        auto download = [&, inner = row.download](std::stop_token stop) {
            markerGoneDuringTransfer = !QFileInfo::exists(marker());
            return inner(stop);
        };

        const std::optional<QString> result = BundleDownloadFlow::run(
            folder(), kLabel, kPinned, steps(download, row.digest, row.callerCancelled));

        EXPECT_TRUE(markerGoneDuringTransfer);
        EXPECT_EQ(states, row.states);
        EXPECT_EQ(QFileInfo::exists(marker()), row.marked);
        EXPECT_EQ(result.has_value(), row.marked);
        if (result) {
            EXPECT_EQ(*result, kPinned);
        }
        // A stop source first, then nothing: the registration is withdrawn also when the run
        // fails, so no stale source stays behind.
        EXPECT_EQ(registered, (std::vector<bool>{true, false}));
        // The run never deletes bundle files.
        EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("silero-vad/ggml-silero-v6.2.0.bin"))));
    }
}

// Connects both ends: a stop requested on the registered source must reach the token given to the
// download. If the two did not belong together, the loop would never end and the test would hang.
TEST_F(BundleFlow, TheRegisteredStopSourceCancelsTheTransfer) {
    BundleDownloadFlow::Steps flow = steps([](std::stop_token stop) -> DownloadResult {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::unexpected(DownloadFailure::download(ModelDownloadError::cancelled()));
    });
    flow.registerTask = [](std::optional<std::stop_source> source) {
        if (source) {
            // Works on a copy, which is enough because copies of a stop_source share one stop
            // state.
            source->request_stop();
        }
    };

    EXPECT_FALSE(BundleDownloadFlow::run(folder(), kLabel, kPinned, flow));
    // The single state shows that a cancelled transfer never reaches verifying.
    EXPECT_EQ(states, (std::vector{ModelDownloadState::failed(ModelDownloadError::cancelled())}));
}

TEST_F(BundleFlow, FolderAndMarkerFailuresReturnNothing) {
    const auto ok = [](std::stop_token) -> DownloadResult { return {}; };

    // The folder cannot be made below a regular file.
    dir.write(QStringLiteral("plain"), "x");
    // A path below a regular file cannot become a folder, so the run has to end at its first step.
    EXPECT_FALSE(
        BundleDownloadFlow::run(dir.file(QStringLiteral("plain/silero-vad")), kLabel, kPinned, steps(ok)));
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].kind, ModelDownloadState::Kind::failed);
    EXPECT_TRUE(states[0].error.message.startsWith(QStringLiteral("createDirectory: ")))
        << states[0].error.message.toStdString();
    // No registration at all means that the run gave up before the transfer, so there was nothing
    // to withdraw either.
    EXPECT_TRUE(registered.empty());

    // A folder where the marker belongs is set aside whole, and the marker
    // written in its place.
    states.clear();
    // Writing a file below .verified turns the marker's name into a folder with content, which
    // cannot simply be removed like an old marker file.
    dir.write(QStringLiteral("silero-vad/.verified/keep"), "x");
    EXPECT_TRUE(BundleDownloadFlow::run(folder(), kLabel, kPinned, steps(ok)));
    EXPECT_TRUE(QFileInfo(folder() + QStringLiteral("/.verified")).isFile());
    // Finding keep under the new name shows that the folder was moved with its content rather than
    // emptied.
    EXPECT_TRUE(QFileInfo::exists(folder() + QStringLiteral("/.verified.bak-v-1/keep")));
}

} // namespace
} // namespace wf
