// The microphone section's level meter on a settings page, fed in real time
// with recorded speech (espeak-ng, German) or, for comparison, a constant
// tone, for five seconds. Reported as shares of one core: "gui_pct" is the
// GUI thread's CPU time (taking the level, the number, the bar and
// whatever they make Qt lay out and draw), "process_pct" the whole
// process's, the feeding thread included. The repaint side: how often the
// bar and the figure were painted per second, the share of the page's area
// that was repainted, and the GUI thread's time per level change. The page is
// drawn offscreen unless QT_QPA_PLATFORM names another platform.
#include "Platform/AudioCaptureEngine.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Settings/MicrophoneSection.h"
#include "UI/Settings/MicrophoneSectionModel.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QProcess>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int kSeconds = 5;
constexpr std::size_t kFrames = 1024;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Signal {
    std::vector<float> samples;
    std::uint32_t rate = 0;
};

// espeak-ng's German voice reading a few dictation-like sentences, as mono
// 16-bit PCM in a WAV container; empty when espeak-ng is missing.
Signal speech() {
    QProcess espeak;
    espeak.start(
        QStringLiteral("espeak-ng"),
        {QStringLiteral("-v"), QStringLiteral("de"), QStringLiteral("--stdout"),
         QStringLiteral("Hallo, das ist ein kurzer Test der Pegelanzeige. Ich diktiere einen Brief an "
                        "die Stadtverwaltung in Köln, weil die Müllabfuhr seit drei Wochen nicht mehr "
                        "kommt. Mit freundlichen Grüßen.")});
    if (!espeak.waitForFinished(60000) || espeak.exitCode() != 0) {
        return {};
    }
    const QByteArray wav = espeak.readAllStandardOutput();
    // The fmt chunk's rate, then the data chunk's samples.
    const qsizetype fmt = wav.indexOf("fmt ");
    const qsizetype data = wav.indexOf("data");
    if (fmt < 0 || data < 0 || wav.size() < data + 8) {
        return {};
    }
    Signal signal;
    std::memcpy(&signal.rate, wav.constData() + fmt + 12, sizeof(signal.rate));
    const auto* pcm = reinterpret_cast<const std::int16_t*>(wav.constData() + data + 8);
    const qsizetype count = (wav.size() - data - 8) / 2;
    signal.samples.reserve(static_cast<std::size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        signal.samples.push_back(static_cast<float>(pcm[i]) / 32768.0F);
    }
    return signal;
}

Signal tone() {
    Signal signal;
    signal.rate = 22050;
    for (std::uint32_t i = 0; i < signal.rate; ++i) {
        signal.samples.push_back(0.1F * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / signal.rate)));
    }
    return signal;
}

// Plays the signal in a loop, one buffer of 1024 frames at a time, at the
// pace a sound server would.
class LoopingEngine final : public wf::AudioCaptureEngine {
public:
    explicit LoopingEngine(const Signal& signal)
        : signal_(signal) {}
    ~LoopingEngine() override { stopCapture(); }

    bool isCapturing() const override { return running_; }
    wf::AudioFormat inputFormat(const std::optional<QString>&) override {
        return {static_cast<double>(signal_.rate), 1};
    }
    std::expected<void, wf::AudioEngineError> startCapture(const wf::AudioFormat& format,
                                                           BufferCallback onBuffer, ChangeCallback) override {
        running_ = true;
        feeder_ = std::thread([this, format, onBuffer = std::move(onBuffer)] {
            const auto period =
                std::chrono::duration<double>(static_cast<double>(kFrames) / format.sampleRate);
            auto next = std::chrono::steady_clock::now();
            std::size_t at = 0;
            std::vector<float> buffer(kFrames);
            while (running_) {
                for (float& sample : buffer) {
                    sample = signal_.samples[at];
                    at = (at + 1) % signal_.samples.size();
                }
                onBuffer(wf::AudioBufferView{buffer.data(), kFrames, format});
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
                std::this_thread::sleep_until(next);
            }
        });
        return {};
    }
    void stopCapture() override {
        running_ = false;
        if (feeder_.joinable()) {
            feeder_.join();
        }
    }

private:
    const Signal& signal_;
    std::atomic<bool> running_{false};
    std::thread feeder_;
};

// Counts the paint events of the widgets it watches and the area they cover.
class PaintCounter final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const QRect area = static_cast<QPaintEvent*>(event)->rect();
            pixels += static_cast<double>(area.width()) * area.height();
            ++paints[watched];
        }
        return false;
    }
    std::map<QObject*, int> paints;
    double pixels = 0;
};

// A settings page around the section: wrapped texts and pickers above and
// below it, as tall as the real page, in a scroll area.
QWidget* settingsPage(QWidget* section) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    const auto filler = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto* text =
                new QLabel(QStringLiteral("Abschnitt %1: Ein erklärender Text, der über mehrere Zeilen "
                                          "umbricht, wie ihn jede Einstellung unter ihrem Titel hat.")
                               .arg(i),
                           content);
            text->setWordWrap(true);
            column->addWidget(text);
            auto* picker = new QComboBox(content);
            picker->addItems({QStringLiteral("Erste Wahl"), QStringLiteral("Zweite Wahl")});
            column->addWidget(picker);
        }
    };
    filler(3);
    column->addWidget(section);
    filler(30);
    area->setWidget(content);
    area->resize(900, 800);
    return area;
}

void BM_MeterWithSignal(benchmark::State& state) {
    static const Signal spoken = speech();
    static const Signal constant = tone();
    const Signal& signal = state.range(0) == 0 ? spoken : constant;
    if (signal.samples.empty()) {
        state.SkipWithError("espeak-ng gave no speech");
        return;
    }
    QTemporaryDir dir;
    wf::JSONFileUserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    auto settings = wf::AppSettings::loadOrSeed(defaults);
    wf::MicrophoneSectionServices services;
    services.listDevices = [] { return std::vector<wf::AudioInputDevice>{}; };
    services.engineFactory = [&signal] { return std::make_unique<LoopingEngine>(signal); };
    services.deviceLookup = [](const QString&) { return std::optional<wf::AudioInputDevice>(); };
    wf::MicrophoneSectionModel model({{*settings, u"inputDeviceUID"}, services});
    auto* section = new wf::MicrophoneSection(model);
    std::unique_ptr<QWidget> page(settingsPage(section));
    page->show();
    QApplication::processEvents();
    int changes = 0;
    QObject::connect(&model, &wf::MicrophoneSectionModel::levelChanged, [&changes] { ++changes; });
    // Every widget of the page: what the meter makes Qt paint, wherever it is.
    PaintCounter counter;
    auto* content = static_cast<QScrollArea*>(page.get())->widget();
    for (QWidget* widget : content->findChildren<QWidget*>()) {
        widget->installEventFilter(&counter);
    }
    content->installEventFilter(&counter);
    const double pageArea = static_cast<double>(content->width()) * content->height();
    double guiSeconds = 0;
    for (auto _ : state) {
        const double gui = threadSeconds();
        const double process = processSeconds();
        const auto wall = std::chrono::steady_clock::now();
        QEventLoop loop;
        QTimer::singleShot(std::chrono::seconds(kSeconds), &loop, &QEventLoop::quit);
        loop.exec();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        guiSeconds = threadSeconds() - gui;
        state.SetIterationTime(guiSeconds);
        state.counters["gui_pct"] = 100.0 * guiSeconds / elapsed;
        state.counters["process_pct"] = 100.0 * (processSeconds() - process) / elapsed;
    }
    state.counters["level_changes_per_s"] = static_cast<double>(changes) / kSeconds;
    state.counters["gui_us_per_change"] = changes > 0 ? guiSeconds * 1e6 / changes : 0;
    state.counters["bar_paints_per_s"] = static_cast<double>(counter.paints[section->levelBar()]) / kSeconds;
    state.counters["figure_paints_per_s"] =
        static_cast<double>(counter.paints[section->levelNumber()]) / kSeconds;
    int all = 0;
    for (const auto& [widget, count] : counter.paints) {
        all += count;
    }
    state.counters["widget_paints_per_s"] = static_cast<double>(all) / kSeconds;
    // Painted pixels per second in units of the whole page.
    state.counters["pages_painted_per_s"] = pageArea > 0 ? counter.pixels / pageArea / kSeconds : 0;
    page->hide();
    QApplication::processEvents();
}
BENCHMARK(BM_MeterWithSignal)
    ->ArgName("tone")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
