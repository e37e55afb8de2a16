/*
 * ws2tcpip.h - the Windows Sockets 2 additions the platform layer's socket
 * module "WS2_32.DLL" implements beyond Windows Sockets 1.1: the IPv6
 * address family and socket address, and name resolution with getaddrinfo
 * and freeaddrinfo, with their Windows numbers and layouts.
 *
 * Read by the socket module and by programs that use it on Linux. The
 * library's core declares the same records under names of its own
 * (src/net/inet6.h), since the Windows header that has them does not go
 * together with <winsock.h> there. As <winsock.h>, this header and the
 * POSIX socket headers never meet in one file.
 */
#ifndef SMTPCLIENT_PLATFORM_WS2TCPIP_H
#define SMTPCLIENT_PLATFORM_WS2TCPIP_H

#include <winsock.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AF_INET6 23
#define PF_INET6 AF_INET6

struct in6_addr {
    union {
        u_char Byte[16];
        u_short Word[8];
    } u;
};
#define s6_addr u.Byte
typedef struct in6_addr IN6_ADDR, *PIN6_ADDR, *LPIN6_ADDR;

/* 28 bytes, port and address in network order. */
struct sockaddr_in6 {
    short sin6_family;
    u_short sin6_port;
    u_long sin6_flowinfo;
    struct in6_addr sin6_addr;
    u_long sin6_scope_id;
};
typedef struct sockaddr_in6 SOCKADDR_IN6, *PSOCKADDR_IN6, *LPSOCKADDR_IN6;

typedef struct addrinfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    size_t ai_addrlen;
    char *ai_canonname;
    struct sockaddr *ai_addr;
    struct addrinfo *ai_next;
} ADDRINFOA, *PADDRINFOA;

/* Flags of the hints. */
#define AI_PASSIVE 0x00000001
#define AI_CANONNAME 0x00000002
#define AI_NUMERICHOST 0x00000004
#define AI_NUMERICSERV 0x00000008
#define AI_ALL 0x00000100
#define AI_ADDRCONFIG 0x00000400
#define AI_V4MAPPED 0x00000800

/* Results of getaddrinfo: Winsock error numbers. */
#define EAI_AGAIN WSATRY_AGAIN
#define EAI_BADFLAGS WSAEINVAL
#define EAI_FAIL WSANO_RECOVERY
#define EAI_FAMILY WSAEAFNOSUPPORT
#define EAI_MEMORY 8 /* WSA_NOT_ENOUGH_MEMORY */
#define EAI_NONAME WSAHOST_NOT_FOUND
#define EAI_NODATA EAI_NONAME
#define EAI_SERVICE 10109 /* WSATYPE_NOT_FOUND */
#define EAI_SOCKTYPE WSAESOCKTNOSUPPORT

#ifdef __cplusplus
}
#endif

#endif /* SMTPCLIENT_PLATFORM_WS2TCPIP_H */
