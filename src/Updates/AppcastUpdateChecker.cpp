/*
 * Checks an RSS feed for a newer build and reports the outcome to a delegate. A check, whether
 * manual or from the timer, goes through `checkForUpdates`, which downloads and evaluates the feed
 * on a queue and posts the verdict to the main thread, where `finish` stores the date and calls
 * the delegate. `inFlight_` allows one check at a time, and the `Shared` flag lets the destructor
 * stop a transfer and discard late results. The switches and the last check date live in
 * `config_.defaults`.
 */
#include "Updates/AppcastUpdateChecker.h"

#include "Foundation/MainThread.h"
#include "Storage/UserDefaults.h"

#include <QFile>
#include <QXmlStreamReader>
#include <atomic>
#include <curl/curl.h>
#include <variant>

#ifndef WF_UPDATE_FEED_URL
// The feed address can be defined at compile time; this fallback lets `builtInFeedURL` compile
// without it.
#define WF_UPDATE_FEED_URL ""
#endif

namespace wf {

namespace {

// 1,048,576 bytes; a feed of exactly this size is still accepted.
constexpr qsizetype maxFeedBytes = qsizetype{1} << 20;

UpdateError updateError(int code, const QString& description) {
    return UpdateError{QString::fromLatin1(UpdateErrorCode::domain), code, description};
}

// State shared by `fetchFeed` and the two curl callbacks. `stopped` is borrowed and must be set
// before the transfer runs, because `onProgress` reads it unchecked.
struct Transfer {
    QByteArray body;
    bool tooLarge = false;
    const std::atomic<bool>* stopped = nullptr;
};

// The limit is tested before appending, so the body never exceeds it and the subtraction can't go
// negative. With 1,048,000 bytes held, 576 remain, and a chunk of 1,000 is refused. Returning less
// than `total` makes curl end the transfer; `tooLarge` records why.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t total = size * count;
    if (total > static_cast<size_t>(maxFeedBytes - transfer->body.size())) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->body.append(data, static_cast<qsizetype>(total));
    return total;
}

// A non-zero result makes curl abort. It is also called while no data arrives, so a stalled
// transfer can be stopped too.
int onProgress(void* user, curl_off_t /*dlTotal*/, curl_off_t /*dlNow*/, curl_off_t /*ulTotal*/,
               curl_off_t /*ulNow*/) {
    const auto* transfer = static_cast<Transfer*>(user);
    return transfer->stopped->load() ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// The feed's bytes, or the error that ends the check.
std::variant<QByteArray, UpdateError> fetchFeed(const QUrl& url, const QString& caFile,
                                                std::chrono::seconds timeout,
                                                const std::atomic<bool>& stopped) {
    // Tested before anything is sent; an address without a scheme fails here as well.
    if (url.scheme() != QLatin1String("https")) {
        return updateError(UpdateErrorCode::feedNotSecure,
                           QStringLiteral("Die Update-Adresse muss mit https:// beginnen."));
    }
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) {
        return updateError(UpdateErrorCode::feedUnreachable, QStringLiteral("could not create a transfer"));
    }
    CURL* curl = handle.get();
    Transfer transfer;
    transfer.stopped = &stopped;
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray urlText = url.toEncoded();
    const QByteArray caPath = QFile::encodeName(caFile);
    curl_easy_setopt(curl, CURLOPT_URL, urlText.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Redirects aren't followed: a 302 arrives as the final status and is turned down by the check
    // for 200 below.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // A CA file replaces curl's default one; without it the default stays in force.
    if (!caPath.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caPath.constData());
    }
    // This runs on a worker thread, where curl must not use signals for its timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // Limits the whole transfer, not just the connection.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Progress reporting is off by default in curl; without this line `onProgress` would never run
    // and a stop would go unnoticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    const CURLcode code = curl_easy_perform(curl);
    // A stop and an oversized body also make curl return an error code, so both are tested before
    // the general case, which would report them as an unreachable feed.
    if (stopped.load()) {
        return updateError(UpdateErrorCode::cancelledByUser, QStringLiteral("Update-Prüfung abgebrochen."));
    }
    if (transfer.tooLarge) {
        return updateError(UpdateErrorCode::feedMalformed, QStringLiteral("Der Update-Feed ist zu groß."));
    }
    if (code != CURLE_OK) {
        const QString detail =
            errorText[0] != '\0' ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(code));
        return updateError(UpdateErrorCode::feedUnreachable,
                           QStringLiteral("Update-Feed nicht erreichbar: %1").arg(detail));
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Curl counts an HTTP error page as a successful transfer, so the status needs its own test.
    if (status != 200) {
        return updateError(UpdateErrorCode::feedUnreachable,
                           QStringLiteral("Update-Feed nicht erreichbar: HTTP %1").arg(status));
    }
    return transfer.body;
}

} // namespace

// Held by shared pointer so that queued work can test it without touching a checker that may be
// gone.
struct AppcastUpdateChecker::Shared {
    std::atomic<bool> stopped{false};
};

AppcastUpdateChecker::AppcastUpdateChecker(Config config)
    : config_(std::move(config))
    , shared_(std::make_shared<Shared>()) {
    // The timer only asks hourly whether a check is due; the spacing of checks comes from
    // `config_.interval`.
    timer_.setInterval(std::chrono::hours(1));
    QObject::connect(&timer_, &QTimer::timeout, [this] { runAutomaticCheckIfDue(); });
}

// Setting the flag aborts a running transfer at its next progress call and makes a verdict already
// posted be dropped.
AppcastUpdateChecker::~AppcastUpdateChecker() {
    shared_->stopped = true;
    timer_.stop();
}

// The delegate isn't owned and must stay valid as long as the checker can report.
void AppcastUpdateChecker::start(UpdateCheckerDelegate* delegate) {
    delegate_ = delegate;
    if (config_.feedURL.isEmpty()) {
        return;
    }
    timer_.start();
    // The first check waits for the event loop, so the delegate can finish its own construction
    // before an answer arrives. With `timer_` as context, the call lapses if the checker is
    // destroyed first.
    QTimer::singleShot(0, &timer_, [this] { runAutomaticCheckIfDue(); });
}

void AppcastUpdateChecker::runAutomaticCheckIfDue() {
    if (!automaticallyChecksForUpdates() || config_.feedURL.isEmpty()) {
        return;
    }
    const auto last = lastUpdateCheckDate();
    const auto interval = std::chrono::duration_cast<std::chrono::seconds>(config_.interval).count();
    // With an interval of one day (86,400 s), a check 23 hours ago (82,800 s) means waiting and
    // one 25 hours ago means checking. Without a stored date the check runs at once.
    if (last && last->secsTo(config_.now()) < interval) {
        return;
    }
    checkForUpdates();
}

void AppcastUpdateChecker::checkForUpdates() {
    // A manual request during a running check is dropped too; the delegate gets the one answer.
    if (inFlight_) {
        return;
    }
    if (!hasUpdateSource()) {
        return; // nobody to ask: no answer, no check date
    }
    inFlight_ = true;
    std::weak_ptr<Shared> weak = shared_;
    // The settings are copied into the closure, so the worker doesn't read `config_` while the
    // main thread may use it.
    queue_.async([this, weak, url = config_.feedURL, caFile = config_.caFile, timeout = config_.timeout,
                  build = config_.currentBuild] {
        // Keeping `shared` locked for the whole fetch keeps the flag alive that `fetchFeed` holds
        // by reference.
        const auto shared = weak.lock();
        if (!shared) {
            return;
        }
        auto fetched = fetchFeed(url, caFile, timeout, shared->stopped);
        FeedVerdict verdict;
        if (auto* error = std::get_if<UpdateError>(&fetched)) {
            verdict.error = *error;
        } else {
            verdict = evaluateFeed(std::get<QByteArray>(fetched), build);
        }
        MainThread::post([this, weak, verdict] {
            // Tested on the main thread before `this` is used, because the checker may have been
            // destroyed while the verdict was queued.
            const auto alive = weak.lock();
            if (!alive || alive->stopped.load()) {
                return;
            }
            finish(verdict);
        });
    });
}

void AppcastUpdateChecker::finish(const FeedVerdict& verdict) {
    // Cleared before the delegate is called, so the delegate may start another check from its
    // callback.
    inFlight_ = false;
    // The date is stored after failures too, so an unreachable feed is next tried automatically
    // after a full interval, not every hour.
    if (config_.defaults) {
        config_.defaults->setString(QString::fromLatin1(lastCheckKey), config_.now().toString(Qt::ISODate));
    }
    if (!delegate_) {
        return;
    }
    if (verdict.error) {
        delegate_->didAbort(*verdict.error);
    } else if (verdict.newer) {
        delegate_->didFindValidUpdate(*verdict.newer);
    } else {
        // Finding nothing newer is reported with an error value whose code is `noUpdate`, not as
        // an abort.
        delegate_->didNotFindUpdate(
            updateError(UpdateErrorCode::noUpdate, QStringLiteral("Wortfunk ist auf dem neuesten Stand.")));
    }
}

QUrl AppcastUpdateChecker::builtInFeedURL() {
    return QUrl(QStringLiteral(WF_UPDATE_FEED_URL));
}

// A stored address wins over the built-in one unless it is blank after trimming. Its scheme isn't
// tested here but in `fetchFeed`.
QUrl AppcastUpdateChecker::configuredFeedURL(const UserDefaults& defaults) {
    const QString stored =
        defaults.stringValue(QString::fromLatin1(feedURLKey)).value_or(QString()).trimmed();
    return stored.isEmpty() ? builtInFeedURL() : QUrl(stored);
}

bool AppcastUpdateChecker::automaticallyChecksForUpdates() const {
    if (!config_.defaults) {
        return false;
    }
    // A switch never set counts as on, whereas automatic downloads below count as off until
    // chosen.
    return config_.defaults->boolValue(QString::fromLatin1(automaticChecksKey)).value_or(true);
}

void AppcastUpdateChecker::setAutomaticallyChecksForUpdates(bool value) {
    if (config_.defaults) {
        config_.defaults->setBool(QString::fromLatin1(automaticChecksKey), value);
    }
}

bool AppcastUpdateChecker::automaticallyDownloadsUpdates() const {
    if (!config_.defaults) {
        return false;
    }
    return config_.defaults->boolValue(QString::fromLatin1(automaticDownloadsKey)).value_or(false);
}

void AppcastUpdateChecker::setAutomaticallyDownloadsUpdates(bool value) {
    if (config_.defaults) {
        config_.defaults->setBool(QString::fromLatin1(automaticDownloadsKey), value);
    }
}

std::optional<QDateTime> AppcastUpdateChecker::lastUpdateCheckDate() const {
    if (!config_.defaults) {
        return std::nullopt;
    }
    const auto text = config_.defaults->stringValue(QString::fromLatin1(lastCheckKey));
    if (!text) {
        return std::nullopt;
    }
    // Text that doesn't parse is treated like a missing date, which makes the next automatic check
    // due at once.
    const QDateTime date = QDateTime::fromString(*text, Qt::ISODate);
    return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
}

// Compares part by part and returns -1, 0 or 1. Numeric parts compare as numbers, so "1.10" is
// above "1.9", and missing parts count as 0, so "1.2" equals "1.2.0".
int AppcastUpdateChecker::compareVersions(const QString& left, const QString& right) {
    const QStringList a = left.trimmed().split(QLatin1Char('.'));
    const QStringList b = right.trimmed().split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const QString x = i < a.size() ? a[i] : QStringLiteral("0");
        const QString y = i < b.size() ? b[i] : QStringLiteral("0");
        bool xNumeric = false;
        bool yNumeric = false;
        const qulonglong xn = x.toULongLong(&xNumeric);
        const qulonglong yn = y.toULongLong(&yNumeric);
        if (xNumeric && yNumeric) {
            if (xn != yn) {
                return xn < yn ? -1 : 1;
            }
            continue;
        }
        // If either part isn't a plain number that fits 64 bits, both compare as text: "2b" comes
        // after "2".
        if (const int order = x.compare(y); order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    return 0;
}

// Finds the highest build in the feed, whatever the order of entries, and sets `newer` only if it
// exceeds `currentBuild`. With build 120 running and entries 118, 121 and 119, it returns 121. A
// feed without entries gives neither an error nor an offer.
AppcastUpdateChecker::FeedVerdict AppcastUpdateChecker::evaluateFeed(const QByteArray& feed,
                                                                     const QString& currentBuild) {
    const auto malformed = [](const QString& why) {
        FeedVerdict verdict;
        verdict.error = updateError(UpdateErrorCode::feedMalformed,
                                    QStringLiteral("Der Update-Feed ist nicht lesbar: %1").arg(why));
        return verdict;
    };
    QXmlStreamReader xml(feed);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("rss")) {
        return malformed(xml.hasError() ? xml.errorString() : QStringLiteral("kein RSS-Dokument"));
    }
    std::optional<UpdateItem> newest;
    bool inItem = false;
    UpdateItem item;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("item")) {
                inItem = true;
                // Starts each entry empty, so values from the previous one can't leak into it.
                item = {};
            } else if (inItem && xml.name() == QLatin1String("version")) {
                // `name()` leaves out a namespace prefix, so prefixed version elements match too.
                // The `inItem` condition skips a version given outside an entry.
                item.build = xml.readElementText().trimmed();
            } else if (inItem && xml.name() == QLatin1String("shortVersionString")) {
                item.displayVersion = xml.readElementText().trimmed();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("item")) {
            inItem = false;
            // One entry without a build rejects the whole feed, even if others are complete.
            if (item.build.isEmpty()) {
                return malformed(QStringLiteral("ein Eintrag ohne <version>"));
            }
            if (item.displayVersion.isEmpty()) {
                item.displayVersion = item.build;
            }
            // For equal builds the entry listed first is kept.
            if (!newest || compareVersions(item.build, newest->build) > 0) {
                newest = item;
            }
        }
    }
    // The loop also ends on a parse error, so a truncated feed must be rejected here rather than
    // judged by the entries read so far.
    if (xml.hasError()) {
        return malformed(xml.errorString());
    }
    FeedVerdict verdict;
    if (newest && compareVersions(newest->build, currentBuild) > 0) {
        verdict.newer = newest;
    }
    return verdict;
}

} // namespace wf
