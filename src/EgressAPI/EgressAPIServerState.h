#pragma once

#include "Settings/Domains/EgressAccessMode.h"
#include "Settings/Domains/EgressAuthenticationMode.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <cstdint>
#include <expected>

namespace wf {

// The run state the API server publishes.
struct EgressAPIServerState {
    enum class Kind { stopped, starting, running, failed };
    Kind kind = Kind::stopped;
    std::uint16_t boundPort = 0;                              // running: the port asked for
    EgressAccessMode accessMode = EgressAccessMode::loopback; // running
    bool authenticated = false;                               // running: authentication is bearerToken
    QString message;                                          // failed

    static EgressAPIServerState stopped() { return {}; }
    static EgressAPIServerState starting() {
        return {Kind::starting, 0, EgressAccessMode::loopback, false, {}};
    }
    static EgressAPIServerState running(std::uint16_t port, EgressAccessMode mode, bool authenticated) {
        return {Kind::running, port, mode, authenticated, {}};
    }
    static EgressAPIServerState failed(const QString& message) {
        return {Kind::failed, 0, EgressAccessMode::loopback, false, message};
    }
    bool operator==(const EgressAPIServerState&) const = default;
};

// Why start() refused.
struct EgressServerError {
    enum class Kind { invalidPort, listenerInitFailed, alreadyRunning };
    Kind kind = Kind::alreadyRunning;
    std::uint16_t port = 0;
    QString host;       // listenerInitFailed: the access mode's raw value
    QString underlying; // listenerInitFailed: the system's own description

    static EgressServerError alreadyRunning() { return {Kind::alreadyRunning, 0, {}, {}}; }
    static EgressServerError invalidPort(std::uint16_t port) { return {Kind::invalidPort, port, {}, {}}; }

    QString description() const;
};

// What the supervisor needs of a server: start, stop and the state with its
// signal. The signal may be sent from any thread; connect with the default
// (auto) connection type to receive it on the receiver's thread.
class EgressServerControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::expected<void, EgressServerError> start(std::uint16_t port, EgressAccessMode accessMode,
                                                         EgressAuthenticationMode authMode) = 0;
    // Any thread but the server's own; returns within about 0.5 s.
    virtual void stop() = 0;
    virtual EgressAPIServerState state() const = 0;

Q_SIGNALS:
    void stateChanged(const wf::EgressAPIServerState& state);
};

} // namespace wf

Q_DECLARE_METATYPE(wf::EgressAPIServerState)
