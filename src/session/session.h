// session.h - SMTPSESSION, the whole state of one client connection.
//
// A session is created zero-filled by AllocateSession, named by its client
// handle, used only by its owning thread (four fields excepted, see below),
// and freed by ReleaseSession. Every step of the protocol reads and writes
// the fields that belong to it; this file is the one place they are defined.
#ifndef SMTPCLIENT_SESSION_H
#define SMTPCLIENT_SESSION_H

#include "core.h"
#include "net/inet6.h"

// Text fields hold at most 127 characters and their terminator, in 129
// bytes; longer names given by the caller are refused or cut where they are
// taken in.
#define SESSION_NAME_SIZE 129
#define SESSION_NAME_MAX 127

// Reply text kept for the caller, and the reply bytes received but not yet
// read (one receive's worth).
#define SESSION_TEXT_SIZE 4096
// Line starts of a reply that are kept; an EHLO reply has a few dozen.
#define SESSION_REPLY_LINES 64

// Received-but-encrypted and decrypted-but-undelivered bytes of the secure
// stream: room for several TLS records of up to 16 KiB each. Allocated by
// the first handshake and freed with the channel, so a plain session never
// carries them.
#define SESSION_STREAM_SIZE 65536

// Server addresses a connect tries: more than a mail host publishes, and
// the connect's one time limit leaves each of a longer list too little.
#define SESSION_ADDRESS_MAX 16

// Number of event kinds, one callback slot each.
#define SESSION_EVENT_SLOTS 8

// Values of nStatus.
enum {
    SESSION_STATUS_UNUSED = 0,
    SESSION_STATUS_IDLE = 1,
    SESSION_STATUS_CONNECTING = 2,
    SESSION_STATUS_READING = 3,
    SESSION_STATUS_WRITING = 4,
    SESSION_STATUS_DISCONNECTING = 5
};

// Fields that another thread may read or write (SmtpCancel, SmtpIsBlocking,
// SmtpGetStatus, SmtpGetTransferStatus): bCanceled, bBlocking, nStatus,
// dwBytesTotal, dwBytesCopied, dwStartTime, dwEndTime and dwThreadId. They
// are single aligned 32-bit values; the owning thread stores them with
// StoreShared (bCanceled through its own functions in sessionio.h) and
// other threads read them with LoadShared while they hold the library lock,
// which keeps the record from being freed under them (ReleaseSession frees
// it under that lock).
typedef struct SMTPSESSION {
    HCLIENT hClient;  // slot index + handle base
    UINT nIndex;      // slot in the handle table
    DWORD dwSerial;   // tells this session from a later one with its handle
    DWORD dwThreadId; // owning thread
    SOCKET hSocket;   // INVALID_SOCKET when there is none

    HWND hAsyncWnd;          // socket notification window; 0 = blocking
    HWND hEventWnd;          // window receiving event messages
    WNDPROC lpfnPrevWndProc; // set while holding a use of the subclass
    SMTPEVENTPROC lpfnEventProc[SESSION_EVENT_SLOTS];
    DWORD_PTR dwEventParam[SESSION_EVENT_SLOTS];
    UINT uAsyncMsg;
    UINT uEventMsg;
    UINT uEventMask;
    DWORD dwPendingEvents;

    INT nAuthType;
    // The server's addresses (IPv6 or IPv4, port included) in the order the
    // connect tries them, the resolver's. The first is the one in use: the
    // connect is trying it, or the session is connected to it. A failed
    // attempt drops it and the next one follows; a connection made drops
    // the rest, so the reconnect of a reset goes to that address again.
    SOCKETADDRESS aRemoteAddresses[SESSION_ADDRESS_MAX];
    UINT nRemoteAddresses;
    UINT nRemotePort; // host byte order
    DWORD dwOptions;
    DWORD dwExtendedOptions;
    DWORD dwDeliveryOptions;

    DWORD dwBytesTotal;
    DWORD dwBytesCopied;
    DWORD dwStartTime;
    DWORD dwEndTime;

    BOOL bMessageCreated;
    BOOL bAuthenticated;
    BOOL bBlocking;
    BOOL bCanceled;
    BOOL bReplyPending;
    BOOL bConnected;
    BOOL bExtended;
    BOOL bEventsFrozen;
    BOOL bInEventHandler;
    BOOL bDataMode;
    BOOL bTimedOut;
    BOOL bReleasing; // ReleaseSession is tearing the session down
    // Calls of the owning thread running on this record (SessionCall), and
    // whether the record has left the handle table while they ran: it is
    // then freed by the last of them to return. Both under the library lock.
    LONG nCallsInside;
    BOOL bUnlinked;
    // The thread whose calls those are; 0 when calls of more than one
    // thread are inside (the session changed hands during a call).
    DWORD dwCallThread;
    // Unlinked while another thread's call was inside: the channel, the
    // credentials and the socket are still to be released, by that call.
    BOOL bTearDownOwed;
    BOOL bInExchange; // replies to a group of pipelined commands are owed
    BOOL bCompletingConnect; // an asynchronous connect's completion runs

    UINT nStatus;
    UINT nLineState;
    UINT nRecipients;
    INT nTimeout; // seconds
    INT nResultCode;

    CHAR szHostName[SESSION_NAME_SIZE];
    CHAR szLocalName[SESSION_NAME_SIZE];
    // The last successful login's user name and secret (a password or a
    // token), whole, for the login again after a reconnect: allocated,
    // wiped when replaced and when the session is released.
    LPSTR lpszAuthUser;
    LPSTR lpszAuthSecret;
    CHAR szResultString[SESSION_TEXT_SIZE];
    // Where each line of the last reply starts in szResultString (the
    // first SESSION_REPLY_LINES of them), so that a line can be read on its
    // own (the AUTH line of EHLO).
    WORD awReplyLines[SESSION_REPLY_LINES];
    UINT nReplyLines;
    // Reply bytes received and not yet read: szIoBuffer[cbIoStart,
    // cbIoEnd). Bytes that arrive behind one reply stay for the next.
    CHAR szIoBuffer[SESSION_TEXT_SIZE];
    DWORD cbIoStart;
    DWORD cbIoEnd;
    // Nonzero once the connection can carry nothing more: the error that
    // ended it (closed by the server, a failed send or receive, a reply
    // that cannot be read to its end). Cleared by a new connection.
    DWORD dwStreamError;

    BOOL bSecure;
    HCERTSTORE hCertStore;
    DWORD dwSecurityProtocol;
    LPSTR lpszIssuerName;
    LPWSTR lpwszIssuerName;
    LPSTR lpszSubjectName;
    LPWSTR lpwszSubjectName;
    SECURITY_STATUS nSecurityStatus;
    SCHANNEL_CRED schannelCred;
    CredHandle hCredentials;
    CtxtHandle hContext;
    BOOL bHasCredentials;        // hCredentials holds acquired credentials
    BOOL bHasContext;            // hContext holds a provider context
    PCCERT_CONTEXT lpClientCert; // schannelCred's one certificate
    SecPkgContext_StreamSizes streamSizes;
    LPBYTE lpRecvBuffer;
    LPBYTE lpPlainBuffer;
    // Encrypted records made from one write, sent in one socket send;
    // grown on demand, freed with the channel.
    LPBYTE lpRecordBuffer;
    DWORD cbRecordBuffer;
    DWORD cbRecvBuffer;
    DWORD cbPlainBuffer;
    BOOL bExtraData;
    LPSECURITYCREDENTIALSA lpSecurityCredentials;

    // Transformed message text not yet on the wire: lpOutBuffer[0,
    // cbKeptText), in a buffer of cbOutBuffer bytes that lives while the
    // DATA phase is open. A whole-message transfer gathers its text here
    // and sends it in large pieces (the last one with the end-of-data
    // marker); an asynchronous SmtpWrite keeps here the end of a chunk that
    // the full socket did not take. Kept text goes out before any later
    // text and before the marker, and counts only while bDataMode is set.
    LPBYTE lpOutBuffer;
    DWORD cbOutBuffer;
    INT cbKeptText;
    // SmtpWrite gathers text instead of sending it at once (set by the
    // whole-message transfer for its length).
    BOOL bGatherText;
} SMTPSESSION, *LPSMTPSESSION;

// The stores and loads of the fields other threads read (see above).
template <typename T, typename V> inline void StoreShared(T &field, V value) {
    __atomic_store_n(&field, static_cast<T>(value), __ATOMIC_RELEASE);
}
template <typename T> inline T LoadShared(const T &field) {
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

#endif
