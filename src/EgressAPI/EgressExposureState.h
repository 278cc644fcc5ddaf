#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <variant>

namespace wf {

// How the running transcript API is reachable, as the settings section shows
// it. Derived from the server's state by that section.
struct EgressExposureState {
    // The server runs in loopback mode.
    struct LocalOnly {
        std::uint16_t port = 0;
        bool authenticated = false;
        bool operator==(const LocalOnly&) const = default;
    };
    // Reserved for a server reachable through the tailnet; never derived today.
    struct TailnetReady {
        QUrl url;
        std::uint16_t port = 0;
        bool authenticated = false;
        bool operator==(const TailnetReady&) const = default;
    };
    // The server runs in tailnet mode, which this version does not offer.
    struct TailnetUnavailable {
        QString reason;
        bool operator==(const TailnetUnavailable&) const = default;
    };
    // The server listens on the local network; `addresses` as
    // EgressLocalAddresses::ipv4() gave them when the state was derived.
    struct LanPlaintext {
        QStringList addresses;
        std::uint16_t port = 0;
        bool authenticated = false;
        bool operator==(const LanPlaintext&) const = default;
    };
    struct Failed {
        QString reason;
        bool operator==(const Failed&) const = default;
    };
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    struct Starting {
        bool operator==(const Starting&) const = default;
    };

    std::variant<Stopped, Starting, LocalOnly, TailnetReady, TailnetUnavailable, LanPlaintext, Failed> value;

    bool operator==(const EgressExposureState&) const = default;
};

} // namespace wf
