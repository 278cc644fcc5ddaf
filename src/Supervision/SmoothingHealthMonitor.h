#pragma once

#include "Layer3/SmoothingHealth.h"
#include "PostProcessing/Smoothing/BackendResolution.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace wf {

class AppSettings;
class QwenInstallationProbe;

// Where the download of the local Qwen model stands.
struct QwenDownloadState {
    enum class Case { notInstalled, downloading, verifying, installed, failed };
    Case state = Case::notInstalled;
    std::optional<double> fractionCompleted{}; // while downloading
    bool operator==(const QwenDownloadState&) const = default;
};

// What the monitor needs of the Qwen model's download. GUI thread.
class QwenDownloadStatus {
public:
    virtual ~QwenDownloadStatus() = default;
    virtual QwenDownloadState qwenDownloadState() const = 0;
};

// Tells the views whether Layer 3 can work right now and with which backend:
// from the backend choice, the Qwen model's download and the same backend
// resolution a dictation would get.
//
// GUI thread. A resolution may tear down a helper, so it runs on a worker and
// its answer comes back to the GUI thread. Refreshes are serialised by a
// generation: a refresh that ends after a newer one began publishes nothing.
class SmoothingHealthMonitor : public QObject {
    Q_OBJECT

public:
    using Health = SmoothingHealth;
    // The selector's resolution. Runs on a worker.
    using Resolver = std::function<BackendResolution(SmoothingBackendChoice)>;
    // Runs one task off the GUI thread. Unset: a one-off worker each.
    using TaskRunner = std::function<void(std::function<void()>)>;

    struct Config {
        Resolver resolve{};
        // Whether the Qwen model is present, while no download status is
        // attached (nothing is then downloading).
        std::shared_ptr<QwenInstallationProbe> qwenProbe{};
        TaskRunner runTask{};
        // Whether the latest boot of the high-quality helper failed. Runs on
        // the worker, right after the resolution. Unset: never.
        std::function<bool()> helperBootFailed{};
        // Why the in-process model's latest load failed (absent: it did
        // not). Runs on the worker, right after the resolution. Unset: never.
        std::function<std::optional<QString>()> qwenLoadFailure{};
    };

    // Starts as `probing` and starts the first refresh.
    SmoothingHealthMonitor(AppSettings& appSettings, Config config, QObject* parent = nullptr);
    ~SmoothingHealthMonitor() override;

    // The Qwen download, held weakly; null detaches. Refreshes.
    void attachDownloadStatus(QObject* owner, const QwenDownloadStatus* status);

    const SmoothingHealth& health() const { return channel_.health(); }
    SmoothingHealthChannel& channel() { return channel_; }
    // The actual kind of `ready` and `degraded`.
    std::optional<SmoothingBackendKind> activeKind() const;

    // Derives the value anew; publishes and logs it only when it changed.
    void refresh();

    // The first value that decides without a resolution, if any.
    static std::optional<SmoothingHealth> preflight(SmoothingBackendChoice choice,
                                                    const QwenDownloadState& download);
    // A resolution to the high-quality helper whose latest boot failed
    // serves nothing until a boot succeeds: `unavailable`, without a reason.
    // One to the in-process model whose latest load failed is `unavailable`
    // with that load's reason until a load succeeds.
    static SmoothingHealth classify(SmoothingBackendChoice choice, const BackendResolution& resolution,
                                    bool helperBootFailed = false,
                                    const std::optional<QString>& qwenLoadFailure = std::nullopt);
    // The value as the change log line shows it.
    static QString describe(const SmoothingHealth& health);

public Q_SLOTS:
    // Triggers: each refreshes once.
    void applicationBecameActive() { refresh(); }
    void apiKeyChanged() { refresh(); }
    void crashLoopChanged() { refresh(); }
    void downloadStateChanged() { refresh(); }
    // A boot of the high-quality helper ended, either way.
    void helperBootEnded() { refresh(); }
    // A load of the in-process model ended differently from the one before.
    void qwenLoadEnded() { refresh(); }

Q_SIGNALS:
    // After every published change.
    void healthChanged();

private:
    QwenDownloadState downloadState() const;
    void updateIfChanged(const SmoothingHealth& health);
    // A crash-loop cooldown in `health` ends by itself, with no event to say
    // so: one refresh is due when its seconds have passed.
    void scheduleCooldownEnd(const SmoothingHealth& health);

    AppSettings& appSettings_;
    Config config_;
    QPointer<QObject> downloadOwner_;
    const QwenDownloadStatus* download_ = nullptr;
    SmoothingHealthChannel channel_;
    std::uint64_t refreshGeneration_ = 0;
    QTimer cooldownEnd_;
};

} // namespace wf
