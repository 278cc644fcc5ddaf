/*
 * Checks over loopback whether the running server answers its health path, and keeps the latest
 * result for display. A state change, the timer, a new watcher or probeNow() leads to
 * runOneProbe(), which hands the blocking request to a worker and gets the outcome back on the GUI
 * thread in record(). A generation number ties each outcome to the server state it was started
 * under.
 */
#include "EgressAPI/EgressHealthProbe.h"

#include "Foundation/SerialQueue.h"

#include <QCoreApplication>
#include <curl/curl.h>

namespace wf {

EgressHealthProbe::EgressHealthProbe(std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent)
    , interval_(interval) {
    timer_.setInterval(interval_);
    connect(&timer_, &QTimer::timeout, this, [this] { runOneProbe(false); });
}

EgressHealthProbe::~EgressHealthProbe() = default;

void EgressHealthProbe::bind(EgressServerControl* server) {
    disconnect(connection_);
    server_ = server;
    if (!server) {
        apply(EgressAPIServerState::stopped());
        return;
    }
    // The signal reports later changes only, so the current state is applied by hand right after
    // connecting.
    connection_ = connect(server, &EgressServerControl::stateChanged, this, &EgressHealthProbe::apply);
    apply(server->state());
}

void EgressHealthProbe::apply(const EgressAPIServerState& state) {
    timer_.stop();
    // Makes record() drop the outcome of a probe still under way. That outcome then can't clear
    // probingNow_ either, so the flag is reset here; otherwise probeNow() would stay blocked.
    ++generation_;
    probingNow_ = false;
    if (state.kind == EgressAPIServerState::Kind::running) {
        lastKnownURL_ = QStringLiteral("http://127.0.0.1:%1/api/v1/health").arg(state.boundPort);
        if (watched_) {
            runOneProbe(false); // the first probe runs at once
            timer_.start();
        }
        return;
    }
    lastKnownURL_.reset();
    // Compared before the reset, so a second stop in a row emits nothing.
    const bool differs = reachability_ != Reachability::unknown || lastCheckAt_ || lastHTTPStatus_;
    reachability_ = Reachability::unknown;
    lastCheckAt_.reset();
    lastHTTPStatus_.reset();
    if (differs) {
        Q_EMIT changed();
    }
}

void EgressHealthProbe::setWatched(bool watched) {
    if (watched == watched_) {
        return;
    }
    watched_ = watched;
    if (!watched) {
        timer_.stop();
        return;
    }
    if (lastKnownURL_) {
        runOneProbe(false);
        timer_.start();
    }
}

void EgressHealthProbe::probeNow() {
    // The flag holds back repeated manual probes only; timer probes neither set nor clear it.
    if (!lastKnownURL_ || probingNow_) {
        return;
    }
    probingNow_ = true;
    runOneProbe(true);
}

void EgressHealthProbe::runOneProbe(bool fromProbeNow) {
    if (!lastKnownURL_) {
        return;
    }
    // The worker gets copies of the URL and generation and never touches the members; the probe
    // may be destroyed while the request runs.
    QPointer<EgressHealthProbe> self(this);
    const std::uint64_t generation = generation_;
    SerialQueue::runOnce("wf.egress.probe", [self, generation, fromProbeNow, url = *lastKnownURL_] {
        const Outcome outcome = request(url);
        QMetaObject::invokeMethod(
            qApp, // lives on the GUI thread
            [self, generation, fromProbeNow, outcome] {
                if (self) {
                    self->record(outcome, generation, fromProbeNow);
                }
            },
            Qt::QueuedConnection);
    });
}

void EgressHealthProbe::record(Outcome outcome, std::uint64_t generation, bool fromProbeNow) {
    if (generation != generation_) {
        return; // the server's state changed meanwhile
    }
    if (fromProbeNow) {
        probingNow_ = false;
    }
    reachability_ = outcome.reachability;
    lastHTTPStatus_ = outcome.status;
    lastCheckAt_ = QDateTime::currentDateTimeUtc();
    Q_EMIT changed();
}

EgressHealthProbe::Outcome EgressHealthProbe::request(const QString& url) {
    CURL* handle = curl_easy_init();
    if (!handle) {
        return {};
    }
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(handle, CURLOPT_URL, address.constData());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "wort-funk-self-probe");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 1000L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 1000L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROXY, ""); // straight to this machine, never a proxy
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    // Discards the body, which curl would otherwise write to stdout. Returning the full size
    // matters, as a smaller number makes curl abort the transfer. The plus turns the lambda into
    // the plain function pointer that the variadic call needs.
    curl_easy_setopt(
        handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    const CURLcode result = curl_easy_perform(handle);
    Outcome outcome;
    // An HTTP error still counts as CURLE_OK here: a 404 gives refused with status 404, while a
    // failed connection gives refused with no status set.
    if (result == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        outcome.status = int(status);
        outcome.reachability = status == 200 ? Reachability::reachable : Reachability::refused;
    } else {
        outcome.reachability =
            result == CURLE_OPERATION_TIMEDOUT ? Reachability::timeout : Reachability::refused;
    }
    curl_easy_cleanup(handle);
    return outcome;
}

} // namespace wf
