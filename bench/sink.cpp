// sink.cpp - the benchmark's SMTP sink: a server on an ephemeral port of
// 127.0.0.1, served by a thread of its own, that answers every command at
// once and reads message data up to the end-of-data marker and drops it.
// On Linux it also speaks SMTP inside TLS from the first byte (OpenSSL),
// with a certificate authority and a server certificate made when it
// starts; the authority goes to a temporary file named in SSL_CERT_FILE,
// the only root that the library's Linux security module then trusts.
// Kept apart from the library's header: the Windows socket header defines
// names of its own that the library's header defines too.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#endif

#include "sink.h"

#include <atomic>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>

#ifdef _WIN32
typedef SOCKET SINKSOCKET;
#define CloseSinkSocket closesocket
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
typedef int SINKSOCKET;
#define INVALID_SOCKET (-1)
#define CloseSinkSocket close
#endif

namespace {

// Receive buffer of the sink: large reads keep its share of the time small.
const int SINK_BUFFER_SIZE = 256 * 1024;
// A command line of the client is at most 512 bytes (RFC 5321); longer
// lines are answered like any other.
const size_t SINK_LINE_LIMIT = 4096;

// One accepted connection: its socket and, for the TLS sink, its TLS
// session.
struct SINKCONNECTION {
    SINKSOCKET s = INVALID_SOCKET;
#ifndef _WIN32
    SSL *lpSsl = nullptr;
#endif
};

// Reads what the client sent; 0 or less at the end of the connection.
int ReceiveSome(SINKCONNECTION *lpConnection, char *lpBuffer, int cbBuffer) {
#ifndef _WIN32
    if (lpConnection->lpSsl != nullptr)
        return SSL_read(lpConnection->lpSsl, lpBuffer, cbBuffer);
#endif
    return recv(lpConnection->s, lpBuffer, cbBuffer, 0);
}

bool SendAll(SINKCONNECTION *lpConnection, const char *lpszText) {
    size_t cb = strlen(lpszText);
    while (cb > 0) {
        int n;
#ifndef _WIN32
        if (lpConnection->lpSsl != nullptr)
            n = SSL_write(lpConnection->lpSsl, lpszText, (int)cb);
        else
#endif
            n = send(lpConnection->s, lpszText, (int)cb, 0);
        if (n <= 0)
            return false;
        lpszText += n;
        cb -= (size_t)n;
    }
    return true;
}

bool StartsWith(const std::string &line, const char *lpszWord) {
    size_t cb = strlen(lpszWord);
    if (line.size() < cb)
        return false;
    for (size_t i = 0; i < cb; i++)
        if (toupper((unsigned char)line[i]) != lpszWord[i])
            return false;
    return true;
}

// Serves one connection: commands get their success reply, message data is
// read until the end-of-data marker and dropped.
void ServeConnection(SINKCONNECTION *lpConnection) {
    static char buffer[SINK_BUFFER_SIZE]; // one connection at a time
    const char kMarker[] = "\r\n.\r\n";
    std::string line;
    bool bData = false;
    int nMatched = 0; // bytes of the marker seen so far
    if (!SendAll(lpConnection, "220 sink ready\r\n"))
        return;
    for (;;) {
        int n = ReceiveSome(lpConnection, buffer, sizeof(buffer));
        if (n <= 0)
            return;
        for (int i = 0; i < n; i++) {
            char c = buffer[i];
            if (bData) {
                if (c == kMarker[nMatched])
                    nMatched++;
                else
                    nMatched = c == '\r' ? 1 : 0;
                if (nMatched == 5) {
                    bData = false;
                    if (!SendAll(lpConnection, "250 discarded\r\n"))
                        return;
                }
                continue;
            }
            if (c != '\n') {
                if (line.size() < SINK_LINE_LIMIT)
                    line += c;
                continue;
            }
            const char *lpszReply = "250 OK\r\n";
            if (StartsWith(line, "EHLO"))
                lpszReply = "250-sink\r\n250-SIZE\r\n250 8BITMIME\r\n";
            else if (StartsWith(line, "DATA")) {
                lpszReply = "354 go ahead\r\n";
                bData = true;
                nMatched = 2; // the DATA line ended with CR LF
            } else if (StartsWith(line, "QUIT")) {
                SendAll(lpConnection, "221 bye\r\n");
                return;
            }
            line.clear();
            if (!SendAll(lpConnection, lpszReply))
                return;
        }
    }
}

struct SINK {
    SINKMODE nMode = SINK_PLAIN;
    SINKSOCKET listener = INVALID_SOCKET;
    int nPort = 0;
    std::thread thread;
    std::atomic<bool> bStop{false};
    // The thread's processor time in nanoseconds; -1: unknown.
    std::atomic<long long> nCpuNanoseconds{-1};
    std::atomic<int> nServed{0};
#ifndef _WIN32
    SSL_CTX *lpContext = nullptr;
    std::string caFile; // the authority's temporary file; empty: none
    int nRoots = 0;     // certificates in that file
#endif
};

SINK g_Sink;

#ifndef _WIN32
// Days the made certificates are valid; they live as long as one run.
const long CERT_DAYS = 2;
// The RSA key size of the authority and the server: the size most servers
// present, so that the handshakes cost what they cost in the field.
const int CERT_KEY_BITS = 2048;

// Adds one extension in the configuration syntax of openssl, e.g.
// "critical,CA:true".
bool AddExtension(X509 *lpCert, X509 *lpIssuer, int nNid,
                  const char *lpszValue) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, lpIssuer, lpCert, nullptr, nullptr, 0);
    X509_EXTENSION *lpExtension =
        X509V3_EXT_conf_nid(nullptr, &context, nNid, lpszValue);
    if (lpExtension == nullptr)
        return false;
    bool bAdded = X509_add_ext(lpCert, lpExtension, -1) == 1;
    X509_EXTENSION_free(lpExtension);
    return bAdded;
}

// Makes a certificate for lpKey with the common name lpszName, signed by
// lpIssuerKey under lpIssuer; both null: self-signed. A certificate
// authority when bAuthority, else a server certificate for 127.0.0.1 and
// localhost.
X509 *MakeCertificate(EVP_PKEY *lpKey, const char *lpszName, long nSerial,
                      bool bAuthority, X509 *lpIssuer, EVP_PKEY *lpIssuerKey) {
    X509 *lpCert = X509_new();
    if (lpCert == nullptr)
        return nullptr;
    X509_NAME *lpName = X509_get_subject_name(lpCert);
    bool bOk = X509_set_version(lpCert, 2) == 1 &&
               ASN1_INTEGER_set(X509_get_serialNumber(lpCert), nSerial) == 1 &&
               X509_gmtime_adj(X509_getm_notBefore(lpCert), -3600) != nullptr &&
               X509_gmtime_adj(X509_getm_notAfter(lpCert), CERT_DAYS * 86400) !=
                   nullptr &&
               X509_set_pubkey(lpCert, lpKey) == 1 &&
               X509_NAME_add_entry_by_txt(
                   lpName, "O", MBSTRING_ASC,
                   (const unsigned char *)"smtpclient bench", -1, -1, 0) == 1 &&
               X509_NAME_add_entry_by_txt(lpName, "CN", MBSTRING_ASC,
                                          (const unsigned char *)lpszName, -1,
                                          -1, 0) == 1;
    X509 *lpSigner = lpIssuer != nullptr ? lpIssuer : lpCert;
    EVP_PKEY *lpSignerKey = lpIssuerKey != nullptr ? lpIssuerKey : lpKey;
    bOk = bOk &&
          X509_set_issuer_name(lpCert, X509_get_subject_name(lpSigner)) == 1;
    if (bAuthority)
        bOk =
            bOk &&
            AddExtension(lpCert, lpSigner, NID_basic_constraints,
                         "critical,CA:true") &&
            AddExtension(lpCert, lpSigner, NID_key_usage,
                         "critical,keyCertSign,cRLSign") &&
            AddExtension(lpCert, lpSigner, NID_subject_key_identifier, "hash");
    else
        bOk = bOk &&
              AddExtension(lpCert, lpSigner, NID_basic_constraints,
                           "critical,CA:false") &&
              AddExtension(lpCert, lpSigner, NID_key_usage,
                           "critical,digitalSignature,keyEncipherment") &&
              AddExtension(lpCert, lpSigner, NID_ext_key_usage, "serverAuth") &&
              AddExtension(lpCert, lpSigner, NID_subject_alt_name,
                           "DNS:localhost,IP:127.0.0.1") &&
              AddExtension(lpCert, lpSigner, NID_authority_key_identifier,
                           "keyid");
    bOk = bOk && X509_sign(lpCert, lpSignerKey, EVP_sha256()) > 0;
    if (!bOk) {
        X509_free(lpCert);
        return nullptr;
    }
    return lpCert;
}

// Copies the certificates of OpenSSL's default file of trusted roots to
// out; gives their number (0 when there is no such file).
int CopySystemRoots(FILE *out) {
    FILE *in = fopen(X509_get_default_cert_file(), "r");
    if (in == nullptr)
        return 0;
    int nRoots = 0;
    X509 *lpCert;
    while ((lpCert = PEM_read_X509(in, nullptr, nullptr, nullptr)) != nullptr) {
        if (PEM_write_X509(out, lpCert) == 1)
            nRoots++;
        X509_free(lpCert);
    }
    ERR_clear_error(); // the end of the file
    fclose(in);
    return nRoots;
}

// Writes the authority (and in SINK_TLS_SYSTEM_ROOTS the system's roots) to
// a temporary file and names it in SSL_CERT_FILE.
bool PublishAuthority(SINK *lpSink, X509 *lpAuthority) {
    const char *lpszTemp = getenv("TMPDIR");
    std::string path =
        std::string(lpszTemp != nullptr && *lpszTemp != '\0' ? lpszTemp
                                                             : "/tmp") +
        "/throughput-ca.XXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0)
        return false;
    FILE *out = fdopen(fd, "w");
    if (out == nullptr) {
        close(fd);
        unlink(path.c_str());
        return false;
    }
    bool bWritten = PEM_write_X509(out, lpAuthority) == 1;
    lpSink->nRoots = 1;
    if (lpSink->nMode == SINK_TLS_SYSTEM_ROOTS)
        lpSink->nRoots += CopySystemRoots(out);
    if (fclose(out) != 0 || !bWritten) {
        unlink(path.c_str());
        return false;
    }
    lpSink->caFile = path;
    return setenv("SSL_CERT_FILE", path.c_str(), 1) == 0;
}

// The server's TLS context: a fresh authority, a server certificate signed
// by it, and OpenSSL's default protocol versions and ciphers.
bool MakeTlsContext(SINK *lpSink) {
    EVP_PKEY *lpAuthorityKey = EVP_RSA_gen(CERT_KEY_BITS);
    EVP_PKEY *lpServerKey = EVP_RSA_gen(CERT_KEY_BITS);
    X509 *lpAuthority = nullptr;
    X509 *lpServer = nullptr;
    bool bOk = lpAuthorityKey != nullptr && lpServerKey != nullptr;
    if (bOk)
        lpAuthority = MakeCertificate(lpAuthorityKey, "smtpclient bench CA", 1,
                                      true, nullptr, nullptr);
    if (lpAuthority != nullptr)
        lpServer = MakeCertificate(lpServerKey, "localhost", 2, false,
                                   lpAuthority, lpAuthorityKey);
    bOk = lpServer != nullptr && PublishAuthority(lpSink, lpAuthority);
    if (bOk) {
        lpSink->lpContext = SSL_CTX_new(TLS_server_method());
        bOk = lpSink->lpContext != nullptr &&
              SSL_CTX_use_certificate(lpSink->lpContext, lpServer) == 1 &&
              SSL_CTX_use_PrivateKey(lpSink->lpContext, lpServerKey) == 1;
    }
    X509_free(lpServer);
    X509_free(lpAuthority);
    EVP_PKEY_free(lpServerKey);
    EVP_PKEY_free(lpAuthorityKey);
    if (!bOk)
        ERR_print_errors_fp(stderr);
    return bOk;
}
#endif

// Serves one accepted socket in the sink's mode.
void ServeSocket(SINK *lpSink, SINKSOCKET s) {
    SINKCONNECTION connection;
    connection.s = s;
#ifndef _WIN32
    if (lpSink->nMode != SINK_PLAIN) {
        connection.lpSsl = SSL_new(lpSink->lpContext);
        if (connection.lpSsl == nullptr ||
            SSL_set_fd(connection.lpSsl, s) != 1 ||
            SSL_accept(connection.lpSsl) != 1) {
            // The client gave up on the handshake; it reports why.
            ERR_clear_error();
            SSL_free(connection.lpSsl);
            return;
        }
    }
#else
    (void)lpSink;
#endif
    ServeConnection(&connection);
#ifndef _WIN32
    if (connection.lpSsl != nullptr) {
        SSL_shutdown(connection.lpSsl); // our close notification
        ERR_clear_error();
        SSL_free(connection.lpSsl);
    }
#endif
}

} // namespace

bool SinkHasTls(void) {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

int StartSink(SINKMODE nMode) {
    SINK *lpSink = &g_Sink;
    lpSink->nMode = nMode;
    lpSink->bStop = false;
    lpSink->nCpuNanoseconds = -1;
    lpSink->nServed = 0;
#ifdef _WIN32
    if (nMode != SINK_PLAIN)
        return 0;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 0;
#else
    lpSink->nRoots = 0;
    if (nMode != SINK_PLAIN && !MakeTlsContext(lpSink))
        return 0;
#endif
    lpSink->listener = socket(AF_INET, SOCK_STREAM, 0);
    if (lpSink->listener == INVALID_SOCKET)
        return 0;
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t cbAddress = sizeof(address);
    // The handshake benchmark opens connections one after another.
    if (bind(lpSink->listener, (sockaddr *)&address, sizeof(address)) != 0 ||
        listen(lpSink->listener, 16) != 0 ||
        getsockname(lpSink->listener, (sockaddr *)&address, &cbAddress) != 0)
        return 0;
    lpSink->nPort = ntohs(address.sin_port);
    lpSink->thread = std::thread([lpSink]() {
        while (!lpSink->bStop) {
            SINKSOCKET s = accept(lpSink->listener, nullptr, nullptr);
            if (s == INVALID_SOCKET)
                return;
            if (lpSink->bStop) {
                CloseSinkSocket(s);
                return;
            }
            int nOne = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&nOne,
                       sizeof(nOne));
            ServeSocket(lpSink, s);
            CloseSinkSocket(s);
#ifndef _WIN32
            timespec cpu;
            if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
                lpSink->nCpuNanoseconds =
                    cpu.tv_sec * 1000000000LL + cpu.tv_nsec;
#endif
            lpSink->nServed++;
        }
    });
    return lpSink->nPort;
}

int SinkTrustedRoots(void) {
#ifdef _WIN32
    return 0;
#else
    return g_Sink.nRoots;
#endif
}

int SinkConnectionsServed(void) {
    return g_Sink.nServed;
}

double SinkProcessorSeconds(void) {
    long long nNanoseconds = g_Sink.nCpuNanoseconds;
    return nNanoseconds < 0 ? -1 : nNanoseconds / 1e9;
}

void StopSink(void) {
    SINK *lpSink = &g_Sink;
    lpSink->bStop = true;
    // A last connection wakes the accept; then the listener goes.
    SINKSOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((unsigned short)lpSink->nPort);
    connect(s, (sockaddr *)&address, sizeof(address));
    CloseSinkSocket(s);
    if (lpSink->thread.joinable())
        lpSink->thread.join();
    CloseSinkSocket(lpSink->listener);
    lpSink->listener = INVALID_SOCKET;
#ifdef _WIN32
    WSACleanup();
#else
    SSL_CTX_free(lpSink->lpContext);
    lpSink->lpContext = nullptr;
    if (!lpSink->caFile.empty()) {
        unlink(lpSink->caFile.c_str());
        lpSink->caFile.clear();
    }
#endif
}
