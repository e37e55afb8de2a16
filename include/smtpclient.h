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
 */
#ifndef SMTPCLIENT_H
#define SMTPCLIENT_H

#include "smtpwin.h"
#include "smtperrors.h"
#include "smtpversion.h"

#ifdef _WIN32
#include <shlwapi.h> /* DLLVERSIONINFO, DLLVER_PLATFORM_WINDOWS */
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Calling convention of every exported function (__stdcall on 32-bit
 * Windows). */
#define SMTPAPI WINAPI

/* On Windows the exports are listed in the module definition file; elsewhere
 * the library build marks them visible. */
#if !defined(_WIN32) && defined(SMTPCLIENT_BUILD)
#define SMTPCLIENT_API __attribute__((visibility("default")))
#else
#define SMTPCLIENT_API
#endif

#ifndef _WIN32
typedef LONG HRESULT;

/* Version record of DllGetVersion, laid out as the Windows shell's. */
typedef struct _DLLVERSIONINFO {
    DWORD cbSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformID;
} DLLVERSIONINFO;

#define DLLVER_PLATFORM_WINDOWS 0x00000001
#endif

/* A connection: slot index in the handle table plus the per-process base. */
typedef INT HCLIENT;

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
    DWORD dwSize;
    DWORD dwVersionMajor;
    DWORD dwVersionMinor;
    DWORD dwVersionBuild;
    DWORD dwOptions;
    DWORD dwReserved1;
    DWORD_PTR dwReserved2; /* address of the socket start-up record */
    CHAR szDescription[132];
} INITDATAA, *LPINITDATAA;

typedef struct tagINITDATAW {
    DWORD dwSize;
    DWORD dwVersionMajor;
    DWORD dwVersionMinor;
    DWORD dwVersionBuild;
    DWORD dwOptions;
    DWORD dwReserved1;
    DWORD_PTR dwReserved2;
    WCHAR szDescription[130];
} INITDATAW, *LPINITDATAW;

/* Security credentials of a secure connection; the strings are 8-bit in the
 * A record and wide in the W record. */
typedef struct tagSECURITYCREDENTIALSA {
    DWORD dwSize;
    DWORD dwProtocol; /* SECURITY_PROTOCOL_* mask; 0 = SSL2 | SSL3 | TLS1 */
    DWORD dwOptions;  /* SECURITY_CERTSTORE_* bits */
    DWORD dwReserved1;
    DWORD dwReserved2;
    LPSTR lpszUserName;
    LPSTR lpszPassword;  /* password of a PFX file */
    LPSTR lpszCertStore; /* system store name or PFX file path */
    LPSTR lpszCertName;  /* client certificate; null or empty = none */
    DWORD dwReserved3;
} SECURITYCREDENTIALSA, *LPSECURITYCREDENTIALSA;

typedef struct tagSECURITYCREDENTIALSW {
    DWORD dwSize;
    DWORD dwProtocol;
    DWORD dwOptions;
    DWORD dwReserved1;
    DWORD dwReserved2;
    LPWSTR lpszUserName;
    LPWSTR lpszPassword;
    LPWSTR lpszCertStore;
    LPWSTR lpszCertName;
    DWORD dwReserved3;
} SECURITYCREDENTIALSW, *LPSECURITYCREDENTIALSW;

/* Security details of a connection; the name strings belong to the
 * session. */
typedef struct tagSECURITYINFOA {
    DWORD dwSize;
    DWORD dwProtocol; /* SECURITY_PROTOCOL_* */
    DWORD dwCipher;   /* SECURITY_CIPHER_* */
    DWORD dwCipherStrength;
    DWORD dwHash; /* SECURITY_HASH_* */
    DWORD dwHashStrength;
    DWORD dwKeyExchange; /* SECURITY_KEYEX_* */
    DWORD dwCertStatus;  /* SECURITY_CERTIFICATE_* */
    SYSTEMTIME stCertIssued;
    SYSTEMTIME stCertExpires;
    LPSTR lpszCertIssuer;
    LPSTR lpszCertSubject;
} SECURITYINFOA, *LPSECURITYINFOA;

typedef struct tagSECURITYINFOW {
    DWORD dwSize;
    DWORD dwProtocol;
    DWORD dwCipher;
    DWORD dwCipherStrength;
    DWORD dwHash;
    DWORD dwHashStrength;
    DWORD dwKeyExchange;
    DWORD dwCertStatus;
    SYSTEMTIME stCertIssued;
    SYSTEMTIME stCertExpires;
    LPWSTR lpszCertIssuer;
    LPWSTR lpszCertSubject;
} SECURITYINFOW, *LPSECURITYINFOW;

/* Progress of the message being sent. */
typedef struct tagSMTPTRANSFERSTATUS {
    DWORD dwBytesTotal;
    DWORD dwBytesCopied;
    DWORD dwBytesPerSecond;
    DWORD dwTimeElapsed;
    DWORD dwTimeEstimated;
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
typedef VOID(CALLBACK *SMTPEVENTPROC)(HCLIENT hClient, UINT nEventId,
                                      DWORD dwError, DWORD_PTR dwParam);

/* ------------------------------------------------------------------------
 * Library lifecycle
 * ------------------------------------------------------------------------ */

/* Fills the shell's version record with the library's version. */
SMTPCLIENT_API HRESULT SMTPAPI DllGetVersion(DLLVERSIONINFO *pdvi);
/* Initialises the library for the caller; dwReserved is 0 or an INITDATA. */
SMTPCLIENT_API BOOL SMTPAPI SmtpInitializeA(DWORD_PTR dwReserved);
SMTPCLIENT_API BOOL SMTPAPI SmtpInitializeW(DWORD_PTR dwReserved);
/* Initialises the library with an alternative socket library module. */
SMTPCLIENT_API BOOL SMTPAPI SmtpInitializeExA(LPCSTR lpszModuleName,
                                              DWORD_PTR dwReserved);
SMTPCLIENT_API BOOL SMTPAPI SmtpInitializeExW(LPCWSTR lpszModuleName,
                                              DWORD_PTR dwReserved);
/* Undoes one initialisation; the last one releases every session. */
SMTPCLIENT_API VOID SMTPAPI SmtpUninitialize(VOID);

/* ------------------------------------------------------------------------
 * Errors
 * ------------------------------------------------------------------------ */

/* Returns the calling thread's last error. */
SMTPCLIENT_API DWORD SMTPAPI SmtpGetLastError(VOID);
/* Sets the calling thread's last error. */
SMTPCLIENT_API VOID SMTPAPI SmtpSetLastError(DWORD dwError);
/* Copies the message text of an error code; returns its length. */
SMTPCLIENT_API INT SMTPAPI SmtpGetErrorStringA(DWORD dwError, LPSTR lpszError,
                                               INT cbError);
SMTPCLIENT_API INT SMTPAPI SmtpGetErrorStringW(DWORD dwError, LPWSTR lpszError,
                                               INT cbError);

/* ------------------------------------------------------------------------
 * Client handles
 * ------------------------------------------------------------------------ */

/* Gives a session to another thread; returns the previous owner's id. */
SMTPCLIENT_API DWORD SMTPAPI SmtpAttachThread(HCLIENT hClient,
                                              DWORD dwThreadId);

/* ------------------------------------------------------------------------
 * Connecting
 * ------------------------------------------------------------------------ */

/* Connects to a server in blocking mode and returns the client handle. The
 * greeting must be 220 and HELO (or EHLO) answered with 2xx; any other code
 * fails the connect (WL_ERROR_UNEXPECTED_SERVER_RESPONSE unless the reply
 * table names an error for it). */
SMTPCLIENT_API HCLIENT SMTPAPI SmtpConnectA(
    LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
    LPCSTR lpszLocalName, LPSECURITYCREDENTIALSA lpCredentials);
SMTPCLIENT_API HCLIENT SMTPAPI SmtpConnectW(
    LPCWSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
    LPCWSTR lpszLocalName, LPSECURITYCREDENTIALSW lpCredentials);
/* Starts a connect; with a window it completes asynchronously. */
SMTPCLIENT_API HCLIENT SMTPAPI SmtpAsyncConnectA(
    LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
    LPCSTR lpszLocalName, LPSECURITYCREDENTIALSA lpCredentials, HWND hEventWnd,
    UINT uEventMsg);
SMTPCLIENT_API HCLIENT SMTPAPI SmtpAsyncConnectW(
    LPCWSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
    LPCWSTR lpszLocalName, LPSECURITYCREDENTIALSW lpCredentials, HWND hEventWnd,
    UINT uEventMsg);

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
SMTPCLIENT_API INT SMTPAPI SmtpCommandA(HCLIENT hClient, LPCSTR lpszCommand,
                                        LPCSTR lpszParam);
SMTPCLIENT_API INT SMTPAPI SmtpCommandW(HCLIENT hClient, LPCWSTR lpszCommand,
                                        LPCWSTR lpszParam);
/* Reads an owed reply, or returns the code of the last one. */
SMTPCLIENT_API INT SMTPAPI SmtpGetResultCode(HCLIENT hClient);
/* Copies the text of the last reply; returns its length. */
SMTPCLIENT_API INT SMTPAPI SmtpGetResultStringA(HCLIENT hClient,
                                                LPSTR lpszMessage,
                                                INT cbMessage);
SMTPCLIENT_API INT SMTPAPI SmtpGetResultStringW(HCLIENT hClient,
                                                LPWSTR lpszMessage,
                                                INT cbMessage);

/* ------------------------------------------------------------------------
 * Service extensions
 * ------------------------------------------------------------------------ */

/* Returns the SMTP_EXTOPT_* bits that the server announced. */
SMTPCLIENT_API BOOL SMTPAPI SmtpGetExtendedOptions(HCLIENT hClient,
                                                   LPDWORD lpdwOptions);

/* ------------------------------------------------------------------------
 * Connection control and state
 * ------------------------------------------------------------------------ */

/* Ends an open message, sends QUIT and releases the session. */
SMTPCLIENT_API INT SMTPAPI SmtpDisconnect(HCLIENT hClient);
/* Aborts the transaction (reconnecting in the middle of message data).
 * Clears a cancel. Refused (WL_ERROR_OPERATION_IN_PROGRESS) while a call of
 * the thread waits. */
SMTPCLIENT_API INT SMTPAPI SmtpReset(HCLIENT hClient);
/* Cancels a blocking operation; may be called from any thread. A wait of
 * the session ends within about 50 ms (WL_ERROR_OPERATION_CANCELED,
 * SMTP_EVENT_CANCEL); the session then sends nothing more until SmtpReset,
 * and SmtpDisconnect closes it without QUIT. */
SMTPCLIENT_API INT SMTPAPI SmtpCancel(HCLIENT hClient);
/* Returns the session's time limit in seconds. */
SMTPCLIENT_API INT SMTPAPI SmtpGetTimeout(HCLIENT hClient);
/* Sets the session's time limit in seconds (at most 600). It bounds each
 * whole reply (60 seconds when it is 0), each send (no limit when it is 0),
 * the handshake and the connect. */
SMTPCLIENT_API INT SMTPAPI SmtpSetTimeout(HCLIENT hClient, INT nTimeout);
/* Tells whether a blocking operation is in progress; any thread. */
SMTPCLIENT_API BOOL SMTPAPI SmtpIsBlocking(HCLIENT hClient);
/* Tells whether the session's TCP connect has completed. */
SMTPCLIENT_API BOOL SMTPAPI SmtpIsConnected(HCLIENT hClient);
/* Waits until data can be read; reports the bytes waiting. */
SMTPCLIENT_API BOOL SMTPAPI SmtpIsReadable(HCLIENT hClient, INT nTimeout,
                                           LPDWORD lpdwAvail);
/* Waits until data can be written. */
SMTPCLIENT_API BOOL SMTPAPI SmtpIsWritable(HCLIENT hClient, INT nTimeout);
/* Returns the session's SMTP_NOTIFY_* and SMTP_RETURN_* options. */
SMTPCLIENT_API BOOL SMTPAPI SmtpGetDeliveryOptions(HCLIENT hClient,
                                                   LPDWORD lpdwOptions);
/* Sets the delivery status notification options of later envelopes. */
SMTPCLIENT_API BOOL SMTPAPI SmtpSetDeliveryOptions(HCLIENT hClient,
                                                   DWORD dwOptions);

/* ------------------------------------------------------------------------
 * Envelope
 * ------------------------------------------------------------------------ */

/* Starts a transaction: RSET, then MAIL FROM with the sender. Returns the
 * 2xx code that accepted the sender; any other reply fails (SMTP_ERROR). */
SMTPCLIENT_API INT SMTPAPI SmtpCreateMessageA(HCLIENT hClient,
                                              LPCSTR lpszSender,
                                              DWORD dwMessageSize,
                                              DWORD dwReserved);
SMTPCLIENT_API INT SMTPAPI SmtpCreateMessageW(HCLIENT hClient,
                                              LPCWSTR lpszSender,
                                              DWORD dwMessageSize,
                                              DWORD dwReserved);
/* Sends RCPT TO for an address or a comma/semicolon separated list. Only a
 * 2xx reply accepts a recipient; returns the last accepted one's code, or
 * SMTP_ERROR with WL_ERROR_NO_VALID_RECIPIENTS when none was accepted, or
 * with the connection's error when it failed (no further RCPT goes out). */
SMTPCLIENT_API INT SMTPAPI SmtpAddRecipientA(HCLIENT hClient,
                                             LPCSTR lpszAddress);
SMTPCLIENT_API INT SMTPAPI SmtpAddRecipientW(HCLIENT hClient,
                                             LPCWSTR lpszAddress);

/* ------------------------------------------------------------------------
 * Message data
 * ------------------------------------------------------------------------ */

/* Sends message text (DATA on the first call); returns bytes sent, or, when
 * an asynchronous socket fills part-way, the bytes of lpBuffer taken. In
 * blocking mode all of the call's text is on the wire when it returns. */
SMTPCLIENT_API INT SMTPAPI SmtpWrite(HCLIENT hClient, LPCVOID lpBuffer,
                                     INT cbBuffer);
/* Sends the end-of-data marker and returns the server's verdict: the 2xx
 * code that accepted the message, else SMTP_ERROR (a 354 or any other class
 * with WL_ERROR_UNEXPECTED_SERVER_RESPONSE). */
SMTPCLIENT_API INT SMTPAPI SmtpCloseMessage(HCLIENT hClient);
/* Returns the session's SMTP_STATUS_* value; any thread. */
SMTPCLIENT_API INT SMTPAPI SmtpGetStatus(HCLIENT hClient);
/* Fills the transfer statistics of the current message; any thread. */
SMTPCLIENT_API INT SMTPAPI SmtpGetTransferStatus(HCLIENT hClient,
                                                 LPSMTPTRANSFERSTATUS lpStatus);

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
SMTPCLIENT_API INT SMTPAPI SmtpAppendMessageA(HCLIENT hClient,
                                              LPCVOID lpvMessage,
                                              DWORD dwMessageSize,
                                              DWORD dwOptions);
SMTPCLIENT_API INT SMTPAPI SmtpAppendMessageW(HCLIENT hClient,
                                              LPCVOID lpvMessage,
                                              DWORD dwMessageSize,
                                              DWORD dwOptions);
/* Runs a whole transaction: sender, recipients, message, end of data. With
 * a server that announces PIPELINING (SMTP_EXTOPT_PIPELINING) the envelope
 * and DATA go out in one write. The message source is read as by
 * SmtpAppendMessage. */
SMTPCLIENT_API INT SMTPAPI SmtpSendMessageA(HCLIENT hClient, LPCSTR lpszSender,
                                            LPCSTR lpszRecipient,
                                            LPCVOID lpvMessage,
                                            DWORD dwMessageSize,
                                            DWORD dwOptions);
SMTPCLIENT_API INT SMTPAPI SmtpSendMessageW(HCLIENT hClient, LPCWSTR lpszSender,
                                            LPCWSTR lpszRecipient,
                                            LPCVOID lpvMessage,
                                            DWORD dwMessageSize,
                                            DWORD dwOptions);

/* ------------------------------------------------------------------------
 * Authentication
 * ------------------------------------------------------------------------ */

/* Logs in with AUTH LOGIN. */
SMTPCLIENT_API INT SMTPAPI SmtpAuthenticateA(HCLIENT hClient, INT nAuthType,
                                             LPCSTR lpszUserName,
                                             LPCSTR lpszPassword);
SMTPCLIENT_API INT SMTPAPI SmtpAuthenticateW(HCLIENT hClient, INT nAuthType,
                                             LPCWSTR lpszUserName,
                                             LPCWSTR lpszPassword);

/* ------------------------------------------------------------------------
 * Address checks
 * ------------------------------------------------------------------------ */

/* Verifies an address with VRFY; copies the address of the reply. */
SMTPCLIENT_API INT SMTPAPI SmtpVerifyAddressA(HCLIENT hClient,
                                              LPCSTR lpszAddress,
                                              LPSTR lpszBuffer, INT cbBuffer);
SMTPCLIENT_API INT SMTPAPI SmtpVerifyAddressW(HCLIENT hClient,
                                              LPCWSTR lpszAddress,
                                              LPWSTR lpszBuffer, INT cbBuffer);
/* Expands an address with EXPN; copies the address of the reply. */
SMTPCLIENT_API INT SMTPAPI SmtpExpandAddressA(HCLIENT hClient,
                                              LPCSTR lpszAddress,
                                              LPSTR lpszBuffer, INT cbBuffer);
SMTPCLIENT_API INT SMTPAPI SmtpExpandAddressW(HCLIENT hClient,
                                              LPCWSTR lpszAddress,
                                              LPWSTR lpszBuffer, INT cbBuffer);

/* ------------------------------------------------------------------------
 * Date
 * ------------------------------------------------------------------------ */

/* Writes the current date and time in the form of a message header. */
SMTPCLIENT_API INT SMTPAPI SmtpGetCurrentDateA(LPSTR lpszDate, INT cbMaxDate);
SMTPCLIENT_API INT SMTPAPI SmtpGetCurrentDateW(LPWSTR lpszDate, INT cbMaxDate);

/* ------------------------------------------------------------------------
 * Security credentials
 * ------------------------------------------------------------------------ */

/* Builds a credentials record in one block and stores it in
 * *lppCredentials, releasing the record it held before. */
SMTPCLIENT_API BOOL SMTPAPI SmtpCreateSecurityCredentialsA(
    DWORD dwProtocol, DWORD dwOptions, LPCSTR lpszUserName, LPCSTR lpszPassword,
    LPCSTR lpszCertStore, LPCSTR lpszCertName, LPVOID lpvReserved,
    LPSECURITYCREDENTIALSA *lppCredentials);
SMTPCLIENT_API BOOL SMTPAPI SmtpCreateSecurityCredentialsW(
    DWORD dwProtocol, DWORD dwOptions, LPCWSTR lpszUserName,
    LPCWSTR lpszPassword, LPCWSTR lpszCertStore, LPCWSTR lpszCertName,
    LPVOID lpvReserved, LPSECURITYCREDENTIALSW *lppCredentials);
/* Releases a credentials record and clears the caller's pointer; the two
 * forms are one function. */
SMTPCLIENT_API VOID SMTPAPI
SmtpDeleteSecurityCredentialsA(LPSECURITYCREDENTIALSA *lppCredentials);
SMTPCLIENT_API VOID SMTPAPI
SmtpDeleteSecurityCredentialsW(LPSECURITYCREDENTIALSW *lppCredentials);

/* ------------------------------------------------------------------------
 * Security information
 * ------------------------------------------------------------------------ */

/* Fills the protocol, cipher and certificate details of a connection. */
SMTPCLIENT_API BOOL SMTPAPI
SmtpGetSecurityInformationA(HCLIENT hClient, LPSECURITYINFOA lpSecurityInfo);
SMTPCLIENT_API BOOL SMTPAPI
SmtpGetSecurityInformationW(HCLIENT hClient, LPSECURITYINFOW lpSecurityInfo);

/* ------------------------------------------------------------------------
 * Events
 * ------------------------------------------------------------------------ */

/* Sends all events to a window as the message uEventMsg. */
SMTPCLIENT_API INT SMTPAPI SmtpEnableEvents(HCLIENT hClient, HWND hEventWnd,
                                            UINT uEventMsg);
/* Sends the events of uEventMask to a window as the message uEventMsg. */
SMTPCLIENT_API INT SMTPAPI SmtpEnableEventsEx(HCLIENT hClient, HWND hEventWnd,
                                              UINT uEventMsg, UINT uEventMask);
/* Stops all event delivery and returns the session to blocking mode. */
SMTPCLIENT_API INT SMTPAPI SmtpDisableEvents(HCLIENT hClient);
/* Registers a callback for each event bit of nEventId. */
SMTPCLIENT_API INT SMTPAPI SmtpRegisterEvent(HCLIENT hClient, UINT nEventId,
                                             SMTPEVENTPROC lpfnEventProc,
                                             DWORD_PTR dwParam);
/* Holds back socket notifications, or re-posts the held ones. */
SMTPCLIENT_API INT SMTPAPI SmtpFreezeEvents(HCLIENT hClient, BOOL bFreeze);

/* ------------------------------------------------------------------------
 * Trace
 * ------------------------------------------------------------------------ */

/* Starts tracing the socket traffic into a file through the trace
 * library. */
SMTPCLIENT_API INT SMTPAPI SmtpEnableTraceA(LPCSTR lpszTraceFile,
                                            DWORD dwTraceFlags);
SMTPCLIENT_API INT SMTPAPI SmtpEnableTraceW(LPCWSTR lpszTraceFile,
                                            DWORD dwTraceFlags);
/* Releases one trace enabling. */
SMTPCLIENT_API INT SMTPAPI SmtpDisableTrace(VOID);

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
SMTPCLIENT_SIZE_CHECK(DLLVERSIONINFO, 20);
#undef SMTPCLIENT_SIZE_CHECK
#endif

#ifdef __cplusplus
}
#endif

#endif /* SMTPCLIENT_H */
