// fuzz_inet6addr_posix.cpp - the C library's reading of IPv6 text, the
// model the fuzz target holds the library's own parser to. POSIX headers
// only.
#include <arpa/inet.h>
#include <sys/socket.h>

bool LibcParseIpv6(const char *lpszText, unsigned char *lpAddress) {
    return inet_pton(AF_INET6, lpszText, lpAddress) == 1;
}
