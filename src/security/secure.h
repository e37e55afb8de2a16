// secure.h - the secure channel as the session core uses it: binding the
// provider, acquiring client credentials, the handshake with the server
// certificate's check, the encrypted stream and the channel's shutdown.
#ifndef SMTPCLIENT_SECURE_H
#define SMTPCLIENT_SECURE_H

#include "core.h"
#include "security/channel.h"
#include "session/session.h"

// Binds the security provider once per process; FALSE with
// WL_ERROR_SECURITY_NOT_INITIALIZED when it cannot be bound.
BOOL LoadSecurityProvider(void);

// Finds the client certificate, if one is named, and acquires the session's
// provider credentials. FALSE with the last error set.
BOOL AcquireClientCredentials(HCLIENT hClient, LPCSTR lpszCertStore,
                              LPCSTR lpszCertName);

// The two steps of the certificate lookup: the store into hCertStore, then
// a certificate of it by friendly name or subject text (the caller releases
// it).
BOOL OpenCertificateStore(HCLIENT hClient, LPCSTR lpszCertStore);
PCCERT_CONTEXT FindClientCertificate(HCLIENT hClient, LPCSTR lpszCertName);

// Acquires credentials from the session's schannelCred into *lpCredentials;
// FALSE with WL_ERROR_SECURITY_CREDENTIALS and the provider's status in
// nSecurityStatus.
BOOL AcquireCredentialsFor(LPSMTPSESSION lpSession, CredHandle *lpCredentials);

// Runs the handshake on the session's connected socket; checks the server
// certificate against the host name.
BOOL StartSecureHandshake(HCLIENT hClient);
BOOL ValidateServerCertificate(HCLIENT hClient);

// The encrypted stream: at most cbBuffer plaintext bytes read (0 at the end
// of the stream), or all bytes written; -1 with the last error set. These
// two wait with the session's own limit in blocking mode; in asynchronous
// mode the read does not wait (WL_ERROR_OPERATION_WOULD_BLOCK).
INT ReadDecrypted(HCLIENT hClient, LPVOID lpBuffer, INT cbBuffer);
INT WriteEncrypted(HCLIENT hClient, LPCVOID lpBuffer, INT cbBuffer);

// The same within an operation's deadline (a null deadline: the read does
// not wait), as the session I/O seam uses them.
struct IODEADLINE;
INT ReadSecureStream(HCLIENT hClient, LPVOID lpBuffer, INT cbBuffer,
                     const IODEADLINE *lpDeadline);
BOOL WriteSecureStream(HCLIENT hClient, LPCVOID lpBuffer, DWORD cbBuffer,
                       const IODEADLINE *lpDeadline);

// Goes on with the handshake an established channel's server asked for,
// from the bytes that came with the request, within the deadline (a fresh
// one when it is null).
BOOL RenegotiateSecureChannel(HCLIENT hClient, const IODEADLINE *lpDeadline);

// The stream buffers of a session's channel: made by the first handshake,
// freed with the channel. FALSE with WL_ERROR_OUT_OF_MEMORY.
BOOL AllocateStreamBuffers(LPSMTPSESSION lpSession);
void FreeStreamBuffers(LPSMTPSESSION lpSession);

#endif
