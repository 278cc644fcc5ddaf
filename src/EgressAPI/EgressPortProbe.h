#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <variant>

namespace wf {

// Whether something accepts TCP connections on a port of 127.0.0.1, which
// process listens there, and which port nearby is free. Connects, lists and,
// for the free-port search, binds a socket of its own for a moment; never
// touches another process's sockets. Every call blocks its thread (a
// probe for about its timeout, a listing until lsof has exited): run it off
// the GUI thread. Nothing throws; failures count as "free" / "nobody".
struct EgressPortProbe {
    struct Free {
        bool operator==(const Free&) const = default;
    };
    struct Occupied {
        std::optional<QString> holder; // "<command> (PID <n>)", none when it cannot be named
        bool operator==(const Occupied&) const = default;
    };
    using Result = std::variant<Free, Occupied>;

    static Result probe(std::uint16_t port, double timeoutSeconds);

    // The lowest port of [first, last] nobody accepts on and the server could
    // bind, or none.
    static std::optional<std::uint16_t> firstFreePort(std::uint16_t first, std::uint16_t last,
                                                      double timeoutSeconds);
    // None for a window of 0; otherwise start … min(start + window − 1, 65535).
    static std::optional<std::uint16_t> firstFreePort(std::uint16_t start, int windowSize,
                                                      double timeoutSeconds);

    // The raw listing of the port's TCP listeners, empty when there is none
    // or lsof cannot run.
    static QString lsofRaw(std::uint16_t port);

    // True when a TCP connection to 127.0.0.1:port is accepted within the timeout.
    static bool connectSucceeds(std::uint16_t port, double timeoutSeconds);
    // True when a socket with the server's options could bind the port on every address now.
    static bool bindSucceeds(std::uint16_t port);
    // "<command> (PID <n>)" of the listing's first data row, or none.
    static std::optional<QString> holderFromListing(const std::optional<QString>& listing);

    // The lsof program; a test may point it elsewhere.
    static QString lsofProgram;

private:
    static std::optional<QString> runLsof(std::uint16_t port);
};

} // namespace wf
