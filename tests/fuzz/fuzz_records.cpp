// fuzz_records.cpp - the secure channel's encrypted stream: a session of the
// module's client side with an OpenSSL server over memory, then what the
// server "sends" after the handshake, fed to DecryptMessage in pieces of
// sizes the input chooses, the way the library's read loop does: raw input,
// or the server's real records (data, tickets, key updates, a hello
// request, the close alert) flipped, cut, grown or replayed by the input.
// Every buffer a call hands back lies inside its input, a missing count
// matches the record header, raw bytes never decrypt, real records decrypt
// to a prefix of what the server wrote (all of it when left whole), and the
// session still encrypts and closes afterwards.
#include <windows.h>

#include <schannel.h>
#include <sspi.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" PSecurityFunctionTableA SEC_ENTRY InitSecurityInterfaceA(void);

namespace {

typedef std::vector<unsigned char> Bytes;

const ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                       ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                       ISC_REQ_MANUAL_CRED_VALIDATION;

PSecurityFunctionTableA g_lpTable;
SSL_CTX *g_lpServerContext; // a self-signed P-256 identity for "localhost"

// A broken invariant names its line and ends the run as a finding.
#define Check(bHolds) ((bHolds) ? (void)0 : Fail(__LINE__, #bHolds))

void Fail(int nLine, const char *pszWhat) {
    fprintf(stderr, "fuzz_records.cpp:%d: %s\n", nLine, pszWhat);
    abort();
}

// The input, read front to back; Next() gives -1 once it has run out.
struct Reader {
    const uint8_t *pb;
    size_t cb;
    int Next() {
        return cb != 0 ? (cb--, *pb++) : -1;
    }
    Bytes Take(size_t cbWanted) {
        Bytes taken(pb, pb + std::min(cbWanted, cb));
        pb += taken.size();
        cb -= taken.size();
        return taken;
    }
};

// One data buffer and three empty ones, as DecryptMessage takes them.
struct Message {
    SecBuffer b[4];
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
    explicit Message(Bytes &bytes)
        : b{{ULONG(bytes.size()), SECBUFFER_DATA, bytes.data()},
            {0, SECBUFFER_EMPTY, NULL},
            {0, SECBUFFER_EMPTY, NULL},
            {0, SECBUFFER_EMPTY, NULL}} {}
};

struct Session {
    CredHandle hCred = {};
    CtxtHandle hContext = {};
    bool bCred = false;
    bool bContext = false;
    SSL *lpServer = NULL;
    Bytes serverBytes; // what the server wrote and the client has not seen
    SecPkgContext_StreamSizes sizes = {};

    ~Session() {
        if (bContext)
            g_lpTable->DeleteSecurityContext(&hContext);
        if (bCred)
            g_lpTable->FreeCredentialsHandle(&hCred);
        SSL_free(lpServer);
    }

    void Collect() {
        unsigned char ab[4096];
        for (int n; (n = BIO_read(SSL_get_wbio(lpServer), ab, sizeof(ab))) > 0;)
            serverBytes.insert(serverBytes.end(), ab, ab + n);
        ERR_clear_error();
    }

    // Hands client bytes to the server, lets it run, collects its answer.
    void ToServer(const void *pv, size_t cb) {
        BIO_write(SSL_get_rbio(lpServer), pv, int(cb));
        if (!SSL_is_init_finished(lpServer))
            SSL_do_handshake(lpServer);
        Collect();
    }

    void SendToken(SecBuffer &token) {
        if (token.pvBuffer != NULL)
            ToServer(token.pvBuffer, token.cbBuffer);
        g_lpTable->FreeContextBuffer(token.pvBuffer);
    }

    // The handshake, the server's bytes handed over whole; bytes behind it
    // stay in serverBytes, in front of what the server sends next.
    void Connect(uint8_t bFlags) {
        SCHANNEL_CRED cred = {};
        cred.dwVersion = SCHANNEL_CRED_VERSION;
        cred.grbitEnabledProtocols = SP_PROT_TLS1_CLIENT;
        cred.dwFlags =
            SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        bCred = g_lpTable->AcquireCredentialsHandleA(
                    NULL, const_cast<SEC_CHAR *>(UNISP_NAME_A),
                    SECPKG_CRED_OUTBOUND, NULL, &cred, NULL, NULL, &hCred,
                    NULL) == SEC_E_OK;
        Check(bCred);
        lpServer = SSL_new(g_lpServerContext);
        SSL_set_bio(lpServer, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        BIO_set_mem_eof_return(SSL_get_rbio(lpServer), -1);
        SSL_set_accept_state(lpServer);
        static const char *const apszSuites[] = {
            "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
            "ECDHE-ECDSA-CHACHA20-POLY1305", "DEFAULT"};
        if (bFlags & 2) {
            SSL_set_max_proto_version(lpServer, TLS1_2_VERSION);
            SSL_set_cipher_list(lpServer, apszSuites[(bFlags >> 2) & 3]);
        }
        SSL_set_num_tickets(lpServer, (bFlags >> 4) & 3);
        if (bFlags & 0x40)
            SSL_set_max_send_fragment(lpServer, 512);
        if (bFlags & 0x80)
            SSL_set_block_padding(lpServer, 64);
        SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
        Bytes input;
        for (bool bFirst = true; status == SEC_I_CONTINUE_NEEDED;
             bFirst = false) {
            input.insert(input.end(), serverBytes.begin(), serverBytes.end());
            serverBytes.clear();
            Check(bFirst || !input.empty()); // else the handshake stalled
            SecBuffer in[2] = {
                {ULONG(input.size()), SECBUFFER_TOKEN, input.data()},
                {0, SECBUFFER_EMPTY, NULL}};
            SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
            SecBuffer token = {0, SECBUFFER_TOKEN, NULL};
            SecBufferDesc out = {SECBUFFER_VERSION, 1, &token};
            ULONG fAttributes = 0;
            status = g_lpTable->InitializeSecurityContextA(
                &hCred, bFirst ? NULL : &hContext,
                const_cast<SEC_CHAR *>("localhost"), kRequest, 0,
                SECURITY_NATIVE_DREP, bFirst ? NULL : &inDesc, 0, &hContext,
                &out, &fAttributes, NULL);
            bContext = bContext || status == SEC_I_CONTINUE_NEEDED;
            SendToken(token);
            ULONG cbExtra = in[1].BufferType == SECBUFFER_EXTRA && !bFirst
                                ? in[1].cbBuffer
                                : 0;
            input.erase(input.begin(), input.end() - cbExtra);
        }
        Check(status == SEC_E_OK && SSL_is_init_finished(lpServer));
        serverBytes.insert(serverBytes.begin(), input.begin(), input.end());
        Check(g_lpTable->QueryContextAttributesA(
                  &hContext, SECPKG_ATTR_STREAM_SIZES, &sizes) == SEC_E_OK);
    }
};

bool Inside(const SecBuffer &b, const unsigned char *pb, ULONG cb) {
    const unsigned char *p = static_cast<const unsigned char *>(b.pvBuffer);
    if (p == NULL)
        return b.cbBuffer == 0;
    return p >= pb && b.cbBuffer <= cb && ULONG(p - pb) <= cb - b.cbBuffer;
}

// The step after SEC_I_RENEGOTIATE: the answer the client made to the
// server's record comes as the token, and the bytes behind that record all
// come back as extra.
SECURITY_STATUS Answer(Session &s, Bytes &pending) {
    SecBuffer in[2] = {{ULONG(pending.size()), SECBUFFER_TOKEN, pending.data()},
                       {0, SECBUFFER_EMPTY, NULL}};
    SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
    SecBuffer token = {0, SECBUFFER_TOKEN, NULL};
    SecBufferDesc out = {SECBUFFER_VERSION, 1, &token};
    ULONG fAttributes = 0;
    SECURITY_STATUS status = g_lpTable->InitializeSecurityContextA(
        &s.hCred, &s.hContext, NULL, kRequest, 0, SECURITY_NATIVE_DREP, &inDesc,
        0, NULL, &out, &fAttributes, NULL);
    Check(status == SEC_E_OK && token.cbBuffer != 0);
    Check(pending.empty() ? in[1].BufferType != SECBUFFER_EXTRA
                          : in[1].BufferType == SECBUFFER_EXTRA &&
                                in[1].cbBuffer == pending.size());
    s.SendToken(token);
    return status;
}

// One DecryptMessage over the pending bytes, with the checks of its
// result: plaintext appended to *lpText, the extra bytes left pending.
SECURITY_STATUS DecryptOnce(Session &s, Bytes &pending, std::string *lpText) {
    unsigned char *pb = pending.data();
    ULONG cb = ULONG(pending.size());
    Message m(pending);
    SECURITY_STATUS status =
        g_lpTable->DecryptMessage(&s.hContext, &m.desc, 0, NULL);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
        // Only what can start a TLS record waits for more: a known type,
        // version 3.x and a body of 1 to 2^14 + 2,048 bytes. The first
        // empty buffer names what the header says is missing.
        ULONG cbWhole = cb < 5 ? 5 : 5 + ((ULONG(pb[3]) << 8) | pb[4]);
        Check((cb < 1 || (pb[0] >= 20 && pb[0] <= 23)) &&
              (cb < 2 || pb[1] == 3) && (cb < 3 || pb[2] <= 4) &&
              (cb < 5 || (cbWhole > 5 && cbWhole <= 5 + 16384 + 2048)));
        Check(m.b[0].BufferType == SECBUFFER_DATA && m.b[0].pvBuffer == pb &&
              m.b[0].cbBuffer == cb);
        Check(m.b[1].BufferType == SECBUFFER_MISSING && m.b[1].cbBuffer != 0 &&
              cb + m.b[1].cbBuffer == cbWhole);
        return status;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED &&
        status != SEC_I_RENEGOTIATE)
        return status;
    const SecBuffer *lpData = NULL;
    const SecBuffer *lpExtra = NULL;
    for (const SecBuffer &one : m.b) {
        Check(Inside(one, pb, cb));
        if (one.BufferType == SECBUFFER_DATA && lpData == NULL)
            lpData = &one;
        Check(one.BufferType != SECBUFFER_EXTRA || lpExtra == NULL);
        if (one.BufferType == SECBUFFER_EXTRA)
            lpExtra = &one;
    }
    Check(lpData != NULL);
    // A record of header and body was taken; the extra bytes are the rest,
    // and the plaintext, in place, lies in the record.
    ULONG cbExtra = lpExtra != NULL ? lpExtra->cbBuffer : 0;
    ULONG cbRecord = cb - cbExtra;
    Check(cbExtra + 6 <= cb);
    Check(lpExtra == NULL || lpExtra->pvBuffer == pb + cbRecord);
    const char *pchPlain = static_cast<const char *>(lpData->pvBuffer);
    Check(lpData->cbBuffer + 5 <= cbRecord &&
          (lpData->cbBuffer == 0 ||
           pchPlain + lpData->cbBuffer <= (char *)pb + cbRecord));
    Check(status == SEC_E_OK || lpData->cbBuffer == 0);
    lpText->append(pchPlain, lpData->cbBuffer);
    pending.erase(pending.begin(), pending.begin() + cbRecord);
    if (status == SEC_I_RENEGOTIATE)
        status = Answer(s, pending);
    return status;
}

// The bytes in pieces of the sizes the input chose, round and round: each
// piece is appended to what is pending and decrypted until more is needed.
// The last status is returned.
SECURITY_STATUS Receive(Session &s, const Bytes &stream, const Bytes &sizes,
                        std::string *lpText) {
    Bytes pending;
    SECURITY_STATUS status = SEC_E_OK;
    for (size_t nDone = 0, nPiece = 0; nDone < stream.size(); nPiece++) {
        unsigned nSize = sizes[nPiece % sizes.size()];
        size_t cb = nSize < 128 ? nSize + 1 : (nSize - 127) * 512;
        cb = std::min(cb, stream.size() - nDone);
        pending.insert(pending.end(), stream.begin() + nDone,
                       stream.begin() + nDone + cb);
        nDone += cb;
        do
            status = DecryptOnce(s, pending, lpText);
        while (status == SEC_E_OK && !pending.empty());
        if (status != SEC_E_OK && status != SEC_E_INCOMPLETE_MESSAGE)
            break;
    }
    // A closed context stays closed, a failure stays one.
    Message again(pending);
    SECURITY_STATUS next =
        g_lpTable->DecryptMessage(&s.hContext, &again.desc, 0, NULL);
    if (status == SEC_I_CONTEXT_EXPIRED)
        Check(next == SEC_I_CONTEXT_EXPIRED);
    else if (status != SEC_E_OK && status != SEC_E_INCOMPLETE_MESSAGE)
        Check(next < 0 && next != SEC_E_INCOMPLETE_MESSAGE);
    return status;
}

// The server's records after the handshake, made by a script of the input:
// per operation byte, its low three bits choose what and the rest is its
// argument. written collects the application data the server wrote.
struct Script {
    Session &s;
    bool bTls13;
    std::string written;
    bool bMutated = false;
    bool bClosed = false; // the server sent its close alert
    // The server asked for a renegotiation (TLS 1.2), which the client
    // refuses with an alert; the server ends the connection on it, so the
    // client's records that follow are not checked. (A key update that asks
    // for one back is answered and checked.)
    bool bRenegotiationRefused = false;

    Script(Session &session, bool bIsTls13) : s(session), bTls13(bIsTls13) {}

    void Write(const std::string &text) {
        if (SSL_write(s.lpServer, text.data(), int(text.size())) ==
            int(text.size()))
            written += text;
    }

    void Run(Reader &r) {
        Bytes &bytes = s.serverBytes;
        // Up to 64 KiB of records: several of the largest size.
        for (int nOp; bytes.size() < 65536 && (nOp = r.Next()) >= 0;) {
            int nArg = nOp >> 3;
            if ((nOp & 7) >= 4) { // the mutations, at an offset
                bMutated = true;
                size_t n = r.Next() & 0xff;
                n = (n << 8) | (r.Next() & 0xff);
                n = bytes.empty() ? 0 : n % bytes.size();
                size_t cb = std::min(bytes.size() - n, size_t(nArg) + 1);
                if ((nOp & 7) == 4 && !bytes.empty()) { // flip bits of a byte
                    bytes[n] ^= (r.Next() & 0xff) | 1;
                } else if ((nOp & 7) == 5) { // cut up to 32 bytes out
                    bytes.erase(bytes.begin() + n, bytes.begin() + n + cb);
                } else if ((nOp & 7) == 6) { // insert up to 32 input bytes
                    Bytes taken = r.Take(nArg + 1);
                    bytes.insert(bytes.begin() + n, taken.begin(), taken.end());
                } else if ((nOp & 7) == 7) { // replay up to 256 at the end
                    cb = std::min(bytes.size() - n, size_t(nArg + 1) * 8);
                    Bytes copy(bytes.begin() + n, bytes.begin() + n + cb);
                    bytes.insert(bytes.end(), copy.begin(), copy.end());
                }
                continue;
            }
            if (bClosed) // after its close alert the server sends nothing
                continue;
            if ((nOp & 7) == 0) { // up to 256 bytes of data from the input
                Bytes text = r.Take(1 + (r.Next() & 0xff));
                Write(std::string(text.begin(), text.end()));
            } else if ((nOp & 7) == 1) { // 1 to 32 KiB, in several records
                std::string text((nArg + 1) * 1024, '\0');
                for (size_t i = 0; i < text.size(); i++)
                    text[i] = char('a' + (i * 7 + written.size()) % 26);
                Write(text);
            } else if ((nOp & 7) == 2) {
                bClosed = SSL_shutdown(s.lpServer) >= 0;
            } else if (bTls13 && nArg % 3 == 2) {
                SSL_new_session_ticket(s.lpServer);
            } else if (bTls13) {
                SSL_key_update(s.lpServer, nArg % 3);
            } else {
                bRenegotiationRefused |= SSL_renegotiate(s.lpServer) == 1;
            }
            if ((nOp & 7) == 3)
                SSL_do_handshake(s.lpServer);
            s.Collect();
        }
    }
};

// A context that neither failed nor closed still carries a record to the
// server; one that did not fail makes a close alert the server takes.
void CheckOutgoing(Session &s, SECURITY_STATUS status) {
    const std::string text = "QUIT\r\n";
    const ULONG cbHeader = s.sizes.cbHeader;
    Bytes record(cbHeader + text.size() + s.sizes.cbTrailer);
    memcpy(record.data() + cbHeader, text.data(), text.size());
    SecBuffer b[4] = {
        {cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {ULONG(text.size()), SECBUFFER_DATA, record.data() + cbHeader},
        {s.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER,
         record.data() + cbHeader + text.size()},
        {0, SECBUFFER_EMPTY, NULL}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
    SECURITY_STATUS encrypted =
        g_lpTable->EncryptMessage(&s.hContext, 0, &desc, 0);
    char ab[64];
    if (status == SEC_I_CONTEXT_EXPIRED) {
        Check(encrypted == SEC_E_CONTEXT_EXPIRED);
    } else {
        Check(encrypted == SEC_E_OK);
        s.ToServer(record.data(),
                   b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer);
        int n = SSL_read(s.lpServer, ab, sizeof(ab));
        Check(n == int(text.size()) && memcmp(ab, text.data(), n) == 0);
    }
    DWORD dwShutdown = SCHANNEL_SHUTDOWN;
    SecBuffer control = {sizeof(dwShutdown), SECBUFFER_TOKEN, &dwShutdown};
    SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, &control};
    Check(g_lpTable->ApplyControlToken(&s.hContext, &controlDesc) == SEC_E_OK);
    SecBuffer token = {0, SECBUFFER_TOKEN, NULL};
    SecBufferDesc out = {SECBUFFER_VERSION, 1, &token};
    ULONG fAttributes = 0;
    Check(g_lpTable->InitializeSecurityContextA(
              &s.hCred, &s.hContext, NULL, kRequest, 0, SECURITY_NATIVE_DREP,
              NULL, 0, NULL, &out, &fAttributes, NULL) == SEC_E_OK);
    Check(token.cbBuffer != 0);
    s.SendToken(token);
    Check(SSL_read(s.lpServer, ab, sizeof(ab)) <= 0 &&
          (SSL_get_shutdown(s.lpServer) & SSL_RECEIVED_SHUTDOWN));
    ERR_clear_error();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_lpTable = InitSecurityInterfaceA();
    EVP_PKEY *lpKey = EVP_EC_gen("P-256");
    X509 *lpCert = X509_new();
    X509_set_version(lpCert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(lpCert), 1);
    X509_gmtime_adj(X509_getm_notBefore(lpCert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(lpCert), 86400 * 365);
    X509_NAME *lpName = X509_get_subject_name(lpCert);
    X509_NAME_add_entry_by_txt(
        lpName, "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char *>("localhost"), -1, -1, 0);
    X509_set_issuer_name(lpCert, lpName);
    X509_set_pubkey(lpCert, lpKey);
    X509_sign(lpCert, lpKey, EVP_sha256());
    g_lpServerContext = SSL_CTX_new(TLS_server_method());
    Check(g_lpTable != NULL && g_lpServerContext != NULL &&
          SSL_CTX_use_certificate(g_lpServerContext, lpCert) == 1 &&
          SSL_CTX_use_PrivateKey(g_lpServerContext, lpKey) == 1);
    SSL_CTX_set_min_proto_version(g_lpServerContext, TLS1_2_VERSION);
    // No session cache: it would grow with every run.
    SSL_CTX_set_session_cache_mode(g_lpServerContext, SSL_SESS_CACHE_OFF);
    X509_free(lpCert);
    EVP_PKEY_free(lpKey);
    return 0;
}

// Input: a byte of choices (bit 0 raw bytes, bit 1 TLS 1.2, bits 2-3 its
// suite, bits 4-5 TLS 1.3 tickets, bit 6 fragments of 512 bytes, bit 7
// padding of TLS 1.3 records to 64), a byte N, N % 16 + 1 piece sizes
// (below 128: 1 to 128 bytes; else 512-byte steps), then the raw bytes or
// the script.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size < 3 + size_t(data[1] % 16))
        return 0;
    const uint8_t bFlags = data[0];
    Bytes sizes(data + 2, data + 3 + data[1] % 16);
    Reader r = {data + sizes.size() + 2, size - sizes.size() - 2};
    Session s;
    s.Connect(bFlags);
    Script script(s, !(bFlags & 2));
    if (bFlags & 1) {
        s.serverBytes = r.Take(r.cb);
        script.bMutated = true;
    } else {
        script.Run(r);
    }
    std::string text;
    SECURITY_STATUS status = Receive(s, s.serverBytes, sizes, &text);
    // Raw bytes never decrypt: they are framed, or refused.
    Check(!(bFlags & 1) || s.serverBytes.empty() ||
          (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED));
    Check(script.written.compare(0, text.size(), text) == 0);
    if (!script.bMutated) {
        Check(text == script.written);
        Check(status == (script.bClosed ? SEC_I_CONTEXT_EXPIRED : SEC_E_OK));
    }
    if (!script.bRenegotiationRefused &&
        (status == SEC_E_OK || status == SEC_E_INCOMPLETE_MESSAGE ||
         status == SEC_I_CONTEXT_EXPIRED))
        CheckOutgoing(s, status);
    return 0;
}
