/*
 * Lists the machine's non-loopback IPv4 addresses: the first overload fetches the system's
 * interface list and frees it, the second walks a list and only reads it.
 */
#include "EgressAPI/EgressLocalAddresses.h"

#include <array>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace wf {

QStringList EgressLocalAddresses::ipv4() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0 || list == nullptr) {
        return {};
    }
    QStringList result = ipv4(list);
    freeifaddrs(list);
    return result;
}

QStringList EgressLocalAddresses::ipv4(const ifaddrs* interfaces) {
    QStringList result;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        const bool up = (entry->ifa_flags & IFF_UP) != 0;
        const bool loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        if (!up || loopback) {
            continue;
        }
        // An interface may have no address at all, so the pointer is tested before the family is
        // read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        std::array<char, NI_MAXHOST> host{};
        // NI_NUMERICHOST asks for the digits and no name lookup; sizeof(sockaddr_in) fits because
        // the family is already known to be AF_INET.
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0,
                        NI_NUMERICHOST) != 0) {
            continue;
        }
        const QString text = QString::fromUtf8(host.data());
        if (text.isEmpty() || text == QLatin1String("127.0.0.1") || result.contains(text)) {
            continue;
        }
        result.append(text);
    }
    return result;
}

} // namespace wf
