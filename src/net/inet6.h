// inet6.h - the Winsock 2 records of IPv6 and of name resolution that the
// library uses, under names of its own: the Winsock 1.1 header the core
// includes declares neither, and the Winsock 2 headers do not go together
// with it. The layouts are Winsock 2's (SOCKADDR_IN6 of <ws2ipdef.h>; the
// getaddrinfo entry ADDRESSINFO, ADDRINFOA of <ws2def.h>, comes with the
// list of socket functions): the socket library reads and fills them as
// its own records.
#ifndef SMTPCLIENT_INET6_H
#define SMTPCLIENT_INET6_H

#include "core.h"
#include "net/socketfunctions.h"

// Winsock's number of the IPv6 address family (AF_INET6 of <winsock2.h>).
#define ADDRESS_FAMILY_INET6 23

// Bytes of an IPv6 address.
#define INET6_ADDRESS_SIZE 16

// The longest IPv6 text the formatter writes, terminator included: eight
// groups of four digits and seven colons, or six such groups and a dotted
// IPv4 tail (the 46 of INET6_ADDRSTRLEN).
#define INET6_TEXT_SIZE 46

// An IPv6 socket address: 28 bytes, port and address in network order.
typedef struct SOCKADDRIN6 {
    short sin6_family;
    u_short sin6_port;
    u_long sin6_flowinfo;
    BYTE sin6_addr[INET6_ADDRESS_SIZE];
    u_long sin6_scope_id;
} SOCKADDRIN6;

// A server address of either family, port included. sa.sa_family tells
// which member holds it.
typedef union SOCKETADDRESS {
    struct sockaddr sa;
    struct sockaddr_in in4;
    SOCKADDRIN6 in6;
} SOCKETADDRESS;

#endif
