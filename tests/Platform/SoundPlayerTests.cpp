// Against the private sound server of scripts/with-audio: what the player
// plays ends up on the null sink, whose monitor the test records.
#include "Platform/SoundPlayer.h"

#include <QProcess>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace wf {
namespace {

// What the null sink played while `play` ran and the seconds after it (a
// silent sink delivers nothing at all): the loudest sample and how long the
// sound lasted, from its first to its last audible sample.
struct Played {
    int peak = 0;
    std::chrono::milliseconds span{0};
};

Played playedOnTheSinkWhile(const std::function<void()>& play) {
    constexpr int rate = 48000;
    QProcess recorder;
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("-d"), QStringLiteral("wf_test_out.monitor"), QStringLiteral("--raw"),
                    QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                    QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    EXPECT_TRUE(recorder.waitForStarted(5000));
    // Wait until the recording stream is connected to the monitor.
    for (int i = 0; i < 100; ++i) {
        QProcess list;
        list.start(QStringLiteral("pactl"),
                   {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
        list.waitForFinished(5000);
        if (!list.readAllStandardOutput().trimmed().isEmpty()) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    play();
    // The server takes a while to start a streamed sound; give it time.
    std::this_thread::sleep_for(2500ms);
    recorder.terminate();
    EXPECT_TRUE(recorder.waitForFinished(5000));
    const QByteArray raw = recorder.readAllStandardOutput();
    Played played;
    std::optional<qsizetype> first;
    qsizetype last = 0;
    for (qsizetype i = 0; i + 1 < raw.size(); i += 2) {
        const auto value = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[i]) |
                                                     (static_cast<std::uint8_t>(raw[i + 1]) << 8));
        played.peak = std::max(played.peak, std::abs(static_cast<int>(value)));
        if (value != 0) {
            first = first.value_or(i / 2);
            last = i / 2;
        }
    }
    if (first) {
        played.span = std::chrono::milliseconds((last - *first) * 1000 / rate);
    }
    return played;
}

TEST(CanberraSoundPlayerTest, AThemeSoundReachesTheSoundServer) {
    ASSERT_FALSE(qgetenv("PULSE_SERVER").isEmpty()) << "run under scripts/with-audio";
    auto player = makeCanberraSoundPlayer();
    const Played played =
        playedOnTheSinkWhile([&] { player->play(1, QStringLiteral("message-new-instant")); });
    EXPECT_GT(played.peak, 1000);
}

TEST(CanberraSoundPlayerTest, AnUnknownIdAndAStoppedSoundStaySilent) {
    ASSERT_FALSE(qgetenv("PULSE_SERVER").isEmpty()) << "run under scripts/with-audio";
    auto player = makeCanberraSoundPlayer();
    EXPECT_EQ(playedOnTheSinkWhile([&] { player->play(1, QStringLiteral("wortfunk-no-such-sound")); }).peak,
              0);
    // The alarm lasts six seconds. Stopped at once, at most its first moments
    // are heard: on a busy machine the stream may start before the stop is
    // handled, but it ends there.
    const Played stopped = playedOnTheSinkWhile([&] {
        player->play(2, QStringLiteral("alarm-clock-elapsed"));
        player->stop(2);
        player->stop(3); // nothing plays under this one
    });
    EXPECT_LT(stopped.span, 1s) << "peak " << stopped.peak;
}

TEST(CanberraSoundPlayerTest, WithoutASoundServerPlayingIsSilentAndQuick) {
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/wortfunk-test/native");
    auto player = makeCanberraSoundPlayer();
    const auto before = std::chrono::steady_clock::now();
    player->play(1, QStringLiteral("dialog-error"));
    player->stop(1);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    qputenv("PULSE_SERVER", server);
}

} // namespace
} // namespace wf
