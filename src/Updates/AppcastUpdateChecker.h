#pragma once

#include "Foundation/SerialQueue.h"
#include "Updates/UpdateChecker.h"

#include <QByteArray>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

namespace wf {

class UserDefaults;

// The updater over an appcast: an RSS 2.0 feed fetched over HTTPS whose
// items carry <version> (the build, compared part by part with this build's)
// and <shortVersionString> (the version shown). The newest item newer than
// this build is offered; installing is the package manager's job, so no
// download ever starts. The switches and the last check date live in the
// defaults store. Without a feed address there is no update source: nothing
// is checked, answered or recorded.
//
// GUI thread; the fetch runs on a worker queue and answers on the GUI thread.
class AppcastUpdateChecker final : public UpdateChecker {
public:
    static constexpr const char* automaticChecksKey = "appUpdate.automaticallyChecks";
    static constexpr const char* automaticDownloadsKey = "appUpdate.automaticallyDownloads";
    static constexpr const char* lastCheckKey = "appUpdate.lastCheckDate";
    static constexpr const char* feedURLKey = "appUpdate.feedURL";

    struct Config {
        UserDefaults* defaults = nullptr; // must outlive the checker
        QUrl feedURL;                     // empty: not configured
        QString currentBuild;             // this build's version, compared with the items'
        QString caFile;                   // extra trusted authority (tests); empty: the system's
        std::chrono::seconds timeout{30};
        std::chrono::hours interval{24}; // between automatic checks
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };

    // The parsed feed: the newest item newer than `currentBuild`, nothing, or
    // an error (code `feedMalformed`).
    struct FeedVerdict {
        std::optional<UpdateItem> newer;
        std::optional<UpdateError> error;
    };

    explicit AppcastUpdateChecker(Config config);
    ~AppcastUpdateChecker() override;
    AppcastUpdateChecker(const AppcastUpdateChecker&) = delete;
    AppcastUpdateChecker& operator=(const AppcastUpdateChecker&) = delete;

    void start(UpdateCheckerDelegate* delegate) override;
    void checkForUpdates() override;
    bool hasUpdateSource() const override { return !config_.feedURL.isEmpty(); }
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool value) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool value) override;
    std::optional<QDateTime> lastUpdateCheckDate() const override;

    // The feed address: the defaults key's when it holds one, else the one
    // this build ships with (WF_UPDATE_FEED_URL), else none (empty).
    static QUrl configuredFeedURL(const UserDefaults& defaults);
    static QUrl builtInFeedURL();

    static FeedVerdict evaluateFeed(const QByteArray& feed, const QString& currentBuild);
    // Part-wise comparison of dotted versions ("1.10" > "1.9"); numeric parts
    // as numbers, others as text. Negative, 0 or positive.
    static int compareVersions(const QString& left, const QString& right);

private:
    struct Shared;
    void runAutomaticCheckIfDue();
    void finish(const FeedVerdict& verdict);

    Config config_;
    UpdateCheckerDelegate* delegate_ = nullptr;
    std::shared_ptr<Shared> shared_;
    bool inFlight_ = false;
    QTimer timer_;
    SerialQueue queue_{"de.talvik.wortfunk.appcast"};
};

} // namespace wf
