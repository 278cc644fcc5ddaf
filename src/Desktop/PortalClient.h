#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

namespace wf {

// An a{sv} argument as Qt D-Bus hands it over (a map, or still marshalled).
QVariantMap demarshalMap(const QVariant& value);

// A session or request handle, whether sent as a string or an object path.
QString portalPathString(const QVariant& value);

// Receives the portal's signals on the portal thread.
class PortalSignalReceiver final : public QObject {
    Q_OBJECT
public:
    explicit PortalSignalReceiver(std::function<void(const QDBusMessage&)> deliver)
        : deliver_(std::move(deliver)) {}

public Q_SLOTS:
    void onSignal(const QDBusMessage& message) { deliver_(message); }

private:
    std::function<void(const QDBusMessage&)> deliver_;
};

// The desktop portal (org.freedesktop.portal.Desktop) on the session bus, with
// a thread of its own ("wf.portal") on which its answers and signals arrive.
// A portal request answers through a Request object's "Response" signal; the
// object path is known before the call, so the signal is subscribed to
// first and cannot be missed. Any thread may call; none of the calls needs
// the GUI thread's event loop.
class PortalClient final {
public:
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* objectPath = "/org/freedesktop/portal/desktop";

    struct Response {
        // 0 granted, 1 cancelled by the user, 2 ended otherwise.
        unsigned code = 2;
        QVariantMap results;
    };
    using SignalHandler = std::function<void(const QDBusMessage&)>;
    using ResponseHandler = std::function<void(std::expected<Response, QString>)>;
    using SessionEndHandler = std::function<void(const QString& reason)>;

    explicit PortalClient(QDBusConnection bus);
    ~PortalClient();
    PortalClient(const PortalClient&) = delete;
    PortalClient& operator=(const PortalClient&) = delete;

    bool isConnected() const { return bus_.isConnected(); }

    // What the portal says of one of its interfaces. A portal the bus starts
    // for this very question may take a while on a busy machine (at login,
    // say): no answer within the wait is "unanswered", which is not "absent".
    struct InterfaceOffer {
        bool answered = false;
        std::optional<unsigned> version; // absent: no portal, or no such interface
    };
    static constexpr std::chrono::milliseconds quickWait{5000};
    // Waits up to `wait` (less when the waits are aborted). Any thread.
    InterfaceOffer interfaceOffer(const QString& interface, std::chrono::milliseconds wait = quickWait) const;

    // Calls `method` with `arguments` followed by `options`, which gets a fresh
    // "handle_token", and waits up to `limit` for the request's response.
    // Fails with an English reason when the call fails or nothing answers in
    // time; a request left unanswered is closed (its dialog with it), also
    // when the call itself was not answered in time. A portal busy elsewhere
    // may still answer it after that (it opened the dialog only after the
    // close): `late`, when set, gets that answer, once, on the portal
    // thread, while the client lives.
    std::expected<Response, QString> request(const QString& interface, const QString& method,
                                             QVariantList arguments, QVariantMap options,
                                             std::chrono::milliseconds limit, ResponseHandler late = {});
    // Calls `method` as `request` does but returns at once: `done` runs once,
    // on the portal thread, with the response, the call's failure, or (when
    // `limit` is not zero) the news that nothing answered within `limit`.
    // Never runs once the client is gone.
    void requestAsync(const QString& interface, const QString& method, QVariantList arguments,
                      QVariantMap options, std::chrono::milliseconds limit, ResponseHandler done);
    // A plain method call without a request object; fails with the error text.
    std::expected<QDBusMessage, QString> call(const QString& interface, const QString& method,
                                              const QVariantList& arguments,
                                              std::chrono::milliseconds wait = quickWait) const;
    // Ends every wait of `request`, `call` and `interfaceOffer` at once, now and later (the owner is
    // going away). Any thread.
    void abortWaits();

    // Closes a session the portal handed out; best effort. Whether the portal
    // confirmed the close (answered its call) within 2 s.
    bool closeSession(const QString& sessionHandle) const;
    // The handle the portal gives the session this connection opens with
    // `sessionToken` (its "session_handle_token").
    QString sessionPath(const QString& sessionToken) const;
    // Closes the session at `sessionHandle` if there is one, without waiting:
    // a call sent after it on this connection reaches the portal after it.
    void closeSessionUnwaited(const QString& sessionHandle) const;

    // Calls `onEnd` once, on the portal thread, when the portal ends the session
    // (its "Closed" signal) or the portal itself leaves the bus; an English
    // reason for the log. Only while the client lives.
    void watchSession(const QString& sessionHandle, SessionEndHandler onEnd);

    // Calls `handler` on the portal thread for each signal `name` of the
    // portal's `interface`.
    bool subscribe(const QString& interface, const QString& name, SignalHandler handler);

    // Runs `task` on the portal thread after `delay`; dropped when the client
    // ends first.
    void schedule(std::chrono::milliseconds delay, std::function<void()> task);

    // A token unique within this process, usable as a D-Bus path element.
    static QString newToken(const char* prefix);

private:
    QString requestPath(const QString& token) const;
    // The caller's unique bus name as the portal writes it in its paths (":1.42" → "1_42").
    QString senderPathElement() const;
    // Withdraws the request at `path` (its Close); not waited for.
    void closeRequest(const QString& path) const;
    // Ends `request`'s wait for the request at `path`: its `response` if it
    // came, else true, with `late` (if any) taking an answer that comes yet.
    bool withdrawUnanswered(const QString& path, ResponseHandler late, std::optional<Response>& response);
    bool connectSignal(const QString& path, const QString& interface, const QString& name);
    void disconnectSignal(const QString& path, const QString& interface, const QString& name);
    void onSignal(const QDBusMessage& message);
    void finishRequest(const QString& path, std::expected<Response, QString> result);
    void endSessions(const QString& onlyPath, const QString& reason);
    // The reply to `pending`, or an error once `limit` passed or the waits
    // were aborted.
    QDBusMessage awaitReply(const QDBusPendingCall& pending, std::chrono::milliseconds limit) const;

    QDBusConnection bus_;
    QThread* thread_;
    QObject* receiver_; // lives on thread_, and is deleted there
    mutable std::mutex mutex_;
    mutable std::condition_variable answered_;
    bool aborted_ = false;
    std::map<QString, std::optional<Response>> waiting_; // request path → its response, once it came
    std::map<QString, SignalHandler> handlers_;          // "interface.name" → handler
    std::map<QString, ResponseHandler> answering_;       // request path → who takes its response
    std::map<QString, SessionEndHandler> sessions_;      // session handle → who hears of its end
    bool watchesOwner_ = false;
};

} // namespace wf
