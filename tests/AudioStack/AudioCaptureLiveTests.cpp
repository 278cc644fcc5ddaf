// Against the private sound server of scripts/with-audio: the default source is
// a pipe that this test feeds with German speech in real time.
#include "AudioStack/AudioInputDevices.h"
#include "AudioStack/AudioRecorder.h"
#include "AudioStack/AudioSignalDetector.h"
#include "AudioStack/TimedQueue.h"
#include "Platform/SystemAudioCaptureEngine.h"
#include "support/EventLog.h"

#include <QFile>
#include <QProcess>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace wf {
namespace {

QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// Writes the speech file into a FIFO in a loop, 10 ms at a time, at the pace of
// the real clock, as a microphone would deliver it. It is the microphone's
// clock: a loaded machine may run it late (it then catches up at once), and
// the sound server may leave the FIFO unread for a while, so what it wrote
// and what waits in the FIFO are the measure of the audio there was, not the
// time that passed.
class SpeechFeeder {
public:
    SpeechFeeder(const QString& fifo, QByteArray speech)
        : speech_(std::move(speech)) {
        ::signal(SIGPIPE, SIG_IGN); // the reader goes away when its source is unloaded
        fd_ = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        EXPECT_GE(fd_, 0) << "cannot open " << fifo.toStdString();
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    // The audio written so far, in samples at 16 kHz.
    double written() const { return static_cast<double>(written_.load()) / bytesPer16kHzSample; }
    // The audio written but not yet read by the sound server, in samples at 16 kHz.
    double unread() const {
        int bytes = 0;
        return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &bytes) == 0 ? bytes / bytesPer16kHzSample : 0.0;
    }

    ~SpeechFeeder() {
        thread_.request_stop();
        thread_.join();
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

private:
    void run(std::stop_token stop) {
        constexpr qsizetype slice = 480 * 2; // 10 ms of s16le mono at 48 kHz
        auto next = std::chrono::steady_clock::now();
        qsizetype offset = 0;
        while (!stop.stop_requested() && fd_ >= 0 && speech_.size() >= slice) {
            if (offset + slice > speech_.size()) {
                offset = 0;
            }
            const auto written = ::write(fd_, speech_.constData() + offset, slice);
            if (written > 0) {
                written_ += written;
            }
            offset += slice;
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }

    // s16le mono at 48 kHz: three samples of two bytes for each one at 16 kHz.
    static constexpr double bytesPer16kHzSample = 6.0;

    QByteArray speech_;
    int fd_ = -1;
    std::atomic<std::int64_t> written_{0};
    std::jthread thread_;
};

float rmsOfS16(const QByteArray& raw) {
    std::vector<float> samples;
    for (qsizetype i = 0; i + 1 < raw.size(); i += 2) {
        const auto value = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[i]) |
                                                     (static_cast<std::uint8_t>(raw[i + 1]) << 8));
        samples.push_back(static_cast<float>(value) / 32768.0F);
    }
    return AudioSignalDetector::rms(samples);
}

bool pactl(const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000)) {
        return false;
    }
    if (output != nullptr) {
        *output = process.readAllStandardOutput().trimmed();
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class AudioCaptureLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(env("WF_TEST_MIC_FIFO").isEmpty()) << "run under scripts/with-audio";
        QFile file(env("WF_TEST_SPEECH_RAW"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        speech = file.readAll();
        ASSERT_GT(speech.size(), 96000);
    }
    QByteArray speech;
};

TEST_F(AudioCaptureLiveTest, DeviceListShowsThePipeSourceAndNoMonitors) {
    const auto devices = AudioInputDevices::list();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices[0].uid, QStringLiteral("wf_test_mic"));
    EXPECT_TRUE(devices[0].isDefault);
    for (const auto& device : devices) {
        EXPECT_FALSE(device.uid.endsWith(QStringLiteral(".monitor"))) << device.uid.toStdString();
    }
    const auto snapshot = AudioInputDevices::resolveSnapshot(QStringLiteral("wf_test_out.monitor"));
    ASSERT_TRUE(snapshot); // a monitor is no input: the default is used
    EXPECT_EQ(snapshot->uid, QStringLiteral("wf_test_mic"));
    EXPECT_TRUE(snapshot->matchedSystemDefault);
    EXPECT_EQ(snapshot->sampleRateHz, 48000);
}

TEST_F(AudioCaptureLiveTest, OneSecondOfSpeechGivesSixteenThousandSamplesAtTheSpeechLevel) {
    test::EventLog log;
    SpeechFeeder feeder(env("WF_TEST_MIC_FIFO"), speech);
    AudioRecorder::Config config;
    config.mainQueue = [](MainThread::Task task) { task(); };
    auto engineQueue = std::make_shared<SerialTimedQueue>("audio-capture-test.engine");
    config.engineQueue = engineQueue;
    auto recorder = AudioRecorder::create(std::move(config));

    std::promise<bool> started;
    const auto askedAt = std::chrono::steady_clock::now();
    // Audio there was at the start request: written later, or still unread.
    const double audioBeforeAsk = feeder.written() - feeder.unread();
    recorder->start(
        [&](std::expected<void, AudioStartError> result) { started.set_value(result.has_value()); });
    auto startedFuture = started.get_future();
    ASSERT_EQ(startedFuture.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(startedFuture.get());
    const auto startedAt = std::chrono::steady_clock::now();
    const double writtenAtStart = feeder.written();
    std::this_thread::sleep_for(1s);
    // A loaded machine may oversleep, and the stream may run a while before
    // its start is confirmed. The recorder places the release mark on its
    // engine queue, where it counts what was captured by then: the mark lands
    // between the audio the microphone gave while the key was held since the
    // confirmation, and the audio there was from the start request until the
    // queue ran the mark (a task queued behind it notes that moment).
    const auto releasedAt = std::chrono::steady_clock::now();
    const double writtenAtRelease = feeder.written();
    recorder->markRelease();
    std::promise<std::chrono::steady_clock::time_point> marked;
    engineQueue->async([&marked] { marked.set_value(std::chrono::steady_clock::now()); });
    auto markedFuture = marked.get_future();
    ASSERT_EQ(markedFuture.wait_for(10s), std::future_status::ready);
    const auto markedAt = markedFuture.get();
    const double writtenAtMark = feeder.written();
    const auto msBetween = [](auto from, auto to) {
        return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
    };
    const double heldAtLeast = writtenAtRelease - writtenAtStart;
    const double heldAtMost = writtenAtMark - audioBeforeAsk;
    // The audio the microphone gave by the time the stop handed the samples over.
    std::promise<std::pair<AudioSamples, double>> delivered;
    recorder->stop(true, [&delivered, &feeder](AudioSamples samples) {
        delivered.set_value({std::move(samples), feeder.written()});
    });
    auto stopped = delivered.get_future();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    const auto [samples, writtenAtStop] = stopped.get();

    const auto stops = log.withEvent(QStringLiteral("audio.stop"));
    ASSERT_EQ(stops.size(), 1U);
    const auto meta = stops[0].value(QStringLiteral("meta")).toObject();
    // The 300 ms tail past the release was really captured, less at most one
    // server fragment still on its way: the stop waits for audio the server
    // hands over late. Only what the test microphone gave after the mark can
    // be there (its thread may starve on a loaded machine) …
    const int tailMs = meta.value(QStringLiteral("tailMs")).toString().toInt();
    const double givenAfterMarkMs = (writtenAtStop - writtenAtMark) / 16.0;
    EXPECT_GE(tailMs, std::min(250.0, givenAfterMarkMs - 25.0))
        << "the microphone gave " << givenAfterMarkMs << " ms after the mark";
    EXPECT_LE(tailMs, 300);
    // … and the release mark sits where the key was let go, about one second in.
    const auto atRelease = static_cast<std::int64_t>(samples.size()) - tailMs * 16;
    EXPECT_GE(static_cast<double>(atRelease), heldAtLeast - 2400.0)
        << "held " << msBetween(startedAt, releasedAt) << " ms by the clock";
    EXPECT_LE(static_cast<double>(atRelease), heldAtMost + 2400.0)
        << "the engine queue ran the mark " << msBetween(releasedAt, markedAt) << " ms after the release, "
        << msBetween(askedAt, markedAt) << " ms after the start request";

    const float expected = rmsOfS16(speech);
    const float measured = AudioSignalDetector::rms(samples);
    EXPECT_GT(measured, expected * 0.5F);
    EXPECT_LT(measured, expected * 2.0F);
    EXPECT_TRUE(AudioSignalDetector(0.005F).hasVoice(samples));
}

TEST_F(AudioCaptureLiveTest, UnloadingTheChosenSourceIsAConfigurationChange) {
    const QString fifo = env("WF_TEST_MIC_FIFO") + QStringLiteral(".second");
    QByteArray module;
    ASSERT_TRUE(
        pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
               QStringLiteral("source_name=wf_test_second"), QStringLiteral("file=") + fifo,
               QStringLiteral("format=s16le"), QStringLiteral("rate=44100"), QStringLiteral("channels=2")},
              &module));
    SpeechFeeder feeder(fifo, speech);

    SystemAudioCaptureEngine engine;
    const AudioFormat format = engine.inputFormat(QStringLiteral("wf_test_second"));
    EXPECT_EQ(format.sampleRate, 44100.0);
    EXPECT_EQ(format.channels, 2U);
    std::atomic<int> buffers{0};
    std::promise<void> changed;
    std::atomic<bool> changeSeen{false};
    ASSERT_TRUE(engine.startCapture(
        format, [&](const AudioBufferView&) { ++buffers; },
        [&] {
            if (!changeSeen.exchange(true)) {
                changed.set_value();
            }
        }));
    EXPECT_TRUE(engine.isCapturing());
    for (int i = 0; i < 200 && buffers == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(buffers.load(), 0);

    ASSERT_TRUE(pactl({QStringLiteral("unload-module"), QString::fromUtf8(module)}));
    ASSERT_EQ(changed.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(engine.isCapturing());
    engine.stopCapture();
}

TEST_F(AudioCaptureLiveTest, UnloadingTheRecordingSourceRestartsOnTheDefaultAndCaptureGoesOn) {
    test::EventLog log;
    const QString fifo = env("WF_TEST_MIC_FIFO") + QStringLiteral(".unplugged");
    QByteArray module;
    ASSERT_TRUE(
        pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
               QStringLiteral("source_name=wf_test_unplugged"), QStringLiteral("file=") + fifo,
               QStringLiteral("format=s16le"), QStringLiteral("rate=48000"), QStringLiteral("channels=1")},
              &module));
    SpeechFeeder mainFeeder(env("WF_TEST_MIC_FIFO"), speech);
    auto secondFeeder = std::make_unique<SpeechFeeder>(fifo, speech);

    AudioRecorder::Config config;
    config.mainQueue = [](MainThread::Task task) { task(); };
    auto engineQueue = std::make_shared<SerialTimedQueue>("audio-capture-test.engine");
    config.engineQueue = engineQueue;
    auto recorder = AudioRecorder::create(std::move(config));
    recorder->setPreferredDeviceUID(
        [] { return std::optional<QString>(QStringLiteral("wf_test_unplugged")); });
    std::atomic<std::int64_t> levels{0};
    recorder->setOnLevel([&](float) { ++levels; });
    std::promise<bool> started;
    recorder->start(
        [&](std::expected<void, AudioStartError> result) { started.set_value(result.has_value()); });
    auto startedFuture = started.get_future();
    ASSERT_EQ(startedFuture.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(startedFuture.get());
    std::this_thread::sleep_for(500ms);

    secondFeeder.reset();
    ASSERT_TRUE(pactl({QStringLiteral("unload-module"), QString::fromUtf8(module)}));
    std::vector<QJsonObject> restarts;
    for (int i = 0; i < 500 && restarts.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        restarts = log.withEvent(QStringLiteral("audio.capture.restart"));
    }
    ASSERT_EQ(restarts.size(), 1U);
    EXPECT_EQ(
        restarts[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("succeeded")).toString(),
        QStringLiteral("true"));

    // Samples keep coming from the default source after the restart.
    const std::int64_t levelsAtRestart = levels.load();
    std::this_thread::sleep_for(1s);
    EXPECT_GT(levels.load(), levelsAtRestart + 5);
    auto stopped = recorder->stop(false);
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_GT(stopped.get().size(), 16000U * 12 / 10); // about 1.5 s held, less the gap of the restart
    EXPECT_EQ(log.withEvent(QStringLiteral("audio.capture.restart")).size(), 1U);
    EXPECT_TRUE(log.withEvent(QStringLiteral("audio.capture.lost")).empty());
}

TEST_F(AudioCaptureLiveTest, MissingChosenDeviceFallsBackToTheDefault) {
    SystemAudioCaptureEngine engine;
    const AudioFormat format = engine.inputFormat(QStringLiteral("no-such-mic"));
    EXPECT_EQ(format.sampleRate, 48000.0);
    EXPECT_EQ(format.channels, 1U);
    ASSERT_TRUE(engine.startCapture(
        format, [](const AudioBufferView&) {}, [] {}));
    EXPECT_TRUE(engine.isCapturing());
    engine.stopCapture();
    EXPECT_FALSE(engine.isCapturing());
    engine.stopCapture(); // harmless twice
}

} // namespace
} // namespace wf
