// fuzz_inet6addr.cpp - the library's IPv6 text parser against the C
// library's inet_pton, and its formatter against the parser: every text
// the one takes the other takes, with the same address; the text written
// for an address reads back as that address, and is written the same way
// again.
#include "frame/frame.h"
#include "net/wrappers.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// fuzz_inet6addr_posix.cpp: inet_pton(AF_INET6), kept apart because the
// POSIX socket headers and the library's Winsock header do not meet.
bool LibcParseIpv6(const char *lpszText, unsigned char *lpAddress);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    BYTE abOwn[INET6_ADDRESS_SIZE];
    unsigned char abLibc[INET6_ADDRESS_SIZE];
    bool bOwn = SockInet6Addr(text.c_str(), abOwn) != FALSE;
    bool bLibc = LibcParseIpv6(text.c_str(), abLibc);
    if (bOwn != bLibc || (bOwn && memcmp(abOwn, abLibc, 16) != 0))
        abort();
    if (!bOwn)
        return 0;
    char szText[INET6_TEXT_SIZE];
    SockInet6Ntoa(abOwn, szText, sizeof(szText));
    BYTE abAgain[INET6_ADDRESS_SIZE];
    if (!SockInet6Addr(szText, abAgain) || memcmp(abOwn, abAgain, 16) != 0)
        abort();
    char szAgain[INET6_TEXT_SIZE];
    SockInet6Ntoa(abAgain, szAgain, sizeof(szAgain));
    if (strcmp(szText, szAgain) != 0)
        abort();
    return 0;
}
