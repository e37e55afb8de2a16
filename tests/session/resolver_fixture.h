// resolver_fixture.h - a stand-in for the socket library's name resolution,
// for connects to a name with addresses of both families: the name
// kBothFamiliesName resolves to the loopback addresses 127.0.0.1 and ::1 in
// the order a test gives; every other name goes to the socket library's
// own getaddrinfo. The stand-in holds the table's two entries while it
// lives, and counts its lookups and the lists given back to it.
#ifndef SMTPCLIENT_TESTS_RESOLVER_FIXTURE_H
#define SMTPCLIENT_TESTS_RESOLVER_FIXTURE_H

#include "net/socketlib.h"

#include <string.h>

#include <vector>

namespace sessiontest {

inline const char kBothFamiliesName[] = "both.test";

enum class Family { Ipv4, Ipv6 };

inline const char *FamilyName(Family family) {
    return family == Family::Ipv6 ? "IPv6" : "IPv4";
}

class FakeResolver {
  public:
    explicit FakeResolver(std::vector<Family> order) {
        State &state = TheState();
        state = State();
        state.pfnRealGetAddrInfo = g_Sockets.pfn_getaddrinfo;
        state.pfnRealFreeAddrInfo = g_Sockets.pfn_freeaddrinfo;
        ADDRESSINFO *lpPrevious = nullptr;
        for (size_t i = 0; i < order.size() && i < 2; i++) {
            ADDRESSINFO &entry = state.aEntries[i];
            entry.ai_socktype = SOCK_STREAM;
            entry.ai_protocol = IPPROTO_TCP;
            if (order[i] == Family::Ipv6) {
                state.ipv6.sin6_family = ADDRESS_FAMILY_INET6;
                state.ipv6.sin6_addr[15] = 1;
                entry.ai_family = ADDRESS_FAMILY_INET6;
                entry.ai_addrlen = sizeof(state.ipv6);
                entry.ai_addr =
                    reinterpret_cast<struct sockaddr *>(&state.ipv6);
            } else {
                state.ipv4.sin_family = AF_INET;
                state.ipv4.sin_addr.s_addr =
                    g_Sockets.pfn_htonl(INADDR_LOOPBACK);
                entry.ai_family = AF_INET;
                entry.ai_addrlen = sizeof(state.ipv4);
                entry.ai_addr =
                    reinterpret_cast<struct sockaddr *>(&state.ipv4);
            }
            if (lpPrevious != nullptr)
                lpPrevious->ai_next = &entry;
            lpPrevious = &entry;
        }
        g_Sockets.pfn_getaddrinfo = GetAddrInfo;
        g_Sockets.pfn_freeaddrinfo = FreeAddrInfo;
    }
    ~FakeResolver() {
        g_Sockets.pfn_getaddrinfo = TheState().pfnRealGetAddrInfo;
        g_Sockets.pfn_freeaddrinfo = TheState().pfnRealFreeAddrInfo;
    }
    FakeResolver(const FakeResolver &) = delete;
    FakeResolver &operator=(const FakeResolver &) = delete;

    // Lookups of any name, and lists of kBothFamiliesName given back.
    int Lookups() const {
        return TheState().nLookups;
    }
    int ListsReturned() const {
        return TheState().nReturned;
    }

  private:
    struct State {
        decltype(SOCKETTABLE::pfn_getaddrinfo) pfnRealGetAddrInfo = nullptr;
        decltype(SOCKETTABLE::pfn_freeaddrinfo) pfnRealFreeAddrInfo = nullptr;
        ADDRESSINFO aEntries[2] = {};
        struct sockaddr_in ipv4 = {};
        SOCKADDRIN6 ipv6 = {};
        int nLookups = 0;
        int nReturned = 0;
    };
    static State &TheState() {
        static State state;
        return state;
    }

    static int WINAPI GetAddrInfo(const char *node, const char *service,
                                  const ADDRESSINFO *hints, ADDRESSINFO **res) {
        State &state = TheState();
        state.nLookups++;
        if (node != nullptr && strcmp(node, kBothFamiliesName) == 0) {
            *res = &state.aEntries[0];
            return 0;
        }
        if (state.pfnRealGetAddrInfo == nullptr)
            return WSANOTINITIALISED;
        return state.pfnRealGetAddrInfo(node, service, hints, res);
    }
    static void WINAPI FreeAddrInfo(ADDRESSINFO *ai) {
        State &state = TheState();
        if (ai == &state.aEntries[0])
            state.nReturned++;
        else if (state.pfnRealFreeAddrInfo != nullptr)
            state.pfnRealFreeAddrInfo(ai);
    }
};

} // namespace sessiontest

#endif
