/*
 * Talks to the desktop portal over D-Bus and turns its request, response and session signals into
 * blocking waits and callbacks. Every signal subscribed here goes to one receiver object on a
 * thread of its own, and onSignal sorts it there: a response wakes a blocked request or goes to
 * its stored handler, a session's end goes to its watcher, and the rest goes to the subscribed
 * handlers. The maps of waiting and answering requests, sessions and handlers, and the abort flag,
 * are shared between callers and that thread under one mutex. Handlers are taken out under the
 * mutex and called after it is released, so they may call back into the client. A request's path
 * is worked out before the call is sent, so that its response is already subscribed to when the
 * portal answers.
 */
#include "Desktop/PortalClient.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <utility>
#include <vector>

namespace wf {

namespace {

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");

QString portalService() {
    return QString::fromLatin1(PortalClient::service);
}

QString portalPath() {
    return QString::fromLatin1(PortalClient::objectPath);
}

} // namespace

// A map nested in a D-Bus message usually arrives still marshalled as a QDBusArgument and has to
// be streamed out; one that is a QVariantMap already is taken as it is. A value of another kind
// gives an empty map, so a caller cannot tell it from a map without entries.
QVariantMap demarshalMap(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
        return value.toMap();
    }
    QVariantMap map;
    if (value.canConvert<QDBusArgument>()) {
        qvariant_cast<QDBusArgument>(value) >> map;
    }
    return map;
}

// Takes a handle sent either as a D-Bus object path or as a plain string, since QVariant's own
// toString does not unpack an object path.
QString portalPathString(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    return value.toString();
}

PortalClient::PortalClient(QDBusConnection bus)
    : bus_(std::move(bus))
    , thread_(new QThread)
    , receiver_(new PortalSignalReceiver([this](const QDBusMessage& message) { onSignal(message); })) {
    // The receiver has no parent, which moveToThread requires. Once moved, its slots, and the
    // lambdas queued to it, run on the portal thread, and with them the handlers callers pass in.
    thread_->setObjectName(QStringLiteral("wf.portal"));
    receiver_->moveToThread(thread_);
    thread_->start();
}

// Empties the maps first, so that a signal still on its way finds no handler and is dropped.
// Handlers that have not been called by then are not told of the end: a pending asynchronous
// request gets no result and a watched session no reason. The swapped maps are locals, so what
// those handlers captured is destroyed only after the portal thread has finished.
PortalClient::~PortalClient() {
    std::map<QString, SignalHandler> handlers;
    std::map<QString, ResponseHandler> answering;
    std::map<QString, SessionEndHandler> sessions;
    bool watchesOwner = false;
    {
        std::lock_guard guard(mutex_);
        handlers.swap(handlers_);
        answering.swap(answering_);
        sessions.swap(sessions_);
        watchesOwner = std::exchange(watchesOwner_, false);
    }
    for (const auto& [key, handler] : handlers) {
        // The key is interface, dot, signal name, and the interface holds dots itself, so only the
        // last dot separates the two: "a.b.C.Changed" gives "a.b.C" and "Changed".
        const auto dot = key.lastIndexOf(QLatin1Char('.'));
        disconnectSignal(portalPath(), key.left(dot), key.mid(dot + 1));
    }
    for (const auto& [path, handler] : answering) {
        disconnectSignal(path, kRequestInterface, QStringLiteral("Response"));
    }
    for (const auto& [path, handler] : sessions) {
        disconnectSignal(path, kSessionInterface, QStringLiteral("Closed"));
    }
    if (watchesOwner) {
        bus_.disconnect(kBusService, kBusPath, kBusService, QStringLiteral("NameOwnerChanged"),
                        {portalService()}, QString(), receiver_, SLOT(onSignal(QDBusMessage)));
    }
    // The receiver and what it parents (call watchers, timers) are deleted on
    // the portal thread, which delivers to them, before that thread ends;
    // Qt's D-Bus thread hears of it there too. The answer hands what the
    // portal thread did over to this one.
    bool deleted = false;
    // The blocking call waits for the portal thread to run the lambda, so it would deadlock on
    // that thread itself: the client must not be destroyed from one of its own handlers.
    QMetaObject::invokeMethod(
        receiver_,
        [receiver = receiver_] {
            delete receiver;
            return true;
        },
        Qt::BlockingQueuedConnection, &deleted);
    receiver_ = nullptr;
    thread_->quit();
    // The thread must have ended before its QThread object is deleted; Qt aborts the process when
    // a running one is destroyed.
    thread_->wait();
    delete thread_;
}

// The counter is shared by all clients of the process and the process id tells processes apart, so
// no token repeats while this process runs. With prefix "app", process 4242 and a fresh counter,
// fetch_add returns 0 and the token is "app_4242_1".
QString PortalClient::newToken(const char* prefix) {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("%1_%2_%3")
        .arg(QString::fromLatin1(prefix))
        .arg(QCoreApplication::applicationPid())
        .arg(counter.fetch_add(1) + 1);
}

// Turns the connection's unique bus name into the form the portal uses within object paths, where
// colons and dots are not allowed: ":1.42" loses its first character and becomes "1_42".
QString PortalClient::senderPathElement() const {
    QString sender = bus_.baseService();
    sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return sender;
}

QString PortalClient::requestPath(const QString& token) const {
    // The portal names the request after the caller's unique bus name and the token.
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(senderPathElement(), token);
}

// Gives the path of a session before it exists, provided the caller hands the portal the same
// token as the session's handle token.
QString PortalClient::sessionPath(const QString& sessionToken) const {
    return QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
        .arg(senderPathElement(), sessionToken);
}

// Returns false when the subscription could not be made. To undo it, disconnectSignal needs the
// same path, interface and name.
bool PortalClient::connectSignal(const QString& path, const QString& interface, const QString& name) {
    return bus_.connect(portalService(), path, interface, name, receiver_, SLOT(onSignal(QDBusMessage)));
}

void PortalClient::disconnectSignal(const QString& path, const QString& interface, const QString& name) {
    bus_.disconnect(portalService(), path, interface, name, receiver_, SLOT(onSignal(QDBusMessage)));
}

// Tells a portal that has not answered yet, which may be worth asking again, from one that has
// answered without offering the interface. No bus connection counts as answered, with no version.
PortalClient::InterfaceOffer PortalClient::interfaceOffer(const QString& interface,
                                                          std::chrono::milliseconds wait) const {
    if (!bus_.isConnected()) {
        return {.answered = true, .version = std::nullopt};
    }
    QDBusMessage get = QDBusMessage::createMethodCall(portalService(), portalPath(),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    // The portal may be started on demand by this very call.
    const QDBusMessage reply = awaitReply(bus_.asyncCall(get, int(wait.count())), wait);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // Only a missing reply counts as unanswered, and awaitReply reports its own time limit and
        // an abort under that same error. Other errors, such as an unknown interface or a service
        // that cannot be started, are an answer.
        const QString error = reply.errorName();
        const bool unanswered = error == QDBusError::errorString(QDBusError::NoReply) ||
                                error == QDBusError::errorString(QDBusError::Timeout);
        return {.answered = !unanswered, .version = std::nullopt};
    }
    if (reply.arguments().isEmpty()) {
        return {.answered = true, .version = std::nullopt};
    }
    bool ok = false;
    // Properties.Get wraps the value in a D-Bus variant, which has to be opened before the number
    // can be read. A value that is not a number gives no version.
    const unsigned version = reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt(&ok);
    return {.answered = true, .version = ok ? std::optional<unsigned>(version) : std::nullopt};
}

// Blocks the calling thread for up to `wait`. The reply to a portal method that opens a request
// only says that the request exists; its outcome comes later as a Response signal.
std::expected<QDBusMessage, QString> PortalClient::call(const QString& interface, const QString& method,
                                                        const QVariantList& arguments,
                                                        std::chrono::milliseconds wait) const {
    QDBusMessage message = QDBusMessage::createMethodCall(portalService(), portalPath(), interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = awaitReply(bus_.asyncCall(message, int(wait.count())), wait);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return std::unexpected(QStringLiteral("%1.%2: %3").arg(interface, method, reply.errorMessage()));
    }
    return reply;
}

QDBusMessage PortalClient::awaitReply(const QDBusPendingCall& pending,
                                      std::chrono::milliseconds limit) const {
    // The reply arrives on Qt's D-Bus thread; a watcher on the portal thread
    // wakes this wait, which also looks now and then for itself (it may run
    // on the portal thread) and ends at once on an abort.
    QObject* receiver = receiver_;
    // The watcher is made on the portal thread because it reports through the event loop of the
    // thread it lives on. The lambda holds its own copy of the pending call, so it stays valid
    // when the wait gives up first.
    QMetaObject::invokeMethod(
        receiver,
        [this, receiver, pending] {
            auto* watcher = new QDBusPendingCallWatcher(pending, receiver);
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, receiver,
                             [this](QDBusPendingCallWatcher* finished) {
                                 finished->deleteLater();
                                 std::lock_guard guard(mutex_);
                                 answered_.notify_all();
                             });
        },
        Qt::QueuedConnection);
    // The longest sleep between two looks at the call. On the portal thread the watcher cannot run
    // while this waits, so there the reply is noticed only by these looks, up to 50 ms late.
    constexpr std::chrono::milliseconds step{50};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock guard(mutex_);
    // The reply is checked before the abort flag and the deadline, so one that is already there is
    // returned even after an abort.
    while (!pending.isFinished()) {
        if (aborted_) {
            return QDBusMessage::createError(QDBusError::NoReply, QStringLiteral("the wait was aborted"));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return QDBusMessage::createError(QDBusError::NoReply,
                                             QStringLiteral("no reply within %1 ms").arg(limit.count()));
        }
        // The sleep is cut to the time left: with 20 ms to the deadline it lasts 20 ms, not 50.
        answered_.wait_for(guard, std::min<std::chrono::steady_clock::duration>(step, deadline - now));
    }
    return pending.reply();
}

// Ends the blocking waits of all threads, in awaitReply and in request. Nothing here clears the
// flag again, so later waits end early too, unless their answer is already there. Asynchronous
// requests do not look at it.
void PortalClient::abortWaits() {
    std::lock_guard guard(mutex_);
    aborted_ = true;
    answered_.notify_all();
}

// Blocks for up to two seconds and returns true only when the portal confirmed the close. A
// handler given to watchSession for this session stays registered.
bool PortalClient::closeSession(const QString& sessionHandle) const {
    if (sessionHandle.isEmpty() || !bus_.isConnected()) {
        return false;
    }
    QDBusMessage close = QDBusMessage::createMethodCall(portalService(), sessionHandle, kSessionInterface,
                                                        QStringLiteral("Close"));
    // A portal that has left the bus holds no session: it is not started anew
    // only to be told so.
    close.setAutoStartService(false);
    return bus_.call(close, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

// The same close for callers that must not block; they do not learn whether it worked.
void PortalClient::closeSessionUnwaited(const QString& sessionHandle) const {
    if (sessionHandle.isEmpty() || !bus_.isConnected()) {
        return;
    }
    QDBusMessage close = QDBusMessage::createMethodCall(portalService(), sessionHandle, kSessionInterface,
                                                        QStringLiteral("Close"));
    close.setAutoStartService(false);
    // Where there is no such session the portal answers with an error nobody needs.
    bus_.send(close);
}

// Blocks until the portal's Response signal arrives. It must not run on the portal thread, because
// onSignal fills in the awaited entry there and could not do so while this waits. `limit` applies
// to the call and to the response in turn: with 2000 ms, a call answered after 1500 ms still
// leaves 2000 ms for the response.
std::expected<PortalClient::Response, QString>
PortalClient::request(const QString& interface, const QString& method, QVariantList arguments,
                      QVariantMap options, std::chrono::milliseconds limit, ResponseHandler late) {
    if (!bus_.isConnected()) {
        return std::unexpected(QStringLiteral("no session bus"));
    }
    const QString token = newToken("wortfunk");
    const QString path = requestPath(token);
    {
        std::lock_guard guard(mutex_);
        // The empty entry marks the path as awaited; onSignal stores a response only where it
        // finds one. It must be in place before the call, since the response may overtake the
        // call's own reply.
        waiting_[path] = std::nullopt;
    }
    if (!connectSignal(path, kRequestInterface, QStringLiteral("Response"))) {
        std::lock_guard guard(mutex_);
        waiting_.erase(path);
        return std::unexpected(QStringLiteral("cannot subscribe to the portal's response"));
    }
    // The token makes the portal create the request at `path`, where the subscription already
    // listens. Portal methods take the options as their last argument, so they are appended after
    // the caller's.
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    // A portal the bus is still starting takes the call once it runs.
    const auto sent = call(interface, method, arguments, limit);
    std::optional<Response> response;
    if (sent) {
        std::unique_lock guard(mutex_);
        // A response that came before this point ends the wait at once. An abort ends it as well
        // and leaves the entry empty.
        answered_.wait_for(guard, limit, [this, &path] { return aborted_ || waiting_[path].has_value(); });
    }
    if (withdrawUnanswered(path, std::move(late), response)) {
        // A request nobody waits for any more is withdrawn: a dialog it
        // opened (one the user may not even see) goes away, and the next
        // request asks anew instead of behind it. A portal that was only
        // slow to answer the call still makes the request (and may open its
        // dialog) after this gave up: the close follows the call on this
        // connection, so the portal has made the request by then.
        closeRequest(path);
        return std::unexpected(
            sent ? QStringLiteral("%1.%2: no answer within %3 ms").arg(interface, method).arg(limit.count())
                 : sent.error());
    }
    return *response;
}

// Returns true when no response came. Reading the entry, removing it and registering `late` happen
// under one lock, so a response arriving at this moment either is returned through `response` or
// goes to `late`, and is neither lost nor delivered twice. After an abort `late` is dropped.
bool PortalClient::withdrawUnanswered(const QString& path, ResponseHandler late,
                                      std::optional<Response>& response) {
    bool listening = false;
    {
        std::lock_guard guard(mutex_);
        response = waiting_[path];
        waiting_.erase(path);
        // From now on an answer goes to `late`, as a late answer to
        // `requestAsync` would (the response signal stays subscribed).
        if (!response && late && !aborted_) {
            answering_[path] = std::move(late);
            listening = true;
        }
    }
    // While `late` listens the subscription has to stay; finishRequest ends it when the answer
    // comes.
    if (!listening) {
        disconnectSignal(path, kRequestInterface, QStringLiteral("Response"));
    }
    return !response.has_value();
}

void PortalClient::closeRequest(const QString& path) const {
    if (!bus_.isConnected()) {
        return;
    }
    QDBusMessage close =
        QDBusMessage::createMethodCall(portalService(), path, kRequestInterface, QStringLiteral("Close"));
    close.setAutoStartService(false);
    // Not waited for: a request the portal has already ended answers with an
    // error nobody needs.
    bus_.send(close);
}

// Returns without waiting. `done` runs on the portal thread and at most once, with whichever comes
// first: the response, an error of the call or the time limit. A limit of zero or less sets no
// timer and leaves the call D-Bus's default timeout, so the user may then take any time to answer.
void PortalClient::requestAsync(const QString& interface, const QString& method, QVariantList arguments,
                                QVariantMap options, std::chrono::milliseconds limit, ResponseHandler done) {
    const QString what = interface + QLatin1Char('.') + method;
    const QString token = newToken("wortfunk");
    const QString path = requestPath(token);
    {
        std::lock_guard guard(mutex_);
        answering_[path] = std::move(done);
    }
    // Failures found at once are queued as well, so `done` does not run inside requestAsync on the
    // caller's stack. The inner lambda copies the path, since it runs when the caller's locals may
    // be gone.
    const auto failLater = [this, &path](const QString& reason) {
        QMetaObject::invokeMethod(
            receiver_, [this, path, reason] { finishRequest(path, std::unexpected(reason)); },
            Qt::QueuedConnection);
    };
    if (!bus_.isConnected()) {
        failLater(QStringLiteral("no session bus"));
        return;
    }
    if (!connectSignal(path, kRequestInterface, QStringLiteral("Response"))) {
        failLater(QStringLiteral("cannot subscribe to the portal's response"));
        return;
    }
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    QDBusMessage message = QDBusMessage::createMethodCall(portalService(), portalPath(), interface, method);
    message.setArguments(arguments);
    // A portal the bus is still starting takes the call once it runs.
    const QDBusPendingCall sent = bus_.asyncCall(message, limit.count() > 0 ? int(limit.count()) : -1);
    QObject* receiver = receiver_;
    // A watcher made after the reply has arrived still reports it, so queuing this loses nothing.
    // Only an error ends the request here; a successful reply leaves it open for the Response
    // signal.
    QMetaObject::invokeMethod(
        receiver,
        [this, receiver, sent, path, what] {
            auto* watcher = new QDBusPendingCallWatcher(sent, receiver);
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, receiver,
                             [this, path, what](QDBusPendingCallWatcher* finished) {
                                 finished->deleteLater();
                                 if (finished->isError()) {
                                     finishRequest(path, std::unexpected(QStringLiteral("%1: %2").arg(
                                                             what, finished->error().message())));
                                 }
                             });
        },
        Qt::QueuedConnection);
    if (limit.count() > 0) {
        // The timer is not cancelled when an answer comes first; finishRequest then finds no entry
        // for the path and does nothing.
        schedule(limit, [this, path, what, limit] {
            finishRequest(
                path,
                std::unexpected(QStringLiteral("%1: no answer within %2 ms").arg(what).arg(limit.count())));
        });
    }
}

// Decides between competing outcomes: whoever takes the handler out of the map delivers its
// result, and later ones find nothing. It is also reached for responses to a blocking request,
// which have no entry here unless a late handler was left.
void PortalClient::finishRequest(const QString& path, std::expected<Response, QString> result) {
    ResponseHandler done;
    {
        std::lock_guard guard(mutex_);
        auto found = answering_.find(path);
        if (found == answering_.end()) {
            return; // answered already
        }
        done = std::move(found->second);
        answering_.erase(found);
    }
    disconnectSignal(path, kRequestInterface, QStringLiteral("Response"));
    done(std::move(result));
}

// `onEnd` is called at most once, on the portal thread, when the portal closes the session or
// leaves the bus. Watching the same handle again replaces the earlier handler.
void PortalClient::watchSession(const QString& sessionHandle, SessionEndHandler onEnd) {
    bool watchOwner = false;
    {
        std::lock_guard guard(mutex_);
        sessions_[sessionHandle] = std::move(onEnd);
        // One subscription to the bus's owner changes serves all sessions: exchange returns the
        // old value, so only the first call gets true here. It is kept until the client is
        // destroyed.
        watchOwner = !std::exchange(watchesOwner_, true);
    }
    connectSignal(sessionHandle, kSessionInterface, QStringLiteral("Closed"));
    if (watchOwner) {
        // The extra argument filters on the signal's first argument, so the bus sends only changes
        // that concern the portal's name.
        bus_.connect(kBusService, kBusPath, kBusService, QStringLiteral("NameOwnerChanged"),
                     {portalService()}, QString(), receiver_, SLOT(onSignal(QDBusMessage)));
    }
}

// Ends the session at `onlyPath`, or every watched session when it is empty. Each entry is removed
// before its handler runs, so a handler may watch a new session without disturbing the loop.
void PortalClient::endSessions(const QString& onlyPath, const QString& reason) {
    std::vector<std::pair<QString, SessionEndHandler>> ended;
    {
        std::lock_guard guard(mutex_);
        for (auto session = sessions_.begin(); session != sessions_.end();) {
            if (onlyPath.isEmpty() || session->first == onlyPath) {
                ended.emplace_back(session->first, std::move(session->second));
                // erase returns the next entry; stepping on from the erased one would be invalid.
                session = sessions_.erase(session);
            } else {
                ++session;
            }
        }
    }
    for (auto& [path, onEnd] : ended) {
        disconnectSignal(path, kSessionInterface, QStringLiteral("Closed"));
        onEnd(reason);
    }
}

// Holds one handler per interface and signal name: subscribing again replaces the first. The
// handler is stored before the subscription, so the first signal already finds it.
bool PortalClient::subscribe(const QString& interface, const QString& name, SignalHandler handler) {
    {
        std::lock_guard guard(mutex_);
        handlers_[interface + QLatin1Char('.') + name] = std::move(handler);
    }
    return connectSignal(portalPath(), interface, name);
}

// Runs `task` once on the portal thread, which has the event loop a timer needs. The receiver is
// the timer's context, so a task still pending when the client is destroyed is dropped.
void PortalClient::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
    QObject* receiver = receiver_;
    QMetaObject::invokeMethod(
        receiver, [receiver, delay, task = std::move(task)] { QTimer::singleShot(delay, receiver, task); },
        Qt::QueuedConnection);
}

// Runs on the portal thread, so a slow handler holds up all later signals, timers and answers.
void PortalClient::onSignal(const QDBusMessage& message) {
    if (message.interface() == kRequestInterface) {
        const QVariantList args = message.arguments();
        Response response;
        if (!args.isEmpty()) {
            response.code = args.at(0).toUInt();
        }
        if (args.size() > 1) {
            response.results = demarshalMap(args.at(1));
        }
        {
            std::lock_guard guard(mutex_);
            // Only a blocking request has an entry here. The response is copied into it, because
            // the original is moved on to finishRequest below.
            auto found = waiting_.find(message.path());
            if (found != waiting_.end()) {
                found->second = response;
                answered_.notify_all();
            }
        }
        finishRequest(message.path(), std::move(response));
        return;
    }
    if (message.interface() == kSessionInterface && message.member() == QStringLiteral("Closed")) {
        endSessions(message.path(), QStringLiteral("the portal closed the session"));
        return;
    }
    if (message.interface() == kBusService && message.member() == QStringLiteral("NameOwnerChanged")) {
        const QVariantList args = message.arguments();
        // The arguments are the name, its old owner and its new owner. An empty new owner means
        // the portal is gone, and its sessions with it; a portal that has just started, with an
        // empty old owner and a new one such as ":1.51", ends nothing.
        if (args.size() >= 3 && args.at(0).toString() == portalService() && args.at(2).toString().isEmpty()) {
            endSessions({}, QStringLiteral("the desktop portal left the bus"));
        }
        return;
    }
    SignalHandler handler;
    {
        std::lock_guard guard(mutex_);
        auto found = handlers_.find(message.interface() + QLatin1Char('.') + message.member());
        if (found == handlers_.end()) {
            return;
        }
        // Copied rather than moved, because the signal can come again. The copy also keeps the
        // handler alive during the call if another thread replaces it meanwhile.
        handler = found->second;
    }
    handler(message);
}

} // namespace wf
