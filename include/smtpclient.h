/*
 * smtpclient.h - public interface of the smtpclient library: the exported
 * functions, the records they exchange with the application and every
 * constant an application passes in or reads back.
 *
 * Plain C, usable from C and C++. Functions that take or return text come in
 * an 8-bit form (suffix A) and a wide form (suffix W); the name without the
 * suffix selects one of them by UNICODE, as the Windows headers do. The error
 * codes (WL_ERROR_*) come from smtperrors.h, which the build generates from
 * the library's error list, and the version (SMTPCLIENT_VERSION_MAJOR,
 * _MINOR, _BUILD) from smtpversion.h, which it makes from the project's
 * version; both are installed beside this header.
 *
 * Widths: every integer field and parameter is 32 bits, except those that
 * carry an address, a handle or a caller's user value, which are
 * pointer-sized. On 32-bit Windows the records therefore have the sizes
 * checked at the end of this file.
 *
 * Types: the declarations use the library's prefixed names of the Windows
 * types (SMTP_BOOL, SMTP_DWORD, SMTP_LPCSTR, SMTP_HWND, from smtptypes.h).
 * On Windows they are the types of <windows.h>, which this header includes.
 * Elsewhere they are types of the same widths, and this header defines no
 * Windows name (no BOOL, BYTE, TRUE or WINAPI), so it combines with headers
 * that define those names their own way. A program written with the Windows
 * names, or one that uses the exported window, message, clipboard and
 * global-memory calls, includes smtpwin.h as well; its types are the
 * prefixed ones, so its values pass to these functions unchanged.
 */
#ifndef SMTPCLIENT_H
#define SMTPCLIENT_H

#include "smtptypes.h"
#include "smtperrors.h"
#include "smtpversion.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Calling convention of every exported function (__stdcall on 32-bit
 * Windows). */
#define SMTPAPI SMTP_WINAPI

/* On Windows the exports are listed in the module definition file; elsewhere
 * the library build marks them visible. */
#if !defined(_WIN32) && defined(SMTPCLIENT_BUILD)
#define SMTPCLIENT_API __attribute__((visibility("default")))
#else
#define SMTPCLIENT_API
#endif

/* A connection: slot index in the handle table plus the per-process base. */
typedef SMTP_INT HCLIENT;

/* ------------------------------------------------------------------------
 * Constants
 * ------------------------------------------------------------------------ */

/* Failure results and connection defaults. */
#define INVALID_CLIENT (-1)
#ifndef SMTP_ERROR /* the generated error list may carry it as well */
#define SMTP_ERROR (-1)
#endif
#define SMTP_PORT_DEFAULT 25
#define SMTP_PORT_SECURE 465
#define SMTP_TIMEOUT 60

/* INITDATA.dwOptions: 0 binds the socket library; a nonzero value binds it
 * only when it has SMTP_INIT_STARTUP. */
#define SMTP_INIT_DEFAULT 0x00000000
#define SMTP_INIT_STARTUP 0x20000000

/* Connect options. */
#define SMTP_OPTION_NONE 0x00000000
#define SMTP_OPTION_EXTENDED 0x00000001
#define SMTP_OPTION_SECURE 0x00001000
#define SMTP_OPTION_SECURE_NOEXT 0x00002000

/* Service extensions found in the server's EHLO reply. */
#define SMTP_EXTOPT_EXPN 0x00000001
#define SMTP_EXTOPT_VRFY 0x00000002
#define SMTP_EXTOPT_DSN 0x00000004
#define SMTP_EXTOPT_SIZE 0x00000008
#define SMTP_EXTOPT_ETRN 0x00000010
#define SMTP_EXTOPT_8BITMIME 0x00000020
#define SMTP_EXTOPT_AUTHLOGIN 0x00000040
#define SMTP_EXTOPT_STARTTLS 0x00000080
/* Beyond the eight above: the server takes pipelined commands (the keyword
   PIPELINING as a word of the EHLO reply, in any letter case).
   SmtpSendMessage then sends RSET, MAIL, every RCPT and DATA in one write and
   reads their replies in order; each reply still raises SMTP_EVENT_COMMAND
   and counts as it would in lock-step. SmtpCreateMessage, SmtpAddRecipient
   and SmtpCommand always go in lock-step. */
#define SMTP_EXTOPT_PIPELINING 0x00000100

/* Delivery status notification options (NOTIFY and RET parameters). */
#define SMTP_NOTIFY_DEFAULT 0x00000000
#define SMTP_NOTIFY_NEVER 0x00000001
#define SMTP_NOTIFY_SUCCESS 0x00000002
#define SMTP_NOTIFY_FAILURE 0x00000004
#define SMTP_NOTIFY_DELAY 0x00000008
#define SMTP_RETURN_HEADERS 0x00000010
#define SMTP_RETURN_MESSAGE 0x00000020

/* Message sources of SmtpAppendMessage and SmtpSendMessage. */
#define SMTP_MESSAGE_DEFAULT 0
#define SMTP_MESSAGE_MEMORY 1
#define SMTP_MESSAGE_FILE 2
#define SMTP_MESSAGE_CLIPBOARD 3
#define SMTP_MESSAGE_HGLOBAL 4

/* Authentication types: both name the LOGIN mechanism. */
#define SMTP_AUTH_DEFAULT 0
#define SMTP_AUTH_LOGIN 0

/* Session status returned by SmtpGetStatus. */
#define SMTP_STATUS_UNUSED 0
#define SMTP_STATUS_IDLE 1
#define SMTP_STATUS_CONNECT 2
#define SMTP_STATUS_READ 3
#define SMTP_STATUS_WRITE 4
#define SMTP_STATUS_DISCONNECT 5

/* Events, one bit each; the bit number is the callback slot. */
#define SMTP_EVENT_CONNECT 0x00000001
#define SMTP_EVENT_DISCONNECT 0x00000002
#define SMTP_EVENT_READ 0x00000004
#define SMTP_EVENT_WRITE 0x00000008
#define SMTP_EVENT_TIMEOUT 0x00000010
#define SMTP_EVENT_CANCEL 0x00000020
#define SMTP_EVENT_COMMAND 0x00000040
#define SMTP_EVENT_PROGRESS 0x00000080

/* Security protocols: single values and masks. */
/* Spelled as <winsock2.h> spells it, so both headers can be included. */
#ifndef SECURITY_PROTOCOL_NONE
#define SECURITY_PROTOCOL_NONE 0x0000
#endif
#define SECURITY_PROTOCOL_SSL2 0x00000001
#define SECURITY_PROTOCOL_SSL3 0x00000002
#define SECURITY_PROTOCOL_PCT1 0x00000004
#define SECURITY_PROTOCOL_TLS1 0x00000008
#define SECURITY_PROTOCOL_UNKNOWN 0x00000100
#define SECURITY_PROTOCOL_SSL 0x00000003
#define SECURITY_PROTOCOL_PCT 0x00000004
#define SECURITY_PROTOCOL_TLS 0x00000008
#define SECURITY_PROTOCOL_DEFAULT 0x00000007

/* Ciphers reported in SECURITYINFO.dwCipher. */
#define SECURITY_CIPHER_NONE 0x00000000
#define SECURITY_CIPHER_RC2 0x00000001
#define SECURITY_CIPHER_RC4 0x00000002
#define SECURITY_CIPHER_DES 0x00000004
#define SECURITY_CIPHER_DES3 0x00000008
#define SECURITY_CIPHER_SKIPJACK 0x00000010
#define SECURITY_CIPHER_UNKNOWN 0x00000100

/* Hashes reported in SECURITYINFO.dwHash. */
#define SECURITY_HASH_NONE 0x00000000
#define SECURITY_HASH_MD5 0x00000001
#define SECURITY_HASH_SHA 0x00000002
#define SECURITY_HASH_UNKNOWN 0x00000100

/* Key exchanges reported in SECURITYINFO.dwKeyExchange. */
#define SECURITY_KEYEX_NONE 0x00000000
#define SECURITY_KEYEX_RSA 0x00000001
#define SECURITY_KEYEX_KEA 0x00000002
#define SECURITY_KEYEX_DH 0x00000004
#define SECURITY_KEYEX_UNKNOWN 0x00000100

/* Server certificate status reported in SECURITYINFO.dwCertStatus. */
#define SECURITY_CERTIFICATE_NONE 0
#define SECURITY_CERTIFICATE_VALID 1
#define SECURITY_CERTIFICATE_NOMATCH 2
#define SECURITY_CERTIFICATE_EXPIRED 3
#define SECURITY_CERTIFICATE_REVOKED 4
#define SECURITY_CERTIFICATE_UNTRUSTED 5
#define SECURITY_CERTIFICATE_INVALID 6

/* Where SECURITYCREDENTIALS.dwOptions looks for the client certificate. */
#define SECURITY_CERTSTORE_USER 0x00000001
#define SECURITY_CERTSTORE_MACHINE 0x00000002
#define SECURITY_CERTSTORE_PFXFILE 0x00000004

/* Trace flags, passed to the trace library unchanged. */
#define TRACE_DEFAULT 0x00000000
#define TRACE_INFO 0x00000000
#define TRACE_ERROR 0x00000001
#define TRACE_WARNING 0x00000002
#define TRACE_HEXDUMP 0x00000004

/* ------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------ */

/* Initialisation record of SmtpInitialize and SmtpInitializeEx; dwSize is
 * set by the caller, the other fields are filled by the library. */
typedef struct tagINITDATAA {
    SMTP_DWORD dwSize;
    SMTP_DWORD dwVersionMajor;
    SMTP_DWORD dwVersionMinor;
    SMTP_DWORD dwVersionBuild;
    SMTP_DWORD dwOptions;
    SMTP_DWORD dwReserved1;
    SMTP_DWORD_PTR dwReserved2; /* address of the socket start-up record */
    SMTP_CHAR szDescription[132];
} INITDATAA, *LPINITDATAA;

typedef struct tagINITDATAW {
    SMTP_DWORD dwSize;
    SMTP_DWORD dwVersionMajor;
    SMTP_DWORD dwVersionMinor;
    SMTP_DWORD dwVersionBuild;
    SMTP_DWORD dwOptions;
    SMTP_DWORD dwReserved1;
    SMTP_DWORD_PTR dwReserved2;
    SMTP_WCHAR szDescription[130];
} INITDATAW, *LPINITDATAW;

/* Security credentials of a secure connection; the strings are 8-bit in the
 * A record and wide in the W record. */
typedef struct tagSECURITYCREDENTIALSA {
    SMTP_DWORD dwSize;
    /* SECURITY_PROTOCOL_* mask; 0 = SSL2 | SSL3 | TLS1 */
    SMTP_DWORD dwProtocol;
    SMTP_DWORD dwOptions; /* SECURITY_CERTSTORE_* bits */
    SMTP_DWORD dwReserved1;
    SMTP_DWORD dwReserved2;
    SMTP_LPSTR lpszUserName;
    SMTP_LPSTR lpszPassword;  /* password of a PFX file */
    SMTP_LPSTR lpszCertStore; /* system store name or PFX file path */
    SMTP_LPSTR lpszCertName;  /* client certificate; null or empty = none */
    SMTP_DWORD dwReserved3;
} SECURITYCREDENTIALSA, *LPSECURITYCREDENTIALSA;

typedef struct tagSECURITYCREDENTIALSW {
    SMTP_DWORD dwSize;
    SMTP_DWORD dwProtocol;
    SMTP_DWORD dwOptions;
    SMTP_DWORD dwReserved1;
    SMTP_DWORD dwReserved2;
    SMTP_LPWSTR lpszUserName;
    SMTP_LPWSTR lpszPassword;
    SMTP_LPWSTR lpszCertStore;
    SMTP_LPWSTR lpszCertName;
    SMTP_DWORD dwReserved3;
} SECURITYCREDENTIALSW, *LPSECURITYCREDENTIALSW;

/* Security details of a connection; the name strings belong to the
 * session. */
typedef struct tagSECURITYINFOA {
    SMTP_DWORD dwSize;
    SMTP_DWORD dwProtocol; /* SECURITY_PROTOCOL_* */
    SMTP_DWORD dwCipher;   /* SECURITY_CIPHER_* */
    SMTP_DWORD dwCipherStrength;
    SMTP_DWORD dwHash; /* SECURITY_HASH_* */
    SMTP_DWORD dwHashStrength;
    SMTP_DWORD dwKeyExchange; /* SECURITY_KEYEX_* */
    SMTP_DWORD dwCertStatus;  /* SECURITY_CERTIFICATE_* */
    SMTP_SYSTEMTIME stCertIssued;
    SMTP_SYSTEMTIME stCertExpires;
    SMTP_LPSTR lpszCertIssuer;
    SMTP_LPSTR lpszCertSubject;
} SECURITYINFOA, *LPSECURITYINFOA;

typedef struct tagSECURITYINFOW {
    SMTP_DWORD dwSize;
    SMTP_DWORD dwProtocol;
    SMTP_DWORD dwCipher;
    SMTP_DWORD dwCipherStrength;
    SMTP_DWORD dwHash;
    SMTP_DWORD dwHashStrength;
    SMTP_DWORD dwKeyExchange;
    SMTP_DWORD dwCertStatus;
    SMTP_SYSTEMTIME stCertIssued;
    SMTP_SYSTEMTIME stCertExpires;
    SMTP_LPWSTR lpszCertIssuer;
    SMTP_LPWSTR lpszCertSubject;
} SECURITYINFOW, *LPSECURITYINFOW;

/* Progress of the message being sent. */
typedef struct tagSMTPTRANSFERSTATUS {
    SMTP_DWORD dwBytesTotal;
    SMTP_DWORD dwBytesCopied;
    SMTP_DWORD dwBytesPerSecond;
    SMTP_DWORD dwTimeElapsed;
    SMTP_DWORD dwTimeEstimated;
} SMTPTRANSFERSTATUS, *LPSMTPTRANSFERSTATUS;

#ifdef UNICODE
typedef INITDATAW INITDATA;
typedef LPINITDATAW LPINITDATA;
typedef SECURITYCREDENTIALSW SECURITYCREDENTIALS;
typedef LPSECURITYCREDENTIALSW LPSECURITYCREDENTIALS;
typedef SECURITYINFOW SECURITYINFO;
typedef LPSECURITYINFOW LPSECURITYINFO;
#else
typedef INITDATAA INITDATA;
typedef LPINITDATAA LPINITDATA;
typedef SECURITYCREDENTIALSA SECURITYCREDENTIALS;
typedef LPSECURITYCREDENTIALSA LPSECURITYCREDENTIALS;
typedef SECURITYINFOA SECURITYINFO;
typedef LPSECURITYINFOA LPSECURITYINFO;
#endif

/* Event callback registered with SmtpRegisterEvent; dwError is 0 or the
 * error of the event, dwParam the value given at registration. */
typedef SMTP_VOID(SMTP_CALLBACK *SMTPEVENTPROC)(HCLIENT hClient,
                                                SMTP_UINT nEventId,
                                                SMTP_DWORD dwError,
                                                SMTP_DWORD_PTR dwParam);

/* ------------------------------------------------------------------------
 * Library lifecycle
 * ------------------------------------------------------------------------ */

/* Fills the shell's version record with the library's version. */
SMTPCLIENT_API SMTP_HRESULT SMTPAPI DllGetVersion(SMTP_DLLVERSIONINFO *pdvi);
/* Initialises the library for the caller; dwReserved is 0 or an INITDATA. */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpInitializeA(SMTP_DWORD_PTR dwReserved);
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpInitializeW(SMTP_DWORD_PTR dwReserved);
/* Initialises the library with an alternative socket library module. */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpInitializeExA(SMTP_LPCSTR lpszModuleName,
                                                   SMTP_DWORD_PTR dwReserved);
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpInitializeExW(SMTP_LPCWSTR lpszModuleName,
                                                   SMTP_DWORD_PTR dwReserved);
/* Undoes one initialisation; the last one releases every session. */
SMTPCLIENT_API SMTP_VOID SMTPAPI SmtpUninitialize(SMTP_VOID);

/* ------------------------------------------------------------------------
 * Errors
 * ------------------------------------------------------------------------ */

/* Returns the calling thread's last error. */
SMTPCLIENT_API SMTP_DWORD SMTPAPI SmtpGetLastError(SMTP_VOID);
/* Sets the calling thread's last error. */
SMTPCLIENT_API SMTP_VOID SMTPAPI SmtpSetLastError(SMTP_DWORD dwError);
/* Copies the message text of an error code; returns its length. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetErrorStringA(SMTP_DWORD dwError,
                                                    SMTP_LPSTR lpszError,
                                                    SMTP_INT cbError);
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetErrorStringW(SMTP_DWORD dwError,
                                                    SMTP_LPWSTR lpszError,
                                                    SMTP_INT cbError);

/* ------------------------------------------------------------------------
 * Client handles
 * ------------------------------------------------------------------------ */

/* Gives a session to another thread; returns the previous owner's id. */
SMTPCLIENT_API SMTP_DWORD SMTPAPI SmtpAttachThread(HCLIENT hClient,
                                                   SMTP_DWORD dwThreadId);

/* ------------------------------------------------------------------------
 * Connecting
 * ------------------------------------------------------------------------ */

/* Connects to a server in blocking mode and returns the client handle. The
 * greeting must be 220 and HELO (or EHLO) answered with 2xx; any other code
 * fails the connect (WL_ERROR_UNEXPECTED_SERVER_RESPONSE unless the reply
 * table names an error for it).
 *
 * lpszHostName is a dotted IPv4 address, an IPv6 address ("::1", also in
 * brackets: "[2001:db8::1]"), or a host name. A host name is resolved to
 * all its addresses, IPv6 and IPv4 in the resolver's order (IPv4 only with
 * a socket library that has no getaddrinfo), and they are tried in turn
 * within the one time limit nTimeout: an address that refuses or cannot be
 * reached is left at once, one that does not answer after its share of the
 * time left (with n addresses to go, 1/n of it). The connect fails with the
 * error of the last address tried. The certificate of a secure server is
 * checked against the host as given, an address without its brackets; a
 * reset that reconnects goes to the address that answered. Without
 * lpszLocalName an IPv6 connection introduces the client as
 * "[IPv6:address]". */
SMTPCLIENT_API HCLIENT SMTPAPI
SmtpConnectA(SMTP_LPCSTR lpszHostName, SMTP_INT nRemotePort, SMTP_INT nTimeout,
             SMTP_DWORD dwOptions, SMTP_LPCSTR lpszLocalName,
             LPSECURITYCREDENTIALSA lpCredentials);
SMTPCLIENT_API HCLIENT SMTPAPI
SmtpConnectW(SMTP_LPCWSTR lpszHostName, SMTP_INT nRemotePort, SMTP_INT nTimeout,
             SMTP_DWORD dwOptions, SMTP_LPCWSTR lpszLocalName,
             LPSECURITYCREDENTIALSW lpCredentials);
/* Starts a connect; with a window it completes asynchronously (the server's
 * addresses as for SmtpConnectA, each next one tried when the window hears
 * that the last failed; no time limit applies to the TCP connect). */
SMTPCLIENT_API HCLIENT SMTPAPI SmtpAsyncConnectA(
    SMTP_LPCSTR lpszHostName, SMTP_INT nRemotePort, SMTP_INT nTimeout,
    SMTP_DWORD dwOptions, SMTP_LPCSTR lpszLocalName,
    LPSECURITYCREDENTIALSA lpCredentials, SMTP_HWND hEventWnd,
    SMTP_UINT uEventMsg);
SMTPCLIENT_API HCLIENT SMTPAPI SmtpAsyncConnectW(
    SMTP_LPCWSTR lpszHostName, SMTP_INT nRemotePort, SMTP_INT nTimeout,
    SMTP_DWORD dwOptions, SMTP_LPCWSTR lpszLocalName,
    LPSECURITYCREDENTIALSW lpCredentials, SMTP_HWND hEventWnd,
    SMTP_UINT uEventMsg);

/* ------------------------------------------------------------------------
 * Commands and replies
 * ------------------------------------------------------------------------ */

/* Sends one command line and returns the code of the server's reply.
 * Refused without sending anything (SMTP_ERROR) while a call of the thread
 * waits (WL_ERROR_OPERATION_IN_PROGRESS), and once the connection timed
 * out, was cancelled or was lost (that error). The time limit bounds the
 * whole reply, however slowly it arrives; a reply of more than 1000 lines
 * or 64 KiB fails with WL_ERROR_INVALID_SERVER_RESPONSE. Bytes that arrive
 * behind a reply are kept for the next one. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpCommandA(HCLIENT hClient,
                                             SMTP_LPCSTR lpszCommand,
                                             SMTP_LPCSTR lpszParam);
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpCommandW(HCLIENT hClient,
                                             SMTP_LPCWSTR lpszCommand,
                                             SMTP_LPCWSTR lpszParam);
/* Reads an owed reply, or returns the code of the last one. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetResultCode(HCLIENT hClient);
/* Copies the text of the last reply; returns its length. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetResultStringA(HCLIENT hClient,
                                                     SMTP_LPSTR lpszMessage,
                                                     SMTP_INT cbMessage);
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetResultStringW(HCLIENT hClient,
                                                     SMTP_LPWSTR lpszMessage,
                                                     SMTP_INT cbMessage);

/* ------------------------------------------------------------------------
 * Service extensions
 * ------------------------------------------------------------------------ */

/* Returns the SMTP_EXTOPT_* bits that the server announced. */
SMTPCLIENT_API SMTP_BOOL SMTPAPI
SmtpGetExtendedOptions(HCLIENT hClient, SMTP_LPDWORD lpdwOptions);

/* ------------------------------------------------------------------------
 * Connection control and state
 * ------------------------------------------------------------------------ */

/* Ends an open message, sends QUIT and releases the session. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpDisconnect(HCLIENT hClient);
/* Aborts the transaction (reconnecting in the middle of message data).
 * Clears a cancel. Refused (WL_ERROR_OPERATION_IN_PROGRESS) while a call of
 * the thread waits. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpReset(HCLIENT hClient);
/* Cancels a blocking operation; may be called from any thread. A wait of
 * the session ends within about 50 ms (WL_ERROR_OPERATION_CANCELED,
 * SMTP_EVENT_CANCEL); the session then sends nothing more until SmtpReset,
 * and SmtpDisconnect closes it without QUIT. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpCancel(HCLIENT hClient);
/* Returns the session's time limit in seconds. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetTimeout(HCLIENT hClient);
/* Sets the session's time limit in seconds (at most 600). It bounds each
 * whole reply (60 seconds when it is 0), each send (no limit when it is 0),
 * the handshake and the connect. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpSetTimeout(HCLIENT hClient,
                                               SMTP_INT nTimeout);
/* Tells whether a blocking operation is in progress; any thread. */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpIsBlocking(HCLIENT hClient);
/* Tells whether the session's TCP connect has completed. */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpIsConnected(HCLIENT hClient);
/* Waits until data can be read; reports the bytes waiting. */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpIsReadable(HCLIENT hClient,
                                                SMTP_INT nTimeout,
                                                SMTP_LPDWORD lpdwAvail);
/* Waits until data can be written. */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpIsWritable(HCLIENT hClient,
                                                SMTP_INT nTimeout);
/* Returns the session's SMTP_NOTIFY_* and SMTP_RETURN_* options. */
SMTPCLIENT_API SMTP_BOOL SMTPAPI
SmtpGetDeliveryOptions(HCLIENT hClient, SMTP_LPDWORD lpdwOptions);
/* Sets the delivery status notification options of later envelopes. */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpSetDeliveryOptions(HCLIENT hClient,
                                                        SMTP_DWORD dwOptions);

/* ------------------------------------------------------------------------
 * Envelope
 * ------------------------------------------------------------------------ */

/* Starts a transaction: RSET, then MAIL FROM with the sender. Returns the
 * 2xx code that accepted the sender; any other reply fails (SMTP_ERROR). */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpCreateMessageA(HCLIENT hClient,
                                                   SMTP_LPCSTR lpszSender,
                                                   SMTP_DWORD dwMessageSize,
                                                   SMTP_DWORD dwReserved);
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpCreateMessageW(HCLIENT hClient,
                                                   SMTP_LPCWSTR lpszSender,
                                                   SMTP_DWORD dwMessageSize,
                                                   SMTP_DWORD dwReserved);
/* Sends RCPT TO for an address or a comma/semicolon separated list. Only a
 * 2xx reply accepts a recipient; returns the last accepted one's code, or
 * SMTP_ERROR with WL_ERROR_NO_VALID_RECIPIENTS when none was accepted, or
 * with the connection's error when it failed (no further RCPT goes out). */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpAddRecipientA(HCLIENT hClient,
                                                  SMTP_LPCSTR lpszAddress);
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpAddRecipientW(HCLIENT hClient,
                                                  SMTP_LPCWSTR lpszAddress);

/* ------------------------------------------------------------------------
 * Message data
 * ------------------------------------------------------------------------ */

/* Sends message text (DATA on the first call); returns bytes sent, or, when
 * an asynchronous socket fills part-way, the bytes of lpBuffer taken. In
 * blocking mode all of the call's text is on the wire when it returns. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpWrite(HCLIENT hClient,
                                          SMTP_LPCVOID lpBuffer,
                                          SMTP_INT cbBuffer);
/* Sends the end-of-data marker and returns the server's verdict: the 2xx
 * code that accepted the message, else SMTP_ERROR (a 354 or any other class
 * with WL_ERROR_UNEXPECTED_SERVER_RESPONSE). */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpCloseMessage(HCLIENT hClient);
/* Returns the session's SMTP_STATUS_* value; any thread. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetStatus(HCLIENT hClient);
/* Fills the transfer statistics of the current message; any thread. */
SMTPCLIENT_API SMTP_INT SMTPAPI
SmtpGetTransferStatus(HCLIENT hClient, LPSMTPTRANSFERSTATUS lpStatus);

/* ------------------------------------------------------------------------
 * Whole messages
 * ------------------------------------------------------------------------ */

/* Sends a message from memory, a file, the clipboard or a global block.
 * A message in memory (SMTP_MESSAGE_MEMORY or DEFAULT) is read where it is,
 * without a copy: the buffer must stay valid and unchanged until the call
 * returns (window messages are dispatched between chunks, so a handler must
 * not free it). Other sources are copied once. The text is gathered and
 * sent in large pieces, so SMTP_EVENT_PROGRESS and dwBytesCopied may run up
 * to 256 KiB ahead of the wire; all of it is sent before this call returns
 * (SmtpSendMessage sends the last piece together with the end-of-data
 * marker). */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpAppendMessageA(HCLIENT hClient,
                                                   SMTP_LPCVOID lpvMessage,
                                                   SMTP_DWORD dwMessageSize,
                                                   SMTP_DWORD dwOptions);
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpAppendMessageW(HCLIENT hClient,
                                                   SMTP_LPCVOID lpvMessage,
                                                   SMTP_DWORD dwMessageSize,
                                                   SMTP_DWORD dwOptions);
/* Runs a whole transaction: sender, recipients, message, end of data. With
 * a server that announces PIPELINING (SMTP_EXTOPT_PIPELINING) the envelope
 * and DATA go out in one write. The message source is read as by
 * SmtpAppendMessage. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpSendMessageA(
    HCLIENT hClient, SMTP_LPCSTR lpszSender, SMTP_LPCSTR lpszRecipient,
    SMTP_LPCVOID lpvMessage, SMTP_DWORD dwMessageSize, SMTP_DWORD dwOptions);
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpSendMessageW(
    HCLIENT hClient, SMTP_LPCWSTR lpszSender, SMTP_LPCWSTR lpszRecipient,
    SMTP_LPCVOID lpvMessage, SMTP_DWORD dwMessageSize, SMTP_DWORD dwOptions);

/* ------------------------------------------------------------------------
 * Authentication
 * ------------------------------------------------------------------------ */

/* Logs in with AUTH LOGIN. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpAuthenticateA(HCLIENT hClient,
                                                  SMTP_INT nAuthType,
                                                  SMTP_LPCSTR lpszUserName,
                                                  SMTP_LPCSTR lpszPassword);
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpAuthenticateW(HCLIENT hClient,
                                                  SMTP_INT nAuthType,
                                                  SMTP_LPCWSTR lpszUserName,
                                                  SMTP_LPCWSTR lpszPassword);

/* ------------------------------------------------------------------------
 * Address checks
 * ------------------------------------------------------------------------ */

/* Verifies an address with VRFY; copies the address of the reply. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpVerifyAddressA(HCLIENT hClient,
                                                   SMTP_LPCSTR lpszAddress,
                                                   SMTP_LPSTR lpszBuffer,
                                                   SMTP_INT cbBuffer);
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpVerifyAddressW(HCLIENT hClient,
                                                   SMTP_LPCWSTR lpszAddress,
                                                   SMTP_LPWSTR lpszBuffer,
                                                   SMTP_INT cbBuffer);
/* Expands an address with EXPN; copies the address of the reply. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpExpandAddressA(HCLIENT hClient,
                                                   SMTP_LPCSTR lpszAddress,
                                                   SMTP_LPSTR lpszBuffer,
                                                   SMTP_INT cbBuffer);
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpExpandAddressW(HCLIENT hClient,
                                                   SMTP_LPCWSTR lpszAddress,
                                                   SMTP_LPWSTR lpszBuffer,
                                                   SMTP_INT cbBuffer);

/* ------------------------------------------------------------------------
 * Date
 * ------------------------------------------------------------------------ */

/* Writes the current date and time in the form of a message header. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetCurrentDateA(SMTP_LPSTR lpszDate,
                                                    SMTP_INT cbMaxDate);
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetCurrentDateW(SMTP_LPWSTR lpszDate,
                                                    SMTP_INT cbMaxDate);

/* ------------------------------------------------------------------------
 * Security credentials
 * ------------------------------------------------------------------------ */

/* Builds a credentials record in one block and stores it in
 * *lppCredentials, releasing the record it held before. */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpCreateSecurityCredentialsA(
    SMTP_DWORD dwProtocol, SMTP_DWORD dwOptions, SMTP_LPCSTR lpszUserName,
    SMTP_LPCSTR lpszPassword, SMTP_LPCSTR lpszCertStore,
    SMTP_LPCSTR lpszCertName, SMTP_LPVOID lpvReserved,
    LPSECURITYCREDENTIALSA *lppCredentials);
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpCreateSecurityCredentialsW(
    SMTP_DWORD dwProtocol, SMTP_DWORD dwOptions, SMTP_LPCWSTR lpszUserName,
    SMTP_LPCWSTR lpszPassword, SMTP_LPCWSTR lpszCertStore,
    SMTP_LPCWSTR lpszCertName, SMTP_LPVOID lpvReserved,
    LPSECURITYCREDENTIALSW *lppCredentials);
/* Releases a credentials record and clears the caller's pointer; the two
 * forms are one function. */
SMTPCLIENT_API SMTP_VOID SMTPAPI
SmtpDeleteSecurityCredentialsA(LPSECURITYCREDENTIALSA *lppCredentials);
SMTPCLIENT_API SMTP_VOID SMTPAPI
SmtpDeleteSecurityCredentialsW(LPSECURITYCREDENTIALSW *lppCredentials);

/* ------------------------------------------------------------------------
 * Security information
 * ------------------------------------------------------------------------ */

/* Fills the protocol, cipher and certificate details of a connection. */
SMTPCLIENT_API SMTP_BOOL SMTPAPI
SmtpGetSecurityInformationA(HCLIENT hClient, LPSECURITYINFOA lpSecurityInfo);
SMTPCLIENT_API SMTP_BOOL SMTPAPI
SmtpGetSecurityInformationW(HCLIENT hClient, LPSECURITYINFOW lpSecurityInfo);

/* ------------------------------------------------------------------------
 * Events
 * ------------------------------------------------------------------------ */

/* Sends all events to a window as the message uEventMsg. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpEnableEvents(HCLIENT hClient,
                                                 SMTP_HWND hEventWnd,
                                                 SMTP_UINT uEventMsg);
/* Sends the events of uEventMask to a window as the message uEventMsg. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpEnableEventsEx(HCLIENT hClient,
                                                   SMTP_HWND hEventWnd,
                                                   SMTP_UINT uEventMsg,
                                                   SMTP_UINT uEventMask);
/* Stops all event delivery and returns the session to blocking mode. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpDisableEvents(HCLIENT hClient);
/* Registers a callback for each event bit of nEventId. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpRegisterEvent(HCLIENT hClient,
                                                  SMTP_UINT nEventId,
                                                  SMTPEVENTPROC lpfnEventProc,
                                                  SMTP_DWORD_PTR dwParam);
/* Holds back socket notifications, or re-posts the held ones. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpFreezeEvents(HCLIENT hClient,
                                                 SMTP_BOOL bFreeze);

/* ------------------------------------------------------------------------
 * Trace
 * ------------------------------------------------------------------------ */

/* Starts tracing the socket traffic into a file through the trace
 * library. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpEnableTraceA(SMTP_LPCSTR lpszTraceFile,
                                                 SMTP_DWORD dwTraceFlags);
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpEnableTraceW(SMTP_LPCWSTR lpszTraceFile,
                                                 SMTP_DWORD dwTraceFlags);
/* Releases one trace enabling. */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpDisableTrace(SMTP_VOID);

/* ------------------------------------------------------------------------
 * Names without suffix
 * ------------------------------------------------------------------------ */

#ifdef UNICODE
#define SmtpInitialize SmtpInitializeW
#define SmtpInitializeEx SmtpInitializeExW
#define SmtpGetErrorString SmtpGetErrorStringW
#define SmtpConnect SmtpConnectW
#define SmtpAsyncConnect SmtpAsyncConnectW
#define SmtpCommand SmtpCommandW
#define SmtpGetResultString SmtpGetResultStringW
#define SmtpCreateMessage SmtpCreateMessageW
#define SmtpAddRecipient SmtpAddRecipientW
#define SmtpAppendMessage SmtpAppendMessageW
#define SmtpSendMessage SmtpSendMessageW
#define SmtpAuthenticate SmtpAuthenticateW
#define SmtpVerifyAddress SmtpVerifyAddressW
#define SmtpExpandAddress SmtpExpandAddressW
#define SmtpGetCurrentDate SmtpGetCurrentDateW
#define SmtpCreateSecurityCredentials SmtpCreateSecurityCredentialsW
#define SmtpDeleteSecurityCredentials SmtpDeleteSecurityCredentialsW
#define SmtpGetSecurityInformation SmtpGetSecurityInformationW
#define SmtpEnableTrace SmtpEnableTraceW
#else
#define SmtpInitialize SmtpInitializeA
#define SmtpInitializeEx SmtpInitializeExA
#define SmtpGetErrorString SmtpGetErrorStringA
#define SmtpConnect SmtpConnectA
#define SmtpAsyncConnect SmtpAsyncConnectA
#define SmtpCommand SmtpCommandA
#define SmtpGetResultString SmtpGetResultStringA
#define SmtpCreateMessage SmtpCreateMessageA
#define SmtpAddRecipient SmtpAddRecipientA
#define SmtpAppendMessage SmtpAppendMessageA
#define SmtpSendMessage SmtpSendMessageA
#define SmtpAuthenticate SmtpAuthenticateA
#define SmtpVerifyAddress SmtpVerifyAddressA
#define SmtpExpandAddress SmtpExpandAddressA
#define SmtpGetCurrentDate SmtpGetCurrentDateA
#define SmtpCreateSecurityCredentials SmtpCreateSecurityCredentialsA
#define SmtpDeleteSecurityCredentials SmtpDeleteSecurityCredentialsA
#define SmtpGetSecurityInformation SmtpGetSecurityInformationA
#define SmtpEnableTrace SmtpEnableTraceA
#endif

/* ------------------------------------------------------------------------
 * Record sizes on 32-bit Windows, where the layout is fixed
 * ------------------------------------------------------------------------ */

#if defined(_WIN32) && !defined(_WIN64)
#define SMTPCLIENT_SIZE_CHECK(type, size)                                      \
    typedef char smtpclient_size_check_##type[(sizeof(type) == (size)) ? 1 : -1]
SMTPCLIENT_SIZE_CHECK(INITDATAA, 160);
SMTPCLIENT_SIZE_CHECK(INITDATAW, 288);
SMTPCLIENT_SIZE_CHECK(SECURITYCREDENTIALSA, 40);
SMTPCLIENT_SIZE_CHECK(SECURITYCREDENTIALSW, 40);
SMTPCLIENT_SIZE_CHECK(SECURITYINFOA, 72);
SMTPCLIENT_SIZE_CHECK(SECURITYINFOW, 72);
SMTPCLIENT_SIZE_CHECK(SMTPTRANSFERSTATUS, 20);
SMTPCLIENT_SIZE_CHECK(SMTP_DLLVERSIONINFO, 20);
#undef SMTPCLIENT_SIZE_CHECK
#endif

#ifdef __cplusplus
}
#endif

#endif /* SMTPCLIENT_H */
