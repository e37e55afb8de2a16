/**
 * @file smtpclient.h
 * @brief Public interface of the smtpclient library: the exported functions,
 * the records they exchange with the application and every constant an
 * application passes in or reads back.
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

/**
 * @mainpage smtpclient
 *
 * smtpclient submits mail to an SMTP server from a program written in C,
 * C++ or any language that calls a flat C interface. It connects (blocking,
 * or asynchronously with notification to a window), reads the greeting,
 * introduces the client with EHLO or HELO and records the service
 * extensions the server announces, secures the connection with TLS (STARTTLS
 * or TLS from the first byte), logs in with AUTH LOGIN, sends the envelope
 * with the SIZE and delivery status notification parameters, streams the
 * message text with CR LF line ends and leading periods doubled, and ends
 * the session with QUIT. A whole message can be sent in one call from
 * memory, a file, the clipboard or a global memory block.
 *
 * The library is a shared library on Linux (libsmtpclient.so, with a small
 * platform layer of its own for the window, message, clipboard, global
 * memory, socket and security interfaces it uses) and a DLL on Windows
 * (smtpclient.dll). One header, smtpclient.h, declares the whole interface;
 * the man page smtpclient(3) walks through it with a complete program, and
 * the examples folder of the source tree holds programs that build and run.
 *
 * @section sec_life The life of a session
 *
 * 1. SmtpInitializeA() before anything else; the calls are counted, each is
 *    undone by one SmtpUninitialize(), and a thread that calls it gets a
 *    last error of its own.
 * 2. SmtpConnectA() opens the connection and returns a client handle
 *    (#HCLIENT), or #INVALID_CLIENT. With #SMTP_OPTION_EXTENDED the client
 *    sends EHLO and SmtpGetExtendedOptions() tells what the server offers.
 *    #SMTP_OPTION_SECURE adds STARTTLS (it needs #SMTP_OPTION_EXTENDED);
 *    #SMTP_OPTION_SECURE together with #SMTP_OPTION_SECURE_NOEXT runs TLS
 *    from the first byte (port 465 as a rule). See @ref sec_tls.
 * 3. SmtpAuthenticateA() logs in, where the server asks for it.
 * 4. Either SmtpSendMessageA() for the whole transaction, or step by step:
 *    SmtpCreateMessageA() (the sender), SmtpAddRecipientA() (one address or
 *    a list), SmtpWrite() or SmtpAppendMessageA() for the text (DATA goes
 *    out with the first piece), SmtpCloseMessage() for the server's verdict.
 * 5. SmtpDisconnect() sends QUIT and releases the handle.
 * 6. SmtpUninitialize().
 *
 * @section sec_errors Results and errors
 *
 * Every function states its failure result: #SMTP_ERROR (-1) for functions
 * that return a reply code, a count or 0, #INVALID_CLIENT for a connect,
 * FALSE (0) for those that return a flag, 0 for those that return a length.
 * A failing call stores an error code in the calling thread's last error,
 * which SmtpGetLastError() returns and SmtpGetErrorStringA() turns into
 * text; the codes are the WL_ERROR_* constants of smtperrors.h (see
 * @ref smtp_errors). A successful call leaves the last error as it was
 * (SmtpInitializeA() clears it), so read it only after a failure.
 *
 * Calls that send an SMTP command return the server's reply code when the
 * reply accepts the command. A reply of the 4xx or 5xx class is a failure:
 * the call returns #SMTP_ERROR with the error that stands for the code
 * (550 is #WL_ERROR_INVALID_SENDER, 535 #WL_ERROR_AUTHENTICATION_FAILED,
 * any code without one of its own #WL_ERROR_UNEXPECTED_SERVER_RESPONSE),
 * and the code itself and the server's text stay readable with
 * SmtpGetResultCode() and SmtpGetResultStringA().
 *
 * @section sec_threads Threads
 *
 * A session belongs to one thread: the thread that connected it, or the
 * thread it was handed to with SmtpAttachThread(). Only that thread may
 * call the functions that take its handle; on any other thread they fail
 * with #WL_ERROR_NOT_HANDLE_OWNER. The exceptions are SmtpCancel(),
 * SmtpIsBlocking(), SmtpGetStatus() and SmtpGetTransferStatus(), which any
 * thread may call, and SmtpAttachThread() itself. The functions without a
 * handle (initialisation, errors, credentials, the date, the trace) may be
 * called on any thread; the last error is kept per thread for every thread
 * that initialised the library.
 *
 * While a blocking call waits for the network, the library dispatches the
 * thread's window messages, so the program's window procedures and event
 * handlers may run in the middle of a call. A handler may cancel or
 * disconnect the session; most other calls on a session of the thread
 * while a call waits fail with #WL_ERROR_OPERATION_IN_PROGRESS.
 *
 * @section sec_text 8-bit and wide text
 *
 * The A forms take 8-bit text: UTF-8 on Linux, the ANSI code page on
 * Windows. The W forms take UTF-16 text of #SMTP_WCHAR units (16 bits on
 * every platform; on Linux it is not @c wchar_t, use @c u"" literals and
 * @c char16_t) and convert it for the A form. Buffer sizes of the W forms
 * count #SMTP_WCHAR units. Message text itself is bytes: only
 * SmtpAppendMessageW() converts a message from memory or a global block;
 * SmtpSendMessageW() sends its message bytes as they are.
 *
 * @section sec_tls TLS
 *
 * | Options                                    | Port | Connection |
 * |--------------------------------------------|------|------------|
 * | #SMTP_OPTION_EXTENDED                      | 25 or 587 | plain |
 * | #SMTP_OPTION_EXTENDED \| #SMTP_OPTION_SECURE | 25 or 587 | STARTTLS after
 * EHLO | | #SMTP_OPTION_SECURE \| #SMTP_OPTION_SECURE_NOEXT (\|
 * #SMTP_OPTION_EXTENDED) | 465 | TLS from the first byte | | any, port 465 |
 * 465  | #SMTP_OPTION_SECURE is added: STARTTLS on port 465 |
 *
 * Port 465 alone does not mean TLS from the first byte: it only adds
 * #SMTP_OPTION_SECURE, which asks for STARTTLS (and fails with
 * #WL_ERROR_OPTION_NOT_SUPPORTED without #SMTP_OPTION_EXTENDED). A secure
 * session is never left unencrypted: a server that does not offer STARTTLS
 * fails the connect. The server's certificate must be trusted and issued
 * for the host name given to the connect (on Linux the trusted roots are
 * OpenSSL's, SSL_CERT_FILE and SSL_CERT_DIR included), else the connect
 * fails with #WL_ERROR_SECURITY_CERTIFICATE.
 *
 * @section sec_async Events and asynchronous mode
 *
 * A session reports what happens to it as events (@ref smtp_events): to a
 * callback per event kind (SmtpRegisterEvent()) and to a window as a message
 * (SmtpEnableEvents()). A blocking session raises the time-out, cancel,
 * command and progress events. SmtpAsyncConnectA() with a window starts an
 * asynchronous session: the call returns while the TCP connect is under
 * way and the window receives #SMTP_EVENT_CONNECT when the session stands;
 * the program then runs its own message loop (on Linux, GetMessageA() and
 * DispatchMessageA() of smtpwin.h). The whole-message calls run in blocking
 * mode for their duration and put the asynchronous mode back afterwards.
 *
 * @section sec_example A complete program
 *
 * @code
 * #include <smtpclient.h>
 * #include <stdio.h>
 *
 * int main(void) {
 *     static const char szMessage[] = "From: <me@example.org>\r\n"
 *                                     "Subject: hello\r\n\r\n"
 *                                     "Hello from smtpclient.\r\n";
 *     if (!SmtpInitializeA(0))
 *         return 1;
 *     HCLIENT hClient = SmtpConnectA("mail.example.org", 25, 30,
 *                                    SMTP_OPTION_EXTENDED, NULL, NULL);
 *     int nResult = 1;
 *     if (hClient != INVALID_CLIENT) {
 *         if (SmtpSendMessageA(hClient, "me@example.org", "you@example.org",
 *                              szMessage, 0, SMTP_MESSAGE_MEMORY) == 0)
 *             nResult = 0;
 *         SmtpDisconnect(hClient);
 *     }
 *     if (nResult != 0) {
 *         char szError[256];
 *         SmtpGetErrorStringA(SmtpGetLastError(), szError, sizeof(szError));
 *         fprintf(stderr, "%s\n", szError);
 *     }
 *     SmtpUninitialize();
 *     return nResult;
 * }
 * @endcode
 */
#ifndef SMTPCLIENT_H
#define SMTPCLIENT_H

#include "smtptypes.h"
#include "smtperrors.h"
#include "smtpversion.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup smtp_macros Declaration macros
 * @brief The macros that every exported declaration carries.
 * @{
 */

/** Calling convention of every exported function (__stdcall on 32-bit
 * Windows). */
#define SMTPAPI SMTP_WINAPI

/* On Windows the exports are listed in the module definition file; elsewhere
 * the library build marks them visible. */
#if !defined(_WIN32) && defined(SMTPCLIENT_BUILD)
#define SMTPCLIENT_API __attribute__((visibility("default")))
#else
/** Export marker of the declarations: empty for programs that use the
 * library; the library's own build makes the functions visible. */
#define SMTPCLIENT_API
#endif

/** @} */

/**
 * @brief A client handle: names one session (one connection).
 *
 * The slot index in the handle table plus a per-process base, so a handle
 * is a small positive number and never 0 or -1. #INVALID_CLIENT stands for
 * no session. A handle is valid from a successful connect until
 * SmtpDisconnect() or the last SmtpUninitialize(); afterwards the same
 * number may name a new session.
 */
typedef SMTP_INT HCLIENT;

/* ------------------------------------------------------------------------
 * Constants
 * ------------------------------------------------------------------------ */

/**
 * @defgroup smtp_defaults Failure results and connection defaults
 * @{
 */

/** Result of a connect that made no session. */
#define INVALID_CLIENT (-1)
#ifndef SMTP_ERROR /* the generated error list may carry it as well */
/** Failure result of the functions that return a reply code, a count or 0;
 * the last error tells why. */
#define SMTP_ERROR (-1)
#endif
/** Port of a connect with port 0 and without #SMTP_OPTION_SECURE. */
#define SMTP_PORT_DEFAULT 25
/** Port of a connect with port 0 and #SMTP_OPTION_SECURE. A connect to
 * this port adds #SMTP_OPTION_SECURE to its options. */
#define SMTP_PORT_SECURE 465
/** Time limit in seconds of a connect whose @p nTimeout is 0. */
#define SMTP_TIMEOUT 60

/** @} */

/**
 * @defgroup smtp_init Initialisation options
 * @brief Values of INITDATAA::dwOptions.
 *
 * 0 binds the socket library; a nonzero value binds it only when it has
 * #SMTP_INIT_STARTUP. An initialisation that does not bind the socket
 * library is not counted: connects then fail with
 * #WL_ERROR_NETWORK_NOT_INITIALIZED until an initialisation that binds it.
 * @{
 */
/** 0: bind and start the socket library. */
#define SMTP_INIT_DEFAULT 0x00000000
/** Bind and start the socket library, whatever other bits are set. */
#define SMTP_INIT_STARTUP 0x20000000
/** @} */

/**
 * @defgroup smtp_options Connect options
 * @brief The @p dwOptions bits of SmtpConnectA() and SmtpAsyncConnectA().
 *
 * See @ref sec_tls for the combinations that secure a session.
 * @{
 */
/** Plain SMTP: the client introduces itself with HELO and records no
 * extensions. */
#define SMTP_OPTION_NONE 0x00000000
/** Extended SMTP: EHLO, and the extensions of its reply are recorded
 * (SmtpGetExtendedOptions()). A server that refuses EHLO gets RSET and HELO
 * and the session goes on without extensions. Authentication, delivery
 * status notification, SIZE, pipelining and STARTTLS need it. */
#define SMTP_OPTION_EXTENDED 0x00000001
/** Secure session. Alone (or with #SMTP_OPTION_EXTENDED): STARTTLS after
 * EHLO, which needs #SMTP_OPTION_EXTENDED and a server that offers
 * STARTTLS, else the connect fails (#WL_ERROR_OPTION_NOT_SUPPORTED). With
 * #SMTP_OPTION_SECURE_NOEXT: TLS from the first byte. */
#define SMTP_OPTION_SECURE 0x00001000
/** Together with #SMTP_OPTION_SECURE: TLS from the first byte (implicit
 * TLS, port 465 as a rule), the handshake right after the TCP connect and
 * before the greeting. Without #SMTP_OPTION_SECURE it has no effect. */
#define SMTP_OPTION_SECURE_NOEXT 0x00002000
/** @} */

/**
 * @defgroup smtp_extensions Service extensions
 * @brief Bits of SmtpGetExtendedOptions(): what the server's EHLO reply
 * announced.
 *
 * The first eight are found as text anywhere in the reply (in upper case);
 * they add up over the EHLO replies of the session, except that STARTTLS
 * starts afresh with the EHLO of the secured session.
 * @{
 */
#define SMTP_EXTOPT_EXPN 0x00000001 /**< EXPN: SmtpExpandAddressA(). */
#define SMTP_EXTOPT_VRFY 0x00000002 /**< VRFY: SmtpVerifyAddressA(). */
/** DSN: delivery status notification (SmtpSetDeliveryOptions()). */
#define SMTP_EXTOPT_DSN 0x00000004
/** SIZE: MAIL FROM carries the message size given to
 * SmtpCreateMessageA(). */
#define SMTP_EXTOPT_SIZE 0x00000008
#define SMTP_EXTOPT_ETRN 0x00000010     /**< ETRN (remote queue start). */
#define SMTP_EXTOPT_8BITMIME 0x00000020 /**< 8BITMIME. */
/** AUTH with the LOGIN mechanism (AUTH=LOGIN, or AUTH and LOGIN in the
 * reply): SmtpAuthenticateA(). */
#define SMTP_EXTOPT_AUTHLOGIN 0x00000040
/** STARTTLS, the upgrade of #SMTP_OPTION_SECURE. */
#define SMTP_EXTOPT_STARTTLS 0x00000080
/** PIPELINING, as a word of the reply in any letter case; the latest EHLO
 * decides. SmtpSendMessageA() then sends RSET, MAIL, every RCPT and DATA in
 * one write and reads their replies in order; each reply still raises
 * #SMTP_EVENT_COMMAND and counts as it would in lock-step.
 * SmtpCreateMessageA(), SmtpAddRecipientA() and SmtpCommandA() always go in
 * lock-step. */
#define SMTP_EXTOPT_PIPELINING 0x00000100
/** PLAIN among the words of the server's AUTH line (in any letter case;
 * "AUTH=" lines count too): #SMTP_AUTH_PLAIN. The latest EHLO decides. */
#define SMTP_EXTOPT_AUTHPLAIN 0x00000200
/** XOAUTH2 among the words of the server's AUTH line, as for
 * #SMTP_EXTOPT_AUTHPLAIN: #SMTP_AUTH_XOAUTH2. */
#define SMTP_EXTOPT_XOAUTH2 0x00000400
/** @} */

/**
 * @defgroup smtp_delivery Delivery status notification options
 * @brief Values of SmtpSetDeliveryOptions(): the NOTIFY parameter of each
 * RCPT TO and the RET parameter of MAIL FROM.
 *
 * They go out only to a server that announced DSN. #SMTP_NOTIFY_NEVER
 * excludes the other NOTIFY bits; the other NOTIFY bits combine. A NOTIFY
 * list also names the original recipient (ORCPT), its address written as
 * xtext (a "+" or "=" in it, and any byte outside "!".."~", as "+" and two
 * hex digits: `ORCPT=rfc822;user+2Btag@example.com`).
 * @{
 */
/** No NOTIFY and no RET parameter: the server's own rules apply. */
#define SMTP_NOTIFY_DEFAULT 0x00000000
#define SMTP_NOTIFY_NEVER 0x00000001   /**< NOTIFY=NEVER: no notice at all. */
#define SMTP_NOTIFY_SUCCESS 0x00000002 /**< NOTIFY=SUCCESS: on delivery. */
#define SMTP_NOTIFY_FAILURE 0x00000004 /**< NOTIFY=FAILURE: on failure. */
#define SMTP_NOTIFY_DELAY 0x00000008   /**< NOTIFY=DELAY: on delay. */
/** RET=HDRS: a notice returns the message's headers only. */
#define SMTP_RETURN_HEADERS 0x00000010
/** RET=FULL: a notice returns the whole message (wins over
 * #SMTP_RETURN_HEADERS). */
#define SMTP_RETURN_MESSAGE 0x00000020
/** @} */

/**
 * @defgroup smtp_message_kinds Message sources
 * @brief The @p dwOptions of SmtpAppendMessageA() and SmtpSendMessageA(): what
 * @p lpvMessage is, and what size is used.
 *
 * Only the low 16 bits of @p dwOptions name the source; the others are
 * ignored.
 * @{
 */
/** The same as #SMTP_MESSAGE_MEMORY. */
#define SMTP_MESSAGE_DEFAULT 0
/** @p lpvMessage points to the message text, @p dwMessageSize bytes long;
 * a size of 0 means the text's own length up to its terminating zero. The
 * text is read where it is, without a copy. */
#define SMTP_MESSAGE_MEMORY 1
/** @p lpvMessage is the name of a regular file (8-bit, or UTF-16 for the W
 * forms) that holds the message; @p dwMessageSize is ignored and the size
 * is the file's. */
#define SMTP_MESSAGE_FILE 2
/** The message is the clipboard's 8-bit text (CF_TEXT); @p lpvMessage and
 * @p dwMessageSize are ignored. */
#define SMTP_MESSAGE_CLIPBOARD 3
/** @p lpvMessage is a global memory handle (HGLOBAL) whose block holds the
 * message; a size of 0 means the text's length up to its terminating zero
 * within the block, and a size beyond the block is refused. */
#define SMTP_MESSAGE_HGLOBAL 4
/** @} */

/**
 * @defgroup smtp_auth Authentication types
 * @brief The @p nAuthType of SmtpAuthenticateA().
 *
 * The value 1 is refused (#WL_ERROR_INVALID_AUTHENTICATION_TYPE), as is any
 * value not listed, before anything is sent. PLAIN and XOAUTH2 send one
 * Base64 response: on the AUTH line when that line fits 512 bytes, else
 * after the server's empty 334 challenge. Their passwords and tokens may
 * have any length; LOGIN takes at most 169 bytes each for the user name
 * and the password (#WL_ERROR_BUFFER_TOO_SMALL, before anything is sent).
 * A server that answers the response with a challenge (XOAUTH2's error
 * report) gets an empty line, PLAIN's gets "*" to cancel, and the call
 * fails with #WL_ERROR_AUTHENTICATION_FAILED. The session keeps the
 * mechanism, the user name and the whole secret for the login again after
 * a reconnecting SmtpReset().
 * @{
 */
#define SMTP_AUTH_DEFAULT 0 /**< AUTH LOGIN. */
#define SMTP_AUTH_LOGIN 0   /**< AUTH LOGIN. */
/** AUTH PLAIN: the response "\0user\0password". */
#define SMTP_AUTH_PLAIN 2
/** AUTH XOAUTH2 (OAuth 2.0): the password argument is the access token,
 * sent as "user=U\1auth=Bearer TOKEN\1\1". */
#define SMTP_AUTH_XOAUTH2 3
/** PLAIN when the server offers it (#SMTP_EXTOPT_AUTHPLAIN), else LOGIN. */
#define SMTP_AUTH_AUTO 4
/** @} */

/**
 * @defgroup smtp_status Session status
 * @brief Results of SmtpGetStatus().
 * @{
 */
#define SMTP_STATUS_UNUSED 0     /**< Not yet in use. */
#define SMTP_STATUS_IDLE 1       /**< Connected, no operation under way. */
#define SMTP_STATUS_CONNECT 2    /**< Connecting. */
#define SMTP_STATUS_READ 3       /**< Waiting for a reply. */
#define SMTP_STATUS_WRITE 4      /**< Sending. */
#define SMTP_STATUS_DISCONNECT 5 /**< Disconnecting. */
/** @} */

/**
 * @defgroup smtp_events Events
 * @brief The event kinds of SmtpRegisterEvent() and SmtpEnableEventsEx(),
 * one bit each; the bit number is the callback slot.
 *
 * An event goes first to the callback registered for its kind, then, when
 * an event window is set, to that window as its message with the client
 * handle as @c wParam and, as @c lParam, the event bit in the low 16 bits
 * and the low 16 bits of the error in the high 16 bits. While a handler
 * runs, the event's whole error is the thread's last error. The window
 * message is sent (not posted): it is handled before the operation goes on.
 * @{
 */
/** An asynchronous connect ended: the session stands (error 0) or failed
 * (the error; end the session with SmtpDisconnect()). */
#define SMTP_EVENT_CONNECT 0x00000001
/** The server closed the connection (asynchronous mode). */
#define SMTP_EVENT_DISCONNECT 0x00000002
/** Data from the server can be read (asynchronous mode). */
#define SMTP_EVENT_READ 0x00000004
/** Reserved: no operation raises it. */
#define SMTP_EVENT_WRITE 0x00000008
/** A wait ran out of time (#WL_ERROR_OPERATION_TIMEOUT). */
#define SMTP_EVENT_TIMEOUT 0x00000010
/** A wait was ended by SmtpCancel() (#WL_ERROR_OPERATION_CANCELED). */
#define SMTP_EVENT_CANCEL 0x00000020
/** A reply of the server was read: error 0 for a code from 100 to 399,
 * else the reply's error. */
#define SMTP_EVENT_COMMAND 0x00000040
/** A block of message text was taken by SmtpAppendMessageA() or
 * SmtpSendMessageA(); SmtpGetTransferStatus() tells how far the transfer
 * is. The text is gathered and sent in large pieces, so the count may run
 * up to 256 KiB ahead of what is on the wire. */
#define SMTP_EVENT_PROGRESS 0x00000080
/** @} */

/**
 * @defgroup smtp_security_protocols Security protocols
 * @brief SECURITYCREDENTIALSA::dwProtocol (a mask of accepted protocols) and
 * SECURITYINFOA::dwProtocol (the protocol in use).
 *
 * In a credentials record any of the bits SSL2, SSL3, PCT1 and TLS1 (and a
 * mask of 0) asks for TLS 1.2 or 1.3, whichever the server prefers; the
 * older protocols are never used. SECURITYINFOA::dwProtocol reports TLS 1.2
 * and TLS 1.3 as #SECURITY_PROTOCOL_UNKNOWN.
 * @{
 */
/* Spelled as <winsock2.h> spells it, so both headers can be included. */
#ifndef SECURITY_PROTOCOL_NONE
#define SECURITY_PROTOCOL_NONE 0x0000 /**< No security. */
#endif
#define SECURITY_PROTOCOL_SSL2 0x00000001 /**< SSL 2.0. */
#define SECURITY_PROTOCOL_SSL3 0x00000002 /**< SSL 3.0. */
#define SECURITY_PROTOCOL_PCT1 0x00000004 /**< PCT 1.0. */
#define SECURITY_PROTOCOL_TLS1 0x00000008 /**< TLS 1.0 (in a mask: TLS). */
/** A protocol without a constant of its own (TLS 1.2, TLS 1.3). */
#define SECURITY_PROTOCOL_UNKNOWN 0x00000100
#define SECURITY_PROTOCOL_SSL 0x00000003 /**< SSL 2.0 or 3.0. */
#define SECURITY_PROTOCOL_PCT 0x00000004 /**< PCT. */
#define SECURITY_PROTOCOL_TLS 0x00000008 /**< TLS. */
/** SSL 2.0, SSL 3.0 or PCT 1.0: in a mask, like every other value of the
 * group, TLS 1.2 or 1.3. */
#define SECURITY_PROTOCOL_DEFAULT 0x00000007
/** @} */

/**
 * @defgroup smtp_security_ciphers Ciphers
 * @brief SECURITYINFOA::dwCipher.
 * @{
 */
#define SECURITY_CIPHER_NONE 0x00000000     /**< None. */
#define SECURITY_CIPHER_RC2 0x00000001      /**< RC2. */
#define SECURITY_CIPHER_RC4 0x00000002      /**< RC4. */
#define SECURITY_CIPHER_DES 0x00000004      /**< DES. */
#define SECURITY_CIPHER_DES3 0x00000008     /**< Triple DES. */
#define SECURITY_CIPHER_SKIPJACK 0x00000010 /**< Skipjack. */
/** A cipher without a constant of its own (AES, ChaCha20). */
#define SECURITY_CIPHER_UNKNOWN 0x00000100
/** @} */

/**
 * @defgroup smtp_security_hashes Hashes
 * @brief SECURITYINFOA::dwHash.
 * @{
 */
#define SECURITY_HASH_NONE 0x00000000 /**< None. */
#define SECURITY_HASH_MD5 0x00000001  /**< MD5. */
#define SECURITY_HASH_SHA 0x00000002  /**< SHA-1. */
/** A hash without a constant of its own (the SHA-2 family). */
#define SECURITY_HASH_UNKNOWN 0x00000100
/** @} */

/**
 * @defgroup smtp_security_keyex Key exchanges
 * @brief SECURITYINFOA::dwKeyExchange.
 * @{
 */
#define SECURITY_KEYEX_NONE 0x00000000 /**< None. */
#define SECURITY_KEYEX_RSA 0x00000001  /**< RSA. */
#define SECURITY_KEYEX_KEA 0x00000002  /**< KEA. */
#define SECURITY_KEYEX_DH 0x00000004   /**< Diffie-Hellman. */
/** A key exchange without a constant of its own (elliptic-curve ones). */
#define SECURITY_KEYEX_UNKNOWN 0x00000100
/** @} */

/**
 * @defgroup smtp_security_certificate Server certificate status
 * @brief SECURITYINFOA::dwCertStatus.
 *
 * A secured session always reports #SECURITY_CERTIFICATE_VALID: a
 * certificate that does not pass the check fails the connect with
 * #WL_ERROR_SECURITY_CERTIFICATE.
 * @{
 */
#define SECURITY_CERTIFICATE_NONE 0      /**< No certificate (no TLS). */
#define SECURITY_CERTIFICATE_VALID 1     /**< Trusted and for this host. */
#define SECURITY_CERTIFICATE_NOMATCH 2   /**< Issued for another name. */
#define SECURITY_CERTIFICATE_EXPIRED 3   /**< Expired. */
#define SECURITY_CERTIFICATE_REVOKED 4   /**< Revoked. */
#define SECURITY_CERTIFICATE_UNTRUSTED 5 /**< From an untrusted issuer. */
#define SECURITY_CERTIFICATE_INVALID 6   /**< Not usable otherwise. */
/** @} */

/**
 * @defgroup smtp_certstore Client certificate sources
 * @brief SECURITYCREDENTIALSA::dwOptions: where the client certificate is
 * looked for. 0 counts as #SECURITY_CERTSTORE_USER.
 *
 * On Linux the current user's stores are folders under
 * $XDG_CONFIG_HOME/smtpclient/certstore (a store MY is the folder MY,
 * holding PKCS #12 files).
 * @{
 */
/** A store of the current user, named by lpszCertStore (default MY). */
#define SECURITY_CERTSTORE_USER 0x00000001
/** A store of the local machine, named by lpszCertStore (default MY). */
#define SECURITY_CERTSTORE_MACHINE 0x00000002
/** A PKCS #12 (PFX) file: lpszCertStore is its path, lpszPassword its
 * password. */
#define SECURITY_CERTSTORE_PFXFILE 0x00000004
/** @} */

/**
 * @defgroup smtp_trace Trace flags
 * @brief The @p dwTraceFlags of SmtpEnableTraceA(), passed to the trace
 * library unchanged.
 * @{
 */
#define TRACE_DEFAULT 0x00000000 /**< The calls and their results. */
#define TRACE_INFO 0x00000000    /**< The calls and their results. */
#define TRACE_ERROR 0x00000001   /**< Failed calls only. */
#define TRACE_WARNING 0x00000002 /**< Failed calls and warnings. */
#define TRACE_HEXDUMP 0x00000004 /**< The data as hex dumps as well. */
/** @} */

/* ------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------ */

/**
 * @defgroup smtp_records Records
 * @brief The records exchanged with the library. Each has an 8-bit form
 * (suffix A) and, where it holds text, a wide form (suffix W); the name
 * without the suffix selects one by UNICODE.
 * @{
 */

/**
 * @brief Initialisation record of SmtpInitializeA() and
 * SmtpInitializeExA().
 *
 * The caller sets @c dwSize and @c dwOptions; the library fills in the
 * rest.
 */
typedef struct tagINITDATAA {
    SMTP_DWORD dwSize;         /**< sizeof(INITDATAA), set by the caller. */
    SMTP_DWORD dwVersionMajor; /**< Major version of the library. */
    SMTP_DWORD dwVersionMinor; /**< Minor version of the library. */
    SMTP_DWORD dwVersionBuild; /**< Build number of the library. */
    /** In: an @ref smtp_init value. Out: 0. */
    SMTP_DWORD dwOptions;
    SMTP_DWORD dwReserved1; /**< Out: 0. */
    /** Out: the address of the socket library's start-up record. */
    SMTP_DWORD_PTR dwReserved2;
    /** Description of the library, zero-terminated. */
    SMTP_CHAR szDescription[132];
} INITDATAA, *LPINITDATAA;

/** @brief Wide form of INITDATAA, for SmtpInitializeW() and
 * SmtpInitializeExW(). */
typedef struct tagINITDATAW {
    SMTP_DWORD dwSize;         /**< sizeof(INITDATAW), set by the caller. */
    SMTP_DWORD dwVersionMajor; /**< Major version of the library. */
    SMTP_DWORD dwVersionMinor; /**< Minor version of the library. */
    SMTP_DWORD dwVersionBuild; /**< Build number of the library. */
    SMTP_DWORD dwOptions;      /**< As INITDATAA::dwOptions. */
    SMTP_DWORD dwReserved1;    /**< Out: 0. */
    /** Out: the address of the socket library's start-up record. */
    SMTP_DWORD_PTR dwReserved2;
    /** Description of the library, zero-terminated UTF-16. */
    SMTP_WCHAR szDescription[130];
} INITDATAW, *LPINITDATAW;

/**
 * @brief Security credentials of a secure connection: the accepted
 * protocols and an optional client certificate.
 *
 * Make one with SmtpCreateSecurityCredentialsA() or fill one in yourself;
 * the connect copies what it needs, so the record may go once the connect
 * has returned. Null strings are allowed.
 */
typedef struct tagSECURITYCREDENTIALSA {
    SMTP_DWORD dwSize; /**< sizeof(SECURITYCREDENTIALSA). */
    /** Accepted protocols, a mask of @ref smtp_security_protocols; 0
     * stands for SSL2 | SSL3 | TLS1. */
    SMTP_DWORD dwProtocol;
    SMTP_DWORD dwOptions;    /**< @ref smtp_certstore bits. */
    SMTP_DWORD dwReserved1;  /**< Reserved, 0. */
    SMTP_DWORD dwReserved2;  /**< Reserved, 0. */
    SMTP_LPSTR lpszUserName; /**< Kept with the record; not used. */
    SMTP_LPSTR lpszPassword; /**< Password of a PFX file. */
    /** System store name, or PFX file path. */
    SMTP_LPSTR lpszCertStore;
    /** Client certificate; null or empty for none. */
    SMTP_LPSTR lpszCertName;
    SMTP_DWORD dwReserved3; /**< Reserved, 0. */
} SECURITYCREDENTIALSA, *LPSECURITYCREDENTIALSA;

/** @brief Wide form of SECURITYCREDENTIALSA: the strings are UTF-16. */
typedef struct tagSECURITYCREDENTIALSW {
    SMTP_DWORD dwSize;        /**< sizeof(SECURITYCREDENTIALSW). */
    SMTP_DWORD dwProtocol;    /**< As SECURITYCREDENTIALSA::dwProtocol. */
    SMTP_DWORD dwOptions;     /**< @ref smtp_certstore bits. */
    SMTP_DWORD dwReserved1;   /**< Reserved, 0. */
    SMTP_DWORD dwReserved2;   /**< Reserved, 0. */
    SMTP_LPWSTR lpszUserName; /**< Kept with the record; not used. */
    SMTP_LPWSTR lpszPassword; /**< Password of a PFX file. */
    /** Store name, or PFX file path. */
    SMTP_LPWSTR lpszCertStore;
    /** Client certificate; null or empty for none. */
    SMTP_LPWSTR lpszCertName;
    SMTP_DWORD dwReserved3; /**< Reserved, 0. */
} SECURITYCREDENTIALSW, *LPSECURITYCREDENTIALSW;

/**
 * @brief Security details of a connection, filled by
 * SmtpGetSecurityInformationA().
 *
 * The caller sets @c dwSize; every other field is 0 for a session that is
 * not secured. The name strings belong to the session: they stay valid
 * until the next call of SmtpGetSecurityInformationA() for it or its
 * release.
 */
typedef struct tagSECURITYINFOA {
    SMTP_DWORD dwSize;     /**< sizeof(SECURITYINFOA), set by the caller. */
    SMTP_DWORD dwProtocol; /**< @ref smtp_security_protocols value. */
    SMTP_DWORD dwCipher;   /**< @ref smtp_security_ciphers value. */
    SMTP_DWORD dwCipherStrength; /**< Key length of the cipher in bits. */
    SMTP_DWORD dwHash;           /**< @ref smtp_security_hashes value. */
    SMTP_DWORD dwHashStrength;   /**< Length of the hash in bits. */
    SMTP_DWORD dwKeyExchange;    /**< @ref smtp_security_keyex value. */
    /** @ref smtp_security_certificate value. */
    SMTP_DWORD dwCertStatus;
    /** Start of the server certificate's validity (UTC). */
    SMTP_SYSTEMTIME stCertIssued;
    /** End of the server certificate's validity (UTC). */
    SMTP_SYSTEMTIME stCertExpires;
    /** Issuer of the server certificate ("CN=..., O=..."). */
    SMTP_LPSTR lpszCertIssuer;
    /** Subject of the server certificate ("CN=..."). */
    SMTP_LPSTR lpszCertSubject;
} SECURITYINFOA, *LPSECURITYINFOA;

/** @brief Wide form of SECURITYINFOA: the names are UTF-16. */
typedef struct tagSECURITYINFOW {
    SMTP_DWORD dwSize;     /**< sizeof(SECURITYINFOW), set by the caller. */
    SMTP_DWORD dwProtocol; /**< As SECURITYINFOA::dwProtocol. */
    SMTP_DWORD dwCipher;   /**< As SECURITYINFOA::dwCipher. */
    SMTP_DWORD dwCipherStrength;   /**< Key length of the cipher in bits. */
    SMTP_DWORD dwHash;             /**< As SECURITYINFOA::dwHash. */
    SMTP_DWORD dwHashStrength;     /**< Length of the hash in bits. */
    SMTP_DWORD dwKeyExchange;      /**< As SECURITYINFOA::dwKeyExchange. */
    SMTP_DWORD dwCertStatus;       /**< As SECURITYINFOA::dwCertStatus. */
    SMTP_SYSTEMTIME stCertIssued;  /**< Start of validity (UTC). */
    SMTP_SYSTEMTIME stCertExpires; /**< End of validity (UTC). */
    SMTP_LPWSTR lpszCertIssuer;    /**< Issuer of the server certificate. */
    SMTP_LPWSTR lpszCertSubject;   /**< Subject of the server certificate. */
} SECURITYINFOW, *LPSECURITYINFOW;

/**
 * @brief Progress of the message being sent, filled by
 * SmtpGetTransferStatus().
 *
 * The counters belong to the transaction that SmtpCreateMessageA() started
 * and count the bytes of the sources given to SmtpAppendMessageA() and
 * SmtpSendMessageA() (text written with SmtpWrite() alone is not counted).
 */
typedef struct tagSMTPTRANSFERSTATUS {
    SMTP_DWORD dwBytesTotal; /**< Bytes of the message to send. */
    /** Bytes taken so far; they may run up to 256 KiB ahead of the wire
     * while the text is gathered into large pieces. */
    SMTP_DWORD dwBytesCopied;
    SMTP_DWORD dwBytesPerSecond; /**< Average rate since the sender. */
    /** Whole seconds since the sender was accepted (until the end of the
     * data). */
    SMTP_DWORD dwTimeElapsed;
    /** Estimated seconds left: 0 in the first second, then 3600 while no
     * rate is known. */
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
typedef INITDATAA INITDATA;     /**< INITDATAA, or INITDATAW with UNICODE. */
typedef LPINITDATAA LPINITDATA; /**< Pointer to an INITDATA. */
/** SECURITYCREDENTIALSA, or SECURITYCREDENTIALSW with UNICODE. */
typedef SECURITYCREDENTIALSA SECURITYCREDENTIALS;
/** Pointer to a SECURITYCREDENTIALS. */
typedef LPSECURITYCREDENTIALSA LPSECURITYCREDENTIALS;
/** SECURITYINFOA, or SECURITYINFOW with UNICODE. */
typedef SECURITYINFOA SECURITYINFO;
typedef LPSECURITYINFOA LPSECURITYINFO; /**< Pointer to a SECURITYINFO. */
#endif

/**
 * @brief An event callback, registered with SmtpRegisterEvent().
 *
 * Runs on the session's thread, inside the call that raised the event (or
 * inside the message dispatch, for the events of the socket). It may call
 * the library, SmtpDisconnect() included; while it runs the session's
 * further events are dropped in asynchronous mode.
 *
 * @param hClient  the session.
 * @param nEventId the event, one @ref smtp_events bit.
 * @param dwError  0, or the error of the event (also the last error).
 * @param dwParam  the value given to SmtpRegisterEvent().
 */
typedef SMTP_VOID(SMTP_CALLBACK *SMTPEVENTPROC)(HCLIENT hClient,
                                                SMTP_UINT nEventId,
                                                SMTP_DWORD dwError,
                                                SMTP_DWORD_PTR dwParam);

/** @} */

/* ------------------------------------------------------------------------
 * Library lifecycle
 * ------------------------------------------------------------------------ */

/**
 * @defgroup smtp_lifecycle Library lifecycle
 * @brief Initialising and uninitialising the library, and its version.
 * @{
 */

/**
 * @brief Fills a version record with the library's version.
 *
 * @param pdvi the record; its @c cbSize must be 20. The library fills the
 *        major and minor version, the build number and the platform (1).
 * @return 0 (S_OK); 0x80000005 (E_POINTER) for a null @p pdvi, 0x80000003
 *         (invalid argument) for a @c cbSize other than 20. No last error
 *         is set.
 * @par Thread
 *      Any.
 */
SMTPCLIENT_API SMTP_HRESULT SMTPAPI DllGetVersion(SMTP_DLLVERSIONINFO *pdvi);
/**
 * @brief Initialises the library for the calling thread: binds and starts
 * the socket library and gives the thread its own last error.
 *
 * Call it before any other function that uses the network; the calls are
 * counted, and each is undone by one SmtpUninitialize(). Sessions can be
 * made only while the count is above 0.
 *
 * @param dwReserved 0, or the address of an INITDATAA (INITDATAW for the W
 *        form) whose @c dwSize is set; the library reports its version and
 *        description there, and its @c dwOptions selects whether the socket
 *        library is bound (@ref smtp_init).
 * @return TRUE on success, with the last error cleared. FALSE when
 *         @p dwReserved names a record of the wrong size
 *         (#WL_ERROR_INVALID_PARAMETER) or the socket library cannot be
 *         loaded or started (0x80040000 OR its error number).
 * @par Thread
 *      Any. A thread that calls it gets a last error of its own; the
 *      threads that never call it share one.
 */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpInitializeA(SMTP_DWORD_PTR dwReserved);
/** @brief Wide form of SmtpInitializeA(): @p dwReserved is 0 or an
 * INITDATAW.
 * @copydetails SmtpInitializeA */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpInitializeW(SMTP_DWORD_PTR dwReserved);
/**
 * @brief Initialises the library as SmtpInitializeA() does, with another
 * socket library module.
 *
 * @param lpszModuleName the module of the socket library, or null for the
 *        library's own (WSOCK32.DLL on Windows, the platform layer's socket
 *        module on Linux).
 * @param dwReserved 0, or the address of an INITDATAA, as for
 *        SmtpInitializeA().
 * @return TRUE on success; FALSE as for SmtpInitializeA(), also when the
 *         module cannot be loaded.
 * @par Thread
 *      Any.
 */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpInitializeExA(SMTP_LPCSTR lpszModuleName,
                                                   SMTP_DWORD_PTR dwReserved);
/** @brief Wide form of SmtpInitializeExA(): the module name is UTF-16 and
 * @p dwReserved is 0 or an INITDATAW.
 * @copydetails SmtpInitializeExA */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpInitializeExW(SMTP_LPCWSTR lpszModuleName,
                                                   SMTP_DWORD_PTR dwReserved);
/**
 * @brief Undoes one initialisation.
 *
 * The last one releases every session of every thread (without QUIT),
 * restores the windows the library took over, releases one trace enabling
 * and the socket library. A call without a matching initialisation does
 * nothing.
 *
 * @return nothing; the call cannot fail.
 * @par Thread
 *      Any.
 */
SMTPCLIENT_API SMTP_VOID SMTPAPI SmtpUninitialize(SMTP_VOID);

/** @} */

/* ------------------------------------------------------------------------
 * Errors
 * ------------------------------------------------------------------------ */

/**
 * @defgroup smtp_error_functions Errors
 * @brief The calling thread's last error and the texts of error codes.
 * @{
 */

/**
 * @brief Returns the calling thread's last error.
 *
 * Threads that initialised the library have an error of their own; other
 * threads share one process-wide value.
 *
 * @return a WL_ERROR_* code (@ref smtp_errors), 0x80040000 OR a socket
 *         error number, or 0.
 * @par Thread
 *      Any.
 */
SMTPCLIENT_API SMTP_DWORD SMTPAPI SmtpGetLastError(SMTP_VOID);
/**
 * @brief Sets the calling thread's last error.
 *
 * @param dwError the code; a nonzero number below 0x10000 becomes
 *        0x80040000 OR the number.
 * @return nothing; the call cannot fail.
 * @par Thread
 *      Any.
 */
SMTPCLIENT_API SMTP_VOID SMTPAPI SmtpSetLastError(SMTP_DWORD dwError);
/**
 * @brief Copies the message text of an error code.
 *
 * @param dwError   the code; 0 stands for the calling thread's last error.
 * @param lpszError the buffer for the zero-terminated text, or null to ask
 *        only for its length.
 * @param cbError   the size of the buffer in characters.
 * @return the length of the text without its terminator; 0 when the code
 *         has no text, is 0, or the text does not fit (the buffer then
 *         holds an empty string: a text is copied whole or not at all).
 *         Sets no last error.
 * @par Thread
 *      Any.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetErrorStringA(SMTP_DWORD dwError,
                                                    SMTP_LPSTR lpszError,
                                                    SMTP_INT cbError);
/** @brief Wide form of SmtpGetErrorStringA(): the text is UTF-16 and
 * @p cbError counts SMTP_WCHAR units.
 * @copydetails SmtpGetErrorStringA */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetErrorStringW(SMTP_DWORD dwError,
                                                    SMTP_LPWSTR lpszError,
                                                    SMTP_INT cbError);

/** @} */

/* ------------------------------------------------------------------------
 * Client handles
 * ------------------------------------------------------------------------ */

/**
 * @defgroup smtp_connection Connecting and connection control
 * @brief Opening, controlling and closing sessions.
 * @{
 */

/**
 * @brief Hands a session over to another thread.
 *
 * From then on only that thread may use the session (see @ref sec_threads).
 * Hand a session over only while no call runs on it.
 *
 * @param hClient    the session.
 * @param dwThreadId the new owner's thread id (GetCurrentThreadId()), or 0
 *        for the calling thread.
 * @return the previous owner's thread id; (SMTP_DWORD)-1 with
 *         #WL_ERROR_INVALID_HANDLE when @p hClient names no session.
 * @par Thread
 *      Any: the thread that takes the session may call it.
 */
SMTPCLIENT_API SMTP_DWORD SMTPAPI SmtpAttachThread(HCLIENT hClient,
                                                   SMTP_DWORD dwThreadId);

/* ------------------------------------------------------------------------
 * Connecting
 * ------------------------------------------------------------------------ */

/**
 * @brief Connects to a server in blocking mode and returns the client
 * handle.
 *
 * Connects the TCP socket, runs the TLS handshake for TLS from the first
 * byte, reads the greeting (it must be 220), introduces the client with
 * EHLO or HELO (a 2xx reply), and with #SMTP_OPTION_SECURE alone runs
 * STARTTLS and EHLO again on the secured connection. Any failure releases
 * the session, so a failed connect never leaves a handle behind.
 *
 * A host name is resolved to all its addresses, IPv6 and IPv4 in the
 * resolver's order (IPv4 only with a socket library that has no
 * getaddrinfo), and they are tried in turn within the one time limit: an
 * address that refuses or cannot be reached is left at once, one that does
 * not answer after its share of the time left (with n addresses to go, 1/n
 * of it). The connect fails with the error of the last address tried; a
 * reset that reconnects goes to the address that answered.
 *
 * @param lpszHostName the server: a host name, a dotted IPv4 address, or an
 *        IPv6 address ("::1", also in brackets: "[2001:db8::1]"). For a
 *        secure session it must be the name or the address (without its
 *        brackets) the server's certificate is issued for.
 * @param nRemotePort  the port; 0 for 25, or 465 with #SMTP_OPTION_SECURE.
 *        Port 465 adds #SMTP_OPTION_SECURE, which alone means STARTTLS:
 *        TLS from the first byte needs #SMTP_OPTION_SECURE |
 *        #SMTP_OPTION_SECURE_NOEXT.
 * @param nTimeout     time limit in seconds for the connect and for each
 *        later wait (a whole reply, a send, the handshake); 0 for 60.
 * @param dwOptions    @ref smtp_options bits.
 * @param lpszLocalName the name the client introduces itself with; null or
 *        empty for the name of the local address (or the address as a
 *        literal; an IPv6 one as "[IPv6:address]"). A dotted or IPv6
 *        address is sent as an address literal.
 * @param lpCredentials the protocols and client certificate of a secure
 *        session, or null; ignored without #SMTP_OPTION_SECURE.
 * @return the client handle, or #INVALID_CLIENT with the last error set:
 *         - #WL_ERROR_INVALID_HOSTNAME: no host name, or it cannot be
 *           resolved;
 *         - #WL_ERROR_INVALID_PARAMETER: a local name with control
 *           characters;
 *         - #WL_ERROR_NETWORK_NOT_INITIALIZED: no SmtpInitializeA();
 *         - #WL_ERROR_CONNECTION_REFUSED, #WL_ERROR_OPERATION_TIMEOUT and
 *           the other socket errors of the TCP connect;
 *         - the error of a greeting other than 220 (554 is
 *           #WL_ERROR_SERVER_TRANSACTION_FAILED, a code without an error
 *           of its own #WL_ERROR_UNEXPECTED_SERVER_RESPONSE), or of a
 *           refused HELO;
 *         - #WL_ERROR_OPTION_NOT_SUPPORTED: STARTTLS asked for without
 *           #SMTP_OPTION_EXTENDED, or not offered by the server;
 *         - #WL_ERROR_SECURITY_NOT_INITIALIZED (no security module),
 *           #WL_ERROR_SECURITY_CREDENTIALS (client certificate not found
 *           or not usable), #WL_ERROR_SECURITY_CONTEXT (handshake failed),
 *           #WL_ERROR_SECURITY_CERTIFICATE (server certificate not trusted
 *           or not for this host).
 * @par Thread
 *      Any; the calling thread owns the new session.
 */
SMTPCLIENT_API HCLIENT SMTPAPI
SmtpConnectA(SMTP_LPCSTR lpszHostName, SMTP_INT nRemotePort, SMTP_INT nTimeout,
             SMTP_DWORD dwOptions, SMTP_LPCSTR lpszLocalName,
             LPSECURITYCREDENTIALSA lpCredentials);
/** @brief Wide form of SmtpConnectA(): the names are UTF-16 and
 * @p lpCredentials is a SECURITYCREDENTIALSW (its @c dwSize must be at least
 * sizeof(SECURITYCREDENTIALSW), else #WL_ERROR_INVALID_PARAMETER).
 * @copydetails SmtpConnectA */
SMTPCLIENT_API HCLIENT SMTPAPI
SmtpConnectW(SMTP_LPCWSTR lpszHostName, SMTP_INT nRemotePort, SMTP_INT nTimeout,
             SMTP_DWORD dwOptions, SMTP_LPCWSTR lpszLocalName,
             LPSECURITYCREDENTIALSW lpCredentials);
/**
 * @brief Starts a connect; with a window it completes asynchronously.
 *
 * With @p hEventWnd null it is SmtpConnectA(). With a window the session is
 * in asynchronous mode: the call returns the handle as soon as the TCP
 * connect is under way, the library takes over the window's procedure to
 * see the socket's notifications (passing every message on), and the rest
 * of the connect (handshake, greeting, EHLO or HELO, STARTTLS) runs from the
 * window's messages. #SMTP_EVENT_CONNECT reports the end, with error 0 or
 * the error that failed it; a failed asynchronous connect leaves the handle
 * for SmtpDisconnect(). Until then SmtpIsConnected() returns FALSE. The
 * server's addresses are tried as for SmtpConnectA(), each next one when the
 * window hears that the last failed; no time limit applies to the TCP
 * connect.
 *
 * @param lpszHostName  as for SmtpConnectA().
 * @param nRemotePort   as for SmtpConnectA().
 * @param nTimeout      as for SmtpConnectA().
 * @param dwOptions     as for SmtpConnectA().
 * @param lpszLocalName as for SmtpConnectA().
 * @param lpCredentials as for SmtpConnectA().
 * @param hEventWnd     a window of the calling thread that receives the
 *        session's notifications and event messages, or null.
 * @param uEventMsg     the message number of the events, WM_USER (0x400) or
 *        above.
 * @return the client handle, or #INVALID_CLIENT with the last error set as
 *         for SmtpConnectA(); #WL_ERROR_INVALID_PARAMETER for a
 *         @p hEventWnd that is not a window or a @p uEventMsg below
 *         WM_USER, #WL_ERROR_NOT_HANDLE_OWNER for a window of another
 *         thread.
 * @par Thread
 *      Any; the calling thread owns the session and must run the window's
 *      message loop.
 */
SMTPCLIENT_API HCLIENT SMTPAPI SmtpAsyncConnectA(
    SMTP_LPCSTR lpszHostName, SMTP_INT nRemotePort, SMTP_INT nTimeout,
    SMTP_DWORD dwOptions, SMTP_LPCSTR lpszLocalName,
    LPSECURITYCREDENTIALSA lpCredentials, SMTP_HWND hEventWnd,
    SMTP_UINT uEventMsg);
/** @brief Wide form of SmtpAsyncConnectA(): the names are UTF-16 and
 * @p lpCredentials is a SECURITYCREDENTIALSW.
 * @copydetails SmtpAsyncConnectA */
SMTPCLIENT_API HCLIENT SMTPAPI SmtpAsyncConnectW(
    SMTP_LPCWSTR lpszHostName, SMTP_INT nRemotePort, SMTP_INT nTimeout,
    SMTP_DWORD dwOptions, SMTP_LPCWSTR lpszLocalName,
    LPSECURITYCREDENTIALSW lpCredentials, SMTP_HWND hEventWnd,
    SMTP_UINT uEventMsg);

/** @} */

/* ------------------------------------------------------------------------
 * Commands and replies
 * ------------------------------------------------------------------------ */

/**
 * @defgroup smtp_commands Commands and replies
 * @brief One command line out, one complete reply in.
 * @{
 */

/**
 * @brief Sends one command line and returns the code of the server's
 * reply.
 *
 * The line is the command, a blank and the parameter, and CR LF. The reply
 * may have several lines; its text, joined into one line without the
 * codes, is then SmtpGetResultStringA()'s. The time limit bounds the whole
 * reply, however slowly it arrives. Bytes that arrive behind a reply are
 * kept for the next one. Each reply raises #SMTP_EVENT_COMMAND.
 *
 * @param hClient     the session.
 * @param lpszCommand the command word (for example "NOOP"); not empty.
 * @param lpszParam   its parameter, or null or empty for none.
 * @return the reply code for a reply from 100 to 399. #SMTP_ERROR for
 *         any other reply (its code stays readable with
 *         SmtpGetResultCode(); the error is the one that stands for the
 *         code, or #WL_ERROR_UNEXPECTED_SERVER_RESPONSE) and when nothing
 *         was sent or no reply was read:
 *         - #WL_ERROR_INVALID_PARAMETER: no command, a CR or LF in the
 *           command or its parameter, or a line of 4096 bytes or more;
 *         - #WL_ERROR_ALREADY_IN_PROGRESS: message data is open;
 *         - #WL_ERROR_OPERATION_IN_PROGRESS: a call of the thread waits;
 *         - #WL_ERROR_OPERATION_TIMEOUT, #WL_ERROR_OPERATION_CANCELED,
 *           #WL_ERROR_CONNECTION_CLOSED: the connection timed out, was
 *           cancelled or lost (then or earlier: nothing more goes out on it
 *           until SmtpReset());
 *         - #WL_ERROR_INVALID_SERVER_RESPONSE: a reply without a code, or
 *           of more than 1000 lines or 64 KiB.
 * @par Thread
 *      The session's owner (@ref sec_threads).
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpCommandA(HCLIENT hClient,
                                             SMTP_LPCSTR lpszCommand,
                                             SMTP_LPCSTR lpszParam);
/** @brief Wide form of SmtpCommandA(): the command and parameter are
 * UTF-16.
 * @copydetails SmtpCommandA */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpCommandW(HCLIENT hClient,
                                             SMTP_LPCWSTR lpszCommand,
                                             SMTP_LPCWSTR lpszParam);
/**
 * @brief Returns the code of the last reply, reading it first when one is
 * owed.
 *
 * @param hClient the session.
 * @return the code of the last reply, whatever its class (after a call
 *         that failed on a 5xx reply, that code); when a reply was owed, as
 *         SmtpCommandA() returns it. #SMTP_ERROR with
 *         #WL_ERROR_INVALID_HANDLE or #WL_ERROR_NOT_HANDLE_OWNER for a
 *         bad handle.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetResultCode(HCLIENT hClient);
/**
 * @brief Copies the text of the last reply.
 *
 * The lines of a multi-line reply are joined with blanks, without their
 * codes (within a line, runs of blanks become one); at most 4095
 * characters are kept.
 *
 * @param hClient     the session.
 * @param lpszMessage the buffer for the zero-terminated text.
 * @param cbMessage   its size in characters; a longer text is cut.
 * @return the length of the text copied; 0 with
 *         #WL_ERROR_INVALID_PARAMETER for a null buffer or a size below 1,
 *         or with the handle's error.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetResultStringA(HCLIENT hClient,
                                                     SMTP_LPSTR lpszMessage,
                                                     SMTP_INT cbMessage);
/** @brief Wide form of SmtpGetResultStringA(): the text is UTF-16 and
 * @p cbMessage counts SMTP_WCHAR units. The result is the length of the
 * 8-bit text, which is the number of characters for ASCII text.
 * @copydetails SmtpGetResultStringA */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetResultStringW(HCLIENT hClient,
                                                     SMTP_LPWSTR lpszMessage,
                                                     SMTP_INT cbMessage);

/* ------------------------------------------------------------------------
 * Service extensions
 * ------------------------------------------------------------------------ */

/**
 * @brief Returns the service extensions that the server announced.
 *
 * @param hClient     the session.
 * @param lpdwOptions receives the @ref smtp_extensions bits (0 on
 *        failure); may be null.
 * @return TRUE; FALSE with #WL_ERROR_OPTION_NOT_SUPPORTED for a session
 *         introduced with HELO (no #SMTP_OPTION_EXTENDED, or EHLO refused),
 *         or with the handle's error.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_BOOL SMTPAPI
SmtpGetExtendedOptions(HCLIENT hClient, SMTP_LPDWORD lpdwOptions);

/** @} */

/* ------------------------------------------------------------------------
 * Connection control and state
 * ------------------------------------------------------------------------ */

/**
 * @addtogroup smtp_connection
 * @{
 */

/**
 * @brief Ends an open message, sends QUIT and releases the session.
 *
 * A session that timed out, was cancelled or lost its connection, or one
 * released from a handler while a call waits, is closed without another
 * command. The handle is invalid afterwards.
 *
 * @param hClient the session.
 * @return 0; #SMTP_ERROR with #WL_ERROR_INVALID_HANDLE or
 *         #WL_ERROR_NOT_HANDLE_OWNER for a bad handle.
 * @par Thread
 *      The session's owner; also from inside its event handlers.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpDisconnect(HCLIENT hClient);
/**
 * @brief Aborts the current transaction with RSET.
 *
 * Clears a cancel. While message data is open, or when a cancel or a
 * failure left the connection unusable, the session first gets a new
 * connection to the same server, with the same options, and logs in again
 * when it had authenticated; a failed reconnect releases the session.
 *
 * @param hClient the session.
 * @return the reply code of RSET; #SMTP_ERROR after a time-out (such a
 *         session can only be disconnected), with
 *         #WL_ERROR_OPERATION_IN_PROGRESS while a call of the thread
 *         waits, or with the error of a failed reconnect or RSET.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpReset(HCLIENT hClient);
/**
 * @brief Cancels a blocking operation of the session.
 *
 * A wait of the session ends within about 50 ms; the operation fails with
 * #WL_ERROR_OPERATION_CANCELED and raises #SMTP_EVENT_CANCEL. The session
 * then sends nothing more until SmtpReset(), and SmtpDisconnect() closes it
 * without QUIT. A cancel while nothing waits takes effect all the same: the
 * next operation fails with #WL_ERROR_OPERATION_CANCELED.
 *
 * @param hClient the session, or #INVALID_CLIENT to cancel the calling
 *        thread's blocking socket call, whatever its session.
 * @return 0; #SMTP_ERROR with #WL_ERROR_INVALID_HANDLE, or for
 *         #INVALID_CLIENT with #WL_ERROR_OPERATION_NOT_BLOCKING when the
 *         thread has no blocking call.
 * @par Thread
 *      Any.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpCancel(HCLIENT hClient);
/**
 * @brief Returns the session's time limit.
 *
 * @param hClient the session.
 * @return the time limit in seconds; #SMTP_ERROR for a bad handle.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetTimeout(HCLIENT hClient);
/**
 * @brief Sets the session's time limit.
 *
 * @param hClient  the session.
 * @param nTimeout seconds, at most 600 (a larger value is taken as 600). It
 *        bounds each whole reply (60 seconds when it is 0), each send (no
 *        limit when it is 0), the handshake and the reconnect of
 *        SmtpReset().
 * @return 0; #SMTP_ERROR for a bad handle.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpSetTimeout(HCLIENT hClient,
                                               SMTP_INT nTimeout);
/**
 * @brief Tells whether a blocking operation of the session is in progress.
 *
 * @param hClient the session, or #INVALID_CLIENT for the calling thread's
 *        blocking socket call.
 * @return TRUE while an operation waits; FALSE otherwise, and with
 *         #WL_ERROR_INVALID_HANDLE for a handle that names no session.
 * @par Thread
 *      Any.
 */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpIsBlocking(HCLIENT hClient);
/**
 * @brief Tells whether the session's connect has completed.
 *
 * @param hClient the session.
 * @return TRUE once the TCP connection stands (for an asynchronous connect,
 *         once it completed); FALSE before, and for a bad handle.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpIsConnected(HCLIENT hClient);
/**
 * @brief Waits until data from the server can be read.
 *
 * @param hClient   the session.
 * @param nTimeout  seconds to wait; 0 or less answers at once.
 * @param lpdwAvail receives the number of bytes that can be read without
 *        waiting (0 when none); may be null.
 * @return TRUE when data can be read; FALSE when the time ran out, with
 *         #WL_ERROR_OPERATION_IN_PROGRESS while a call of the thread
 *         waits, or for a bad handle.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpIsReadable(HCLIENT hClient,
                                                SMTP_INT nTimeout,
                                                SMTP_LPDWORD lpdwAvail);
/**
 * @brief Waits until data can be sent to the server.
 *
 * An asynchronous SmtpWrite() that took only part of its buffer goes on
 * once this returns TRUE.
 *
 * @param hClient  the session.
 * @param nTimeout seconds to wait; 0 or less answers at once.
 * @return TRUE when data can be sent; FALSE as for SmtpIsReadable().
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpIsWritable(HCLIENT hClient,
                                                SMTP_INT nTimeout);
/**
 * @brief Returns the session's delivery status notification options.
 *
 * @param hClient     the session.
 * @param lpdwOptions receives the @ref smtp_delivery bits; may be null.
 * @return TRUE; FALSE with #WL_ERROR_OPTION_NOT_SUPPORTED for a session
 *         without extensions, or for a bad handle.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_BOOL SMTPAPI
SmtpGetDeliveryOptions(HCLIENT hClient, SMTP_LPDWORD lpdwOptions);
/**
 * @brief Sets the delivery status notification options of later
 * envelopes.
 *
 * @param hClient   the session.
 * @param dwOptions @ref smtp_delivery bits.
 * @return TRUE; FALSE with #WL_ERROR_OPTION_NOT_SUPPORTED when the server
 *         did not announce DSN (or the session has no extensions), with
 *         #WL_ERROR_INVALID_OPTION for #SMTP_NOTIFY_NEVER with other
 *         bits, or for a bad handle.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpSetDeliveryOptions(HCLIENT hClient,
                                                        SMTP_DWORD dwOptions);

/** @} */

/* ------------------------------------------------------------------------
 * Envelope
 * ------------------------------------------------------------------------ */

/**
 * @defgroup smtp_message Sending a message
 * @brief The envelope, the message text and whole messages.
 *
 * Addresses may be written as a user writes them ("Ann Example
 * \<ann\@example.org\>", with comments in parentheses); the library sends
 * the mailbox alone.
 * @{
 */

/**
 * @brief Starts a transaction: RSET, then MAIL FROM with the sender.
 *
 * The outcome of RSET does not matter; the reply to MAIL decides. With a
 * server that announced SIZE and a nonzero @p dwMessageSize, MAIL carries
 * SIZE; with DSN it carries RET as the delivery options ask. The
 * transfer counters of SmtpGetTransferStatus() start afresh.
 *
 * @param hClient       the session.
 * @param lpszSender    the sender's address (at most 120 characters);
 *        an empty one (\<\>) is not accepted.
 * @param dwMessageSize the size of the message in bytes for SIZE, or 0.
 * @param dwReserved    0.
 * @return the 2xx code that accepted the sender; #SMTP_ERROR for any other
 *         reply (the code's error: 550 #WL_ERROR_INVALID_SENDER, 553
 *         #WL_ERROR_INVALID_DOMAIN, and others), with
 * #WL_ERROR_INVALID_RECIPIENT or #WL_ERROR_INVALID_PARAMETER for an address
 * that cannot be used, or with #WL_ERROR_OPERATION_IN_PROGRESS while a call of
 *         the thread waits.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpCreateMessageA(HCLIENT hClient,
                                                   SMTP_LPCSTR lpszSender,
                                                   SMTP_DWORD dwMessageSize,
                                                   SMTP_DWORD dwReserved);
/** @brief Wide form of SmtpCreateMessageA(): the sender is UTF-16.
 * @copydetails SmtpCreateMessageA */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpCreateMessageW(HCLIENT hClient,
                                                   SMTP_LPCWSTR lpszSender,
                                                   SMTP_DWORD dwMessageSize,
                                                   SMTP_DWORD dwReserved);
/**
 * @brief Sends RCPT TO for an address or a list of addresses.
 *
 * The list is split at commas and semicolons outside double quotes; items
 * that are not usable addresses are skipped. Only a 2xx reply accepts a
 * recipient; a refused one does not stop the others. With DSN each RCPT
 * carries NOTIFY and ORCPT as the delivery options ask. May be called
 * several times in one transaction.
 *
 * @param hClient     the session.
 * @param lpszAddress one address or a list; each item at most 127
 *        characters.
 * @return the code of the last accepted recipient; #SMTP_ERROR:
 *         - #WL_ERROR_NO_VALID_RECIPIENTS when none was accepted (the
 *           last refusal's code stays readable with SmtpGetResultCode());
 *         - #WL_ERROR_NO_RETURN_ADDRESS before a sender was accepted;
 *         - #WL_ERROR_INVALID_PARAMETER for a null or empty list;
 *         - the connection's error when it failed (no further RCPT goes
 *           out).
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpAddRecipientA(HCLIENT hClient,
                                                  SMTP_LPCSTR lpszAddress);
/** @brief Wide form of SmtpAddRecipientA(): the addresses are UTF-16.
 * @copydetails SmtpAddRecipientA */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpAddRecipientW(HCLIENT hClient,
                                                  SMTP_LPCWSTR lpszAddress);

/* ------------------------------------------------------------------------
 * Message data
 * ------------------------------------------------------------------------ */

/**
 * @brief Sends message text; the first call of a transaction sends DATA.
 *
 * The text is the message as it is stored: headers, an empty line, the
 * body. Line ends (CR LF, LF or a lone CR) go out as CR LF and a period at
 * the start of a line is doubled, with the state kept across calls, so the
 * text may be written in pieces of any size. In blocking mode all of the
 * call's text is on the wire when it returns. In asynchronous mode the call
 * never waits: when the socket fills part-way it returns the bytes of
 * @p lpBuffer it took, and the caller passes the rest again once
 * SmtpIsWritable() says so.
 *
 * @param hClient  the session, with a sender and at least one recipient
 *        accepted.
 * @param lpBuffer the text.
 * @param cbBuffer its length in bytes, at least 1.
 * @return the bytes put on the wire (after the line ends and periods were
 *         changed, so it may exceed @p cbBuffer); in asynchronous mode,
 *         when the socket filled part-way, the bytes of @p lpBuffer taken
 *         (less than @p cbBuffer). #SMTP_ERROR:
 *         - #WL_ERROR_NO_RETURN_ADDRESS, #WL_ERROR_NO_VALID_RECIPIENTS:
 *           no accepted sender, no accepted recipient;
 *         - #WL_ERROR_UNEXPECTED_SERVER_RESPONSE: DATA was not answered
 *           with 354;
 *         - #WL_ERROR_OPERATION_WOULD_BLOCK: asynchronous mode, the socket
 *           was full before any of the text went out (nothing was taken);
 *         - #WL_ERROR_OPERATION_CANCELED: cancelled; the session got a new
 *           connection and the partial message is discarded;
 *         - #WL_ERROR_INVALID_PARAMETER, #WL_ERROR_CONNECTION_CLOSED,
 *           #WL_ERROR_OPERATION_IN_PROGRESS, and the errors of the
 *           connection.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpWrite(HCLIENT hClient,
                                          SMTP_LPCVOID lpBuffer,
                                          SMTP_INT cbBuffer);
/**
 * @brief Ends the message text and returns the server's verdict.
 *
 * Sends the text still held back, then the end-of-data marker, and waits
 * for the reply in any mode. Call it after the text was written. The marker
 * is CR LF, a period and CR LF whatever the text ended with, so a text that
 * ends with a line end gains one empty line at its end, and one that ends
 * without gets its line end.
 *
 * @param hClient the session.
 * @return the 2xx code that accepted the message; #SMTP_ERROR for any
 *         other reply (4xx and 5xx with the code's error, 552
 *         #WL_ERROR_INSUFFICIENT_STORAGE, 554
 *         #WL_ERROR_SERVER_TRANSACTION_FAILED; 1xx and 3xx with
 *         #WL_ERROR_UNEXPECTED_SERVER_RESPONSE), with
 *         #WL_ERROR_OPERATION_IN_PROGRESS while a call of the thread
 *         waits, or with the connection's error.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpCloseMessage(HCLIENT hClient);
/**
 * @brief Returns what the session is doing.
 *
 * @param hClient the session.
 * @return an @ref smtp_status value; #SMTP_ERROR with
 *         #WL_ERROR_INVALID_HANDLE when @p hClient names no session.
 * @par Thread
 *      Any.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetStatus(HCLIENT hClient);
/**
 * @brief Fills the transfer statistics of the current message.
 *
 * @param hClient  the session.
 * @param lpStatus the record to fill.
 * @return 0; #SMTP_ERROR with #WL_ERROR_INVALID_HANDLE when @p hClient
 *         names no session, with #WL_ERROR_INVALID_PARAMETER for a null
 *         @p lpStatus.
 * @note The counts may run up to 256 KiB ahead of the wire: the text is
 *       gathered before it is sent.
 * @par Thread
 *      Any: another thread may watch a transfer.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI
SmtpGetTransferStatus(HCLIENT hClient, LPSMTPTRANSFERSTATUS lpStatus);

/* ------------------------------------------------------------------------
 * Whole messages
 * ------------------------------------------------------------------------ */

/**
 * @brief Writes a whole message from memory, a file, the clipboard or a
 * global memory block as message text.
 *
 * The message goes to SmtpWrite() in blocks of 4096 bytes; after each
 * block one window message of the thread is dispatched, a cancel is
 * looked for and #SMTP_EVENT_PROGRESS is raised. All of the text is sent
 * before the call returns; the message stays open for more text until
 * SmtpCloseMessage(). An asynchronous session runs in blocking mode for the
 * call. A source of size 0 writes nothing and sends no DATA.
 *
 * @param hClient       the session, with a sender and at least one
 *        recipient accepted.
 * @param lpvMessage    the source, as @p dwOptions says.
 * @param dwMessageSize the size in bytes for a memory or global source; 0
 *        means the text's own length up to its terminating zero. Ignored
 *        for a file and the clipboard.
 * @param dwOptions     an @ref smtp_message_kinds value.
 * @return 0; #SMTP_ERROR with the error of SmtpWrite(), or of the source:
 *         #WL_ERROR_INVALID_PARAMETER (null memory source, bad handle of
 *         a global block, unknown source), #WL_ERROR_INVALID_FILE_NAME,
 *         #WL_ERROR_FILE_NOT_FOUND, #WL_ERROR_INVALID_FILE_TYPE,
 *         #WL_ERROR_ACCESS_DENIED, #WL_ERROR_FILE_READ_FAILED,
 *         #WL_ERROR_CLIPBOARD_EMPTY, #WL_ERROR_CLIPBOARD_UNAVAILABLE,
 *         #WL_ERROR_OUT_OF_MEMORY; with #WL_ERROR_OPERATION_CANCELED
 *         after a cancel (the session got a new connection).
 * @warning A message in memory is read where it is, without a copy: the
 *          buffer must stay valid and unchanged until the call returns
 *          (window messages are dispatched between blocks, so a handler
 *          must not free it). Other sources are copied once.
 * @note The progress counts run ahead of the wire: the text is gathered
 *       and sent in large pieces, so #SMTP_EVENT_PROGRESS and
 *       SMTPTRANSFERSTATUS::dwBytesCopied may be up to 256 KiB ahead.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpAppendMessageA(HCLIENT hClient,
                                                   SMTP_LPCVOID lpvMessage,
                                                   SMTP_DWORD dwMessageSize,
                                                   SMTP_DWORD dwOptions);
/**
 * @brief Wide form of SmtpAppendMessageA(): a memory or global source is
 * UTF-16 text, converted to 8-bit text before it is sent.
 *
 * For #SMTP_MESSAGE_MEMORY, #SMTP_MESSAGE_DEFAULT and
 * #SMTP_MESSAGE_HGLOBAL, @p dwMessageSize counts SMTP_WCHAR units (0: up to
 * the terminating zero). A file name is UTF-16; the file's bytes and the
 * clipboard's 8-bit text are sent as they are.
 * @copydetails SmtpAppendMessageA
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpAppendMessageW(HCLIENT hClient,
                                                   SMTP_LPCVOID lpvMessage,
                                                   SMTP_DWORD dwMessageSize,
                                                   SMTP_DWORD dwOptions);
/**
 * @brief Runs a whole transaction: sender, recipients, message, end of
 * data.
 *
 * As SmtpCreateMessageA() (with the message's size for SIZE),
 * SmtpAddRecipientA(), SmtpAppendMessageA() and SmtpCloseMessage() in turn,
 * each only when the ones before succeeded. With a server that announces
 * PIPELINING (#SMTP_EXTOPT_PIPELINING) the envelope and DATA go out in one
 * write. When some recipients are refused and at least one is accepted, the
 * message goes to the accepted ones and the call succeeds.
 *
 * @param hClient       the session.
 * @param lpszSender    the sender's address.
 * @param lpszRecipient one address or a list, as for SmtpAddRecipientA().
 * @param lpvMessage    the source, as for SmtpAppendMessageA().
 * @param dwMessageSize as for SmtpAppendMessageA(): for a memory source, 0
 *        means the text's own length.
 * @param dwOptions     an @ref smtp_message_kinds value.
 * @return 0 when the server accepted the message; #SMTP_ERROR with the
 *         error of the first step that failed (the errors of those
 *         functions), with #WL_ERROR_FILE_EMPTY for an empty file.
 * @warning As with SmtpAppendMessageA(), a message in memory is read where
 *          it is and must stay valid and unchanged until the call returns.
 * @note The progress counts run ahead of the wire: the last piece of text
 *       goes out together with the end-of-data marker.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpSendMessageA(
    HCLIENT hClient, SMTP_LPCSTR lpszSender, SMTP_LPCSTR lpszRecipient,
    SMTP_LPCVOID lpvMessage, SMTP_DWORD dwMessageSize, SMTP_DWORD dwOptions);
/**
 * @brief Wide form of SmtpSendMessageA(): the addresses and a file name are
 * UTF-16; the message itself is sent as the bytes it is, as by the A form.
 * @copydetails SmtpSendMessageA
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpSendMessageW(
    HCLIENT hClient, SMTP_LPCWSTR lpszSender, SMTP_LPCWSTR lpszRecipient,
    SMTP_LPCVOID lpvMessage, SMTP_DWORD dwMessageSize, SMTP_DWORD dwOptions);

/** @} */

/* ------------------------------------------------------------------------
 * Authentication
 * ------------------------------------------------------------------------ */

/**
 * @defgroup smtp_session_services Authentication, address checks and date
 * @{
 */

/**
 * @brief Logs in with AUTH LOGIN, PLAIN or XOAUTH2.
 *
 * LOGIN sends the user name and the password Base64-encoded, one line
 * each; PLAIN and XOAUTH2 send one Base64 response (see @ref smtp_auth). A
 * trace records none of them. The session keeps the mechanism and the
 * credentials, whole, so that the reconnect of SmtpReset() logs in again. A
 * server that offers AUTH only on a secured session (STARTTLS) announces it
 * only after the upgrade.
 *
 * @param hClient      the session, connected with #SMTP_OPTION_EXTENDED.
 * @param nAuthType    #SMTP_AUTH_LOGIN, #SMTP_AUTH_PLAIN,
 *                     #SMTP_AUTH_XOAUTH2 or #SMTP_AUTH_AUTO.
 * @param lpszUserName the user name, not empty (at most 169 bytes for
 *                     LOGIN).
 * @param lpszPassword the password, or the access token for XOAUTH2; not
 *                     empty (at most 169 bytes for LOGIN).
 * @return the 2xx code that accepted the login; #SMTP_ERROR:
 *         - #WL_ERROR_AUTHENTICATION_FAILED: the server refused the
 *           credentials, or does not offer the mechanism;
 *         - #WL_ERROR_BUFFER_TOO_SMALL: a LOGIN credential over 169 bytes;
 *         - #WL_ERROR_OPTION_NOT_SUPPORTED: a session without extensions;
 *         - #WL_ERROR_INVALID_AUTHENTICATION_TYPE,
 *           #WL_ERROR_INVALID_USERNAME, #WL_ERROR_INVALID_PASSWORD;
 *         - #WL_ERROR_ALREADY_IN_PROGRESS: message data is open;
 *         - #WL_ERROR_UNEXPECTED_SERVER_RESPONSE: a prompt was not 3xx;
 *         - the errors of SmtpCommandA().
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpAuthenticateA(HCLIENT hClient,
                                                  SMTP_INT nAuthType,
                                                  SMTP_LPCSTR lpszUserName,
                                                  SMTP_LPCSTR lpszPassword);
/** @brief Wide form of SmtpAuthenticateA(): the user name and the password
 * are UTF-16.
 * @copydetails SmtpAuthenticateA */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpAuthenticateW(HCLIENT hClient,
                                                  SMTP_INT nAuthType,
                                                  SMTP_LPCWSTR lpszUserName,
                                                  SMTP_LPCWSTR lpszPassword);

/* ------------------------------------------------------------------------
 * Address checks
 * ------------------------------------------------------------------------ */

/**
 * @brief Verifies an address with VRFY.
 *
 * @param hClient     the session.
 * @param lpszAddress the address, reduced to the mailbox before it is sent.
 * @param lpszBuffer  receives the first address in angle brackets of the
 *        reply, zero-terminated (empty for a reply that is not 2xx).
 * @param cbBuffer    the size of the buffer in characters; a longer
 *        address is cut.
 * @return the reply code (2xx with an address, or 1xx and 3xx); #SMTP_ERROR
 *         with #WL_ERROR_FEATURE_NOT_SUPPORTED for a 2xx reply that names
 *         no address (252, "cannot verify"), with the code's error for a
 *         4xx or 5xx reply, with #WL_ERROR_INVALID_RECIPIENT for an
 *         address that cannot be used, with #WL_ERROR_INVALID_PARAMETER
 *         for a null buffer or a size below 1.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpVerifyAddressA(HCLIENT hClient,
                                                   SMTP_LPCSTR lpszAddress,
                                                   SMTP_LPSTR lpszBuffer,
                                                   SMTP_INT cbBuffer);
/** @brief Wide form of SmtpVerifyAddressA(): the addresses are UTF-16 and
 * @p cbBuffer counts SMTP_WCHAR units.
 * @copydetails SmtpVerifyAddressA */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpVerifyAddressW(HCLIENT hClient,
                                                   SMTP_LPCWSTR lpszAddress,
                                                   SMTP_LPWSTR lpszBuffer,
                                                   SMTP_INT cbBuffer);
/**
 * @brief Expands a mailing list with EXPN.
 *
 * @param hClient     the session.
 * @param lpszAddress the list's address, reduced to the mailbox before it
 *        is sent.
 * @param lpszBuffer  receives the first address in angle brackets of the
 *        reply, zero-terminated; the whole reply is
 *        SmtpGetResultStringA()'s.
 * @param cbBuffer    the size of the buffer in characters.
 * @return as for SmtpVerifyAddressA().
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpExpandAddressA(HCLIENT hClient,
                                                   SMTP_LPCSTR lpszAddress,
                                                   SMTP_LPSTR lpszBuffer,
                                                   SMTP_INT cbBuffer);
/** @brief Wide form of SmtpExpandAddressA(): the addresses are UTF-16 and
 * @p cbBuffer counts SMTP_WCHAR units.
 * @copydetails SmtpExpandAddressA */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpExpandAddressW(HCLIENT hClient,
                                                   SMTP_LPCWSTR lpszAddress,
                                                   SMTP_LPWSTR lpszBuffer,
                                                   SMTP_INT cbBuffer);

/* ------------------------------------------------------------------------
 * Date
 * ------------------------------------------------------------------------ */

/**
 * @brief Writes the current local date and time in the form of a Date
 * header, for example "Mon, 01 Jan 2024 12:00:00 +0100".
 *
 * @param lpszDate  the buffer for the zero-terminated text.
 * @param cbMaxDate its size in characters (32 hold the whole text); a
 *        shorter buffer gets the start of the text.
 * @return the length of the text copied; #SMTP_ERROR with
 *         #WL_ERROR_INVALID_PARAMETER for a null buffer or a size below 1.
 * @par Thread
 *      Any.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetCurrentDateA(SMTP_LPSTR lpszDate,
                                                    SMTP_INT cbMaxDate);
/** @brief Wide form of SmtpGetCurrentDateA(): the text is UTF-16 and
 * @p cbMaxDate counts SMTP_WCHAR units.
 * @copydetails SmtpGetCurrentDateA */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpGetCurrentDateW(SMTP_LPWSTR lpszDate,
                                                    SMTP_INT cbMaxDate);

/** @} */

/* ------------------------------------------------------------------------
 * Security credentials
 * ------------------------------------------------------------------------ */

/**
 * @defgroup smtp_security Security
 * @brief Credentials of secure connections and the details of a secured
 * one.
 * @{
 */

/**
 * @brief Builds a credentials record in one block and stores it in
 * @p *lppCredentials, releasing the record it held before.
 *
 * The strings are copied into the block. Release the record with
 * SmtpDeleteSecurityCredentialsA().
 *
 * @param dwProtocol    accepted protocols (@ref smtp_security_protocols),
 *        0 for the default.
 * @param dwOptions     where the client certificate is (@ref smtp_certstore).
 * @param lpszUserName  kept in the record; not used. May be null.
 * @param lpszPassword  the password of a PFX file, or null.
 * @param lpszCertStore the store name (MY when null) or the PFX file's
 *        path.
 * @param lpszCertName  the client certificate, by friendly name or by text
 *        of its subject (in any letter case); null or empty for none.
 * @param lpvReserved   null.
 * @param lppCredentials receives the record; a record it held before is
 *        released (the strings may come from it).
 * @return TRUE; FALSE with #WL_ERROR_INVALID_PARAMETER for a null
 *         @p lppCredentials or #WL_ERROR_OUT_OF_MEMORY.
 * @par Thread
 *      Any.
 */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpCreateSecurityCredentialsA(
    SMTP_DWORD dwProtocol, SMTP_DWORD dwOptions, SMTP_LPCSTR lpszUserName,
    SMTP_LPCSTR lpszPassword, SMTP_LPCSTR lpszCertStore,
    SMTP_LPCSTR lpszCertName, SMTP_LPVOID lpvReserved,
    LPSECURITYCREDENTIALSA *lppCredentials);
/** @brief Wide form of SmtpCreateSecurityCredentialsA(): the strings are
 * UTF-16 and the record is a SECURITYCREDENTIALSW.
 * @copydetails SmtpCreateSecurityCredentialsA */
SMTPCLIENT_API SMTP_BOOL SMTPAPI SmtpCreateSecurityCredentialsW(
    SMTP_DWORD dwProtocol, SMTP_DWORD dwOptions, SMTP_LPCWSTR lpszUserName,
    SMTP_LPCWSTR lpszPassword, SMTP_LPCWSTR lpszCertStore,
    SMTP_LPCWSTR lpszCertName, SMTP_LPVOID lpvReserved,
    LPSECURITYCREDENTIALSW *lppCredentials);
/**
 * @brief Releases a credentials record made by
 * SmtpCreateSecurityCredentialsA() and clears the caller's pointer.
 *
 * The record's memory is wiped first, as it holds a password. The two forms
 * are one function.
 *
 * @param lppCredentials the caller's pointer; null, or a null pointer, is
 *        allowed.
 * @return nothing; the call cannot fail.
 * @par Thread
 *      Any.
 */
SMTPCLIENT_API SMTP_VOID SMTPAPI
SmtpDeleteSecurityCredentialsA(LPSECURITYCREDENTIALSA *lppCredentials);
/** @brief Wide form of SmtpDeleteSecurityCredentialsA(), for a record of
 * SmtpCreateSecurityCredentialsW().
 * @copydetails SmtpDeleteSecurityCredentialsA */
SMTPCLIENT_API SMTP_VOID SMTPAPI
SmtpDeleteSecurityCredentialsW(LPSECURITYCREDENTIALSW *lppCredentials);

/* ------------------------------------------------------------------------
 * Security information
 * ------------------------------------------------------------------------ */

/**
 * @brief Fills the protocol, cipher and certificate details of a
 * connection.
 *
 * @param hClient        the session.
 * @param lpSecurityInfo the record; its @c dwSize must be at least
 *        sizeof(SECURITYINFOA). For a session that is not secured every
 *        other field is 0.
 * @return TRUE; FALSE with #WL_ERROR_INVALID_PARAMETER for a null record
 *         or a small @c dwSize, #WL_ERROR_SECURITY_CONTEXT when the
 *         details cannot be read, or for a bad handle.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_BOOL SMTPAPI
SmtpGetSecurityInformationA(HCLIENT hClient, LPSECURITYINFOA lpSecurityInfo);
/** @brief Wide form of SmtpGetSecurityInformationA(): the record is a
 * SECURITYINFOW with UTF-16 names.
 * @copydetails SmtpGetSecurityInformationA */
SMTPCLIENT_API SMTP_BOOL SMTPAPI
SmtpGetSecurityInformationW(HCLIENT hClient, LPSECURITYINFOW lpSecurityInfo);

/** @} */

/* ------------------------------------------------------------------------
 * Events
 * ------------------------------------------------------------------------ */

/**
 * @defgroup smtp_event_functions Event delivery
 * @brief Callbacks, event windows and the asynchronous mode (see
 * @ref sec_async and @ref smtp_events).
 * @{
 */

/**
 * @brief Sends all events to a window as the message @p uEventMsg.
 *
 * The same as SmtpEnableEventsEx() with every event in the mask, which puts
 * a blocking session into asynchronous mode.
 *
 * @param hClient   the session.
 * @param hEventWnd the window, or null to stop all event delivery
 *        (SmtpDisableEvents()).
 * @param uEventMsg the message number, WM_USER (0x400) or above.
 * @return as for SmtpEnableEventsEx().
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpEnableEvents(HCLIENT hClient,
                                                 SMTP_HWND hEventWnd,
                                                 SMTP_UINT uEventMsg);
/**
 * @brief Sends the events of @p uEventMask to a window as the message
 * @p uEventMsg.
 *
 * A mask with any of the socket events (#SMTP_EVENT_CONNECT,
 * #SMTP_EVENT_DISCONNECT, #SMTP_EVENT_READ, #SMTP_EVENT_WRITE) puts a
 * blocking session into asynchronous mode with this window as its
 * notification window; other events (progress, command, time-out, cancel)
 * leave the session blocking.
 *
 * @param hClient    the session.
 * @param hEventWnd  a window of the session's thread, or null to stop all
 *        event delivery (SmtpDisableEvents()).
 * @param uEventMsg  the message number, WM_USER (0x400) or above.
 * @param uEventMask the @ref smtp_events to deliver.
 * @return 0; #SMTP_ERROR with #WL_ERROR_INVALID_PARAMETER for a
 *         @p hEventWnd that is not a window or a @p uEventMsg below
 *         WM_USER, #WL_ERROR_NOT_HANDLE_OWNER for a window of another
 *         thread, #WL_ERROR_OPERATION_IN_PROGRESS while an event is being
 *         delivered, or for a bad handle.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpEnableEventsEx(HCLIENT hClient,
                                                   SMTP_HWND hEventWnd,
                                                   SMTP_UINT uEventMsg,
                                                   SMTP_UINT uEventMask);
/**
 * @brief Stops all event delivery and returns the session to blocking
 * mode.
 *
 * Clears the callbacks and the event window. Called from inside an event
 * handler, the session stays in asynchronous mode.
 *
 * @param hClient the session.
 * @return 0; #SMTP_ERROR for a bad handle.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpDisableEvents(HCLIENT hClient);
/**
 * @brief Registers a callback for each event bit of @p nEventId.
 *
 * The events of those bits are delivered from then on, to the callback and
 * to an event window if there is one. Registering does not change the
 * mode: a blocking session gets its time-out, cancel, command and progress
 * events by callback alone.
 *
 * @param hClient       the session.
 * @param nEventId      one or more @ref smtp_events bits; bits above the
 *        eight events select nothing, and an id without any event bit
 *        changes nothing.
 * @param lpfnEventProc the callback, or null to empty the slots (their
 *        events stay enabled for an event window).
 * @param dwParam       a value passed to the callback.
 * @return 0; #SMTP_ERROR for a bad handle.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpRegisterEvent(HCLIENT hClient,
                                                  SMTP_UINT nEventId,
                                                  SMTPEVENTPROC lpfnEventProc,
                                                  SMTP_DWORD_PTR dwParam);
/**
 * @brief Holds back the session's events, or lets them go again.
 *
 * While frozen, events are dropped and the socket's notifications are
 * collected; unfreezing posts the collected notifications again. Only an
 * asynchronous session can be frozen.
 *
 * @param hClient the session.
 * @param bFreeze TRUE to freeze, FALSE to let go.
 * @return 0; #SMTP_ERROR for a bad handle.
 * @par Thread
 *      The session's owner.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpFreezeEvents(HCLIENT hClient,
                                                 SMTP_BOOL bFreeze);

/** @} */

/* ------------------------------------------------------------------------
 * Trace
 * ------------------------------------------------------------------------ */

/**
 * @defgroup smtp_trace_functions Trace
 * @brief A trace of the socket traffic through the trace library
 * (VEZEDIRE.DLL on Windows, libvezedire.so in the library's module folder
 * on Linux). Credentials of SmtpAuthenticateA() never reach it.
 * @{
 */

/**
 * @brief Starts tracing the socket traffic into a file.
 *
 * The enablings are counted; each is undone by one SmtpDisableTrace().
 *
 * @param lpszTraceFile the trace file, or null for the trace library's
 *        default.
 * @param dwTraceFlags  @ref smtp_trace flags.
 * @return TRUE when the trace file is open; 0 when the library is not
 *         initialised, the trace library cannot be loaded or the file
 *         cannot be opened. Sets no last error.
 * @par Thread
 *      Any.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpEnableTraceA(SMTP_LPCSTR lpszTraceFile,
                                                 SMTP_DWORD dwTraceFlags);
/** @brief Wide form of SmtpEnableTraceA(): the file name is UTF-16.
 * @copydetails SmtpEnableTraceA */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpEnableTraceW(SMTP_LPCWSTR lpszTraceFile,
                                                 SMTP_DWORD dwTraceFlags);
/**
 * @brief Releases one trace enabling.
 *
 * @return TRUE; 0 when no enabling was left.
 * @par Thread
 *      Any.
 */
SMTPCLIENT_API SMTP_INT SMTPAPI SmtpDisableTrace(SMTP_VOID);

/** @} */

/* ------------------------------------------------------------------------
 * Names without suffix
 * ------------------------------------------------------------------------ */

/**
 * @defgroup smtp_names Names without suffix
 * @brief Each name stands for its A form, or for its W form when UNICODE is
 * defined.
 * @{
 */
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
#define SmtpInitialize SmtpInitializeA         /**< SmtpInitializeA(). */
#define SmtpInitializeEx SmtpInitializeExA     /**< SmtpInitializeExA(). */
#define SmtpGetErrorString SmtpGetErrorStringA /**< SmtpGetErrorStringA(). */
#define SmtpConnect SmtpConnectA               /**< SmtpConnectA(). */
#define SmtpAsyncConnect SmtpAsyncConnectA     /**< SmtpAsyncConnectA(). */
#define SmtpCommand SmtpCommandA               /**< SmtpCommandA(). */
                                        /** SmtpGetResultStringA(). */
#define SmtpGetResultString SmtpGetResultStringA
#define SmtpCreateMessage SmtpCreateMessageA   /**< SmtpCreateMessageA(). */
#define SmtpAddRecipient SmtpAddRecipientA     /**< SmtpAddRecipientA(). */
#define SmtpAppendMessage SmtpAppendMessageA   /**< SmtpAppendMessageA(). */
#define SmtpSendMessage SmtpSendMessageA       /**< SmtpSendMessageA(). */
#define SmtpAuthenticate SmtpAuthenticateA     /**< SmtpAuthenticateA(). */
#define SmtpVerifyAddress SmtpVerifyAddressA   /**< SmtpVerifyAddressA(). */
#define SmtpExpandAddress SmtpExpandAddressA   /**< SmtpExpandAddressA(). */
#define SmtpGetCurrentDate SmtpGetCurrentDateA /**< SmtpGetCurrentDateA(). */
                                        /** SmtpCreateSecurityCredentialsA(). */
#define SmtpCreateSecurityCredentials SmtpCreateSecurityCredentialsA
                                        /** SmtpDeleteSecurityCredentialsA(). */
#define SmtpDeleteSecurityCredentials SmtpDeleteSecurityCredentialsA
                                        /** SmtpGetSecurityInformationA(). */
#define SmtpGetSecurityInformation SmtpGetSecurityInformationA
#define SmtpEnableTrace SmtpEnableTraceA /**< SmtpEnableTraceA(). */
#endif
/** @} */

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
