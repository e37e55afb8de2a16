// sessionio.h - the one seam between a session and its server's socket:
// waiting until the socket is ready, sending all of a buffer, receiving
// some bytes, on the plain socket or through the encrypted stream. Every
// wait goes through one policy:
//
// - a deadline per operation (one whole reply, one send, one handshake, one
//   connect), not per read, so a server that trickles bytes or never ends
//   a reply cannot hold a call beyond its time limit;
// - waits run in slices of at most IO_SLICE_MS, so SmtpCancel from another
//   thread (which only sets bCanceled) ends a wait within one slice, on
//   every platform alike; a cancel from the blocking hook on the owning
//   thread ends the wait at once;
// - after every slice the session is looked up again: a handler that ran
//   during the wait may have released it (the call then fails with the
//   lookup's error and the record is never touched again);
// - a time-out sets bTimedOut and raises SMTP_EVENT_TIMEOUT, a cancel
//   raises SMTP_EVENT_CANCEL (bCanceled stays set until SmtpReset; while
//   message data is open the data stream raises it, after it has replaced
//   the connection), a cancel that ends a wait leaves the connection out of
//   step (SmtpReset replaces it), and a
//   closed or failed connection is remembered in dwStreamError; after any
//   of them no further command goes out on that connection (see
//   CheckStreamUsable).
//
// The session's socket is always in non-blocking mode; the waits here are
// what makes an operation blocking.
#ifndef SMTPCLIENT_SESSION_SESSIONIO_H
#define SMTPCLIENT_SESSION_SESSIONIO_H

#include "frame/frame.h"

// Longest single wait: the latency of a cancel from another thread.
#define IO_SLICE_MS 50

// The time limit of a reply (and of a handshake or a connect) when the
// session's limit is 0.
#define DEFAULT_WAIT_SECONDS SMTP_TIMEOUT

// Which time limit an operation runs under. A reply waits nTimeout seconds
// (60 when it is 0); a send waits nTimeout seconds, without a limit when it
// is 0. A negative limit waits without one.
enum IO_LIMIT { IO_LIMIT_REPLY, IO_LIMIT_SEND };

// The end of one operation's time.
struct IODEADLINE {
    DWORD dwStart;   // tick count when the operation started
    DWORD dwLimitMs; // INFINITE: no limit
};

void StartDeadline(const SMTPSESSION *lpSession, IO_LIMIT nLimit,
                   IODEADLINE *lpDeadline);
// A deadline from now for one of nParts attempts that share the time left
// before lpWhole: an equal part of it, so the last attempt gets all that
// is left. Without a limit each part has none.
void ShareDeadline(const IODEADLINE *lpWhole, UINT nParts, IODEADLINE *lpPart);
// Whether the time of the deadline is over.
BOOL DeadlinePassed(const IODEADLINE *lpDeadline);

// What a wait reports besides a time-out or a cancel of the operation.
enum IO_WAIT_KIND {
    IO_WAIT_READ,
    IO_WAIT_WRITE,
    // The TCP connect: a time-out is only the error, no event and no
    // bTimedOut, and the connection is not counted as lost (the connect
    // fails and releases the session).
    IO_WAIT_CONNECT
};

// Waits until the session's socket is ready, within the deadline. TRUE, or
// FALSE with the last error set (time-out, cancel, failed wait, session
// gone). bBlocking is set for the wait and restored afterwards; a wait for
// writability shows SMTP_STATUS_WRITE meanwhile.
BOOL WaitSessionSocket(HCLIENT hClient, DWORD dwSerial, IO_WAIT_KIND nKind,
                       const IODEADLINE *lpDeadline);

// The raw socket, for the secure stream and the handshake.
// Receives up to cbBuffer bytes, waiting within the deadline (no wait when
// lpDeadline is null: a socket without data then fails with
// WL_ERROR_OPERATION_WOULD_BLOCK). The count; 0 when the server closed the
// connection; -1 with the last error set.
INT ReceiveSessionBytes(HCLIENT hClient, DWORD dwSerial, LPVOID lpBuffer,
                        INT cbBuffer, const IODEADLINE *lpDeadline);
// Sends all cbBuffer bytes, waiting for room within the deadline. FALSE
// with the last error set; part of the bytes may have gone out.
BOOL SendSessionBytes(HCLIENT hClient, DWORD dwSerial, LPCVOID lpBuffer,
                      DWORD cbBuffer, const IODEADLINE *lpDeadline);
// One send that never waits, for the close notification while a session is
// released: TRUE when all of it went out.
BOOL SendWithoutWait(SOCKET hSocket, LPCVOID lpBuffer, INT cbBuffer);

// The session's byte stream: plain, or through the encrypted stream once
// bSecure is set. The callers never look at bSecure.
// Receives some bytes (like ReceiveSessionBytes, always waiting).
INT ReceiveStream(HCLIENT hClient, DWORD dwSerial, LPVOID lpBuffer,
                  INT cbBuffer, const IODEADLINE *lpDeadline);
// Sends all of the bytes (the secure stream makes records of at most the
// provider's largest message and sends many of them in one socket send).
// FALSE with the last error set; the connection is then counted as lost.
BOOL SendStream(HCLIENT hClient, DWORD dwSerial, LPCVOID lpBuffer,
                DWORD cbBuffer, const IODEADLINE *lpDeadline);
// Sends what the socket takes now, without waiting: the count sent (0 when
// the socket is full), or -1 with the last error set. A secure session
// sends everything (a record once made must go out whole).
INT SendStreamNow(HCLIENT hClient, DWORD dwSerial, LPCVOID lpBuffer,
                  DWORD cbBuffer);

// FALSE with the fitting error when the session's connection can carry no
// further command: it timed out (WL_ERROR_OPERATION_TIMEOUT), was cancelled
// (WL_ERROR_OPERATION_CANCELED) or was lost (the error that ended it).
BOOL CheckStreamUsable(const SMTPSESSION *lpSession);
// Whether the last failure of the session was its connection's, not a
// refusal by the server.
BOOL IsStreamBroken(const SMTPSESSION *lpSession);
// Remembers that the connection is unusable, with the error that ended it
// (the first one stays).
void MarkStreamLost(LPSMTPSESSION lpSession, DWORD dwError);

// Whether a call of the session's thread is in the middle of an exchange: a
// wait of this session or of any socket call of the thread (a handler run by
// the blocking hook), or the replies of a pipelined group still owed. No
// other command, message text or reset may start then.
BOOL IsCallWaiting(const SMTPSESSION *lpSession);

// The cancel flag, which SmtpCancel may set from any thread while the
// owning thread waits: read and set as one atomic value.
BOOL IsCancelRequested(const SMTPSESSION *lpSession);
void RequestCancel(LPSMTPSESSION lpSession);
void ClearCancel(LPSMTPSESSION lpSession);

// A new connection: no reply bytes kept, no failure remembered.
void ResetStreamState(LPSMTPSESSION lpSession);
// Drops reply bytes that arrived but were not read (after the go-ahead for
// STARTTLS nothing the server sent in the clear may be taken as a reply).
void DiscardReceivedBytes(LPSMTPSESSION lpSession);

// The poll of SmtpIsReadable and SmtpIsWritable: one wait of at most
// nSeconds (0 answers at once). 1 ready, 0 not, -1 failed.
INT PollSessionSocket(SOCKET hSocket, BOOL bWrite, INT nSeconds);

#endif
