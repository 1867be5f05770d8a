/*
 * Turns a host name into its first IPv4 address in dotted text, asking getaddrinfo for AF_INET
 * results only; an empty name, a failed lookup or no printable address gives the input back
 * unchanged.
 */
#include "platform/HostResolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

std::string ResolveHostAddress(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list)
        return host;
    std::string result = host;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        auto* sin = reinterpret_cast<sockaddr_in*>(ai->ai_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) {
            result = text;
            break;
        }
    }
    // result already holds its own copy of the text, so the list can be freed.
    freeaddrinfo(list);
    return result;
}
