// schannel_test.cpp - the secure channel package of the security module,
// driven the way a Schannel client drives it, against an OpenSSL server in
// the same process over memory BIOs: the provider table and both module
// names, credentials and protocol bits, the handshake loop with whole,
// record-sized and one-byte input, bytes behind the handshake, record
// encryption and decryption, the close alert and the shutdown token.
#include <windows.h>

#include <schannel.h>
#include <sspi.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Wire data is held by value in this type. The helpers copy TLS bytes out of provider and OpenSSL
// buffers into it, so those buffers can be released or reused straight away.
typedef std::vector<unsigned char> Bytes;

// Used for every context step. ISC_REQ_ALLOCATE_MEMORY is why output tokens start with a NULL
// pointer and go back through FreeContextBuffer, and ISC_REQ_EXTENDED_ERROR asks for an alert
// token when a step fails.
const ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                       ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

// The module is not unloaded again, because the returned table and its functions live inside it. A
// module that does not load and an absent entry point both give NULL, which SetUp turns into a
// failed assertion.
PSecurityFunctionTableA LoadTable(const char *pszModule) {
    HMODULE hModule = LoadLibraryA(pszModule);
    if (hModule == NULL)
        return NULL;
    // GetProcAddress returns a generic function pointer, so the cast goes through void * to reach
    // the real signature.
    INIT_SECURITY_INTERFACE_A pfnInit =
        reinterpret_cast<INIT_SECURITY_INTERFACE_A>(reinterpret_cast<void *>(
            GetProcAddress(hModule, SECURITY_ENTRYPOINT_ANSIA)));
    return pfnInit != NULL ? pfnInit() : NULL;
}

// A P-256 key and a self-signed certificate for "localhost", made once.
struct ServerIdentity {
    EVP_PKEY *lpKey = NULL;
    X509 *lpCert = NULL;
};

// The lambda runs on the first call only, and the pair then lives until the process ends.
// SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take references of their own, so freeing a
// server context leaves the shared identity intact for the next test.
const ServerIdentity &Identity() {
    static ServerIdentity identity = [] {
        ServerIdentity made;
        made.lpKey = EVP_EC_gen("P-256");
        made.lpCert = X509_new();
        // X.509 counts versions from zero, so 2 means version 3. The remote certificate test
        // expects CERT_V3 for it.
        X509_set_version(made.lpCert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(made.lpCert), 1);
        // The validity runs from one hour ago to 24 hours ahead, so a certificate made just now is
        // already inside its period.
        X509_gmtime_adj(X509_getm_notBefore(made.lpCert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(made.lpCert), 86400);
        X509_NAME *lpName = X509_get_subject_name(made.lpCert);
        X509_NAME_add_entry_by_txt(
            lpName, "CN", MBSTRING_ASC,
            reinterpret_cast<const unsigned char *>("localhost"), -1, -1, 0);
        // Issuer and subject are the same name, which makes the certificate self-signed. The
        // remote certificate test therefore compares both fields with one encoding.
        X509_set_issuer_name(made.lpCert, lpName);
        X509_set_pubkey(made.lpCert, made.lpKey);
        // Signing comes last because the signature covers the fields set above. A change after
        // this line would leave a signature that does not match.
        X509_sign(made.lpCert, made.lpKey, EVP_sha256());
        return made;
    }();
    return identity;
}

// Length of the TLS record that starts at nOffset, cut to the bytes that are there. The five-byte
// header holds type, version and a big-endian length: 17 03 03 00 13 gives 5 + 19 = 24, or 10 if
// only 10 bytes are present. nOffset must not lie beyond the end, since the unsigned subtraction
// would wrap.
size_t RecordLength(const Bytes &b, size_t nOffset) {
    if (b.size() - nOffset < 5)
        return b.size() - nOffset;
    size_t cb =
        5 + ((static_cast<size_t>(b[nOffset + 3]) << 8) | b[nOffset + 4]);
    return cb < b.size() - nOffset ? cb : b.size() - nOffset;
}

// How the server's bytes reach the handshake loop.
enum Feed { FEED_WHOLE, FEED_RECORD, FEED_BYTE };

// Holds one client context and one OpenSSL server and carries the bytes between them. The order is
// Acquire, StartServer, Handshake, a query for the stream sizes, then Encrypt and DecryptOnce;
// Connect does the first four in one call. Client bytes go through ToServer into the server's read
// BIO, and what the server writes gathers in serverBytes until a test or the handshake loop takes
// it.
class SchannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lpTable = LoadTable("security.dll");
        ASSERT_NE(lpTable, nullptr);
        hCred = {};
        hContext = {};
    }

    // The context goes before the credential it was made from. The two flags keep handles that
    // were not obtained, or that a test already released, away from the provider, while SSL_free
    // and SSL_CTX_free accept NULL. SSL_free also frees the two BIOs.
    void TearDown() override {
        if (bContext)
            lpTable->DeleteSecurityContext(&hContext);
        if (bCred)
            lpTable->FreeCredentialsHandle(&hCred);
        SSL_free(lpServer);
        SSL_CTX_free(lpServerContext);
    }

    // Releases everything, for the next case of a table.
    void Reset() {
        // GoogleTest calls TearDown once more at the end of the test, so the flags and pointers
        // have to be cleared here or the same objects would be released twice. The issuers list
        // and the sizes are left as they are: a test that loops must clear or query them itself.
        TearDown();
        bCred = bContext = false;
        lpServer = NULL;
        lpServerContext = NULL;
        serverBytes.clear();
        extraBytes.clear();
    }

    // Passes the protocol bits on unchanged; the protocol test also uses 0 and bits for old
    // protocols. Manual validation leaves judging the certificate to the caller, which a
    // self-signed one needs. Without default credentials no client certificate is picked
    // automatically, so a server's request for one surfaces in Handshake.
    SECURITY_STATUS Acquire(DWORD grbitProtocols) {
        SCHANNEL_CRED cred = {};
        cred.dwVersion = SCHANNEL_CRED_VERSION;
        cred.grbitEnabledProtocols = grbitProtocols;
        cred.dwFlags =
            SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        TimeStamp expiry;
        SECURITY_STATUS status = lpTable->AcquireCredentialsHandleA(
            NULL, const_cast<SEC_CHAR *>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
            NULL, &cred, NULL, NULL, &hCred, &expiry);
        // Set only on success, so TearDown frees hCred only when the provider filled it.
        bCred = status == SEC_E_OK;
        return status;
    }

    // Builds a fresh server limited to the versions nMin to nMax. The cipher list applies to TLS
    // 1.2 and below; TLS 1.3 suites are configured separately in OpenSSL, so pszCiphers does not
    // narrow them. The function returns void because the ASSERT macros need that.
    void StartServer(int nMin, int nMax, const char *pszCiphers = NULL) {
        lpServerContext = SSL_CTX_new(TLS_server_method());
        ASSERT_NE(lpServerContext, nullptr);
        SSL_CTX_set_min_proto_version(lpServerContext, nMin);
        SSL_CTX_set_max_proto_version(lpServerContext, nMax);
        if (pszCiphers != NULL)
            SSL_CTX_set_cipher_list(lpServerContext, pszCiphers);
        ASSERT_EQ(SSL_CTX_use_certificate(lpServerContext, Identity().lpCert),
                  1);
        ASSERT_EQ(SSL_CTX_use_PrivateKey(lpServerContext, Identity().lpKey), 1);
        lpServer = SSL_new(lpServerContext);
        BIO *lpIn = BIO_new(BIO_s_mem());
        BIO *lpOut = BIO_new(BIO_s_mem());
        // An empty BIO then reports "try again" instead of end of file. OpenSSL waits for the next
        // bytes rather than taking a pause for a closed connection.
        BIO_set_mem_eof_return(lpIn, -1);
        BIO_set_mem_eof_return(lpOut, -1);
        // Ownership of both BIOs passes to lpServer here, so they are not freed on their own.
        SSL_set_bio(lpServer, lpIn, lpOut);
        SSL_set_accept_state(lpServer);
    }

    // Hands client bytes to the server, lets it run, collects its answer.
    void ToServer(const void *pv, size_t cb) {
        if (cb != 0)
            BIO_write(SSL_get_rbio(lpServer), pv, static_cast<int>(cb));
        // The handshake is driven only while it is unfinished. Afterwards the bytes just wait in
        // the read BIO until ServerRead or SSL_read processes them.
        if (!SSL_is_init_finished(lpServer)) {
            // The result is ignored because a handshake that needs more client bytes also reports
            // an error here. A real failure shows up as an alert in the output or in the client's
            // status. The error queue is emptied since SSL_get_error looks at it in later calls.
            SSL_do_handshake(lpServer);
            ERR_clear_error();
        }
        CollectServerOutput();
    }

    // Appends, so output not yet taken keeps its place in front. The loop ends when the empty BIO
    // returns -1; 10000 waiting bytes are moved as 4096, 4096 and 1808.
    void CollectServerOutput() {
        unsigned char ab[4096];
        int n;
        while ((n = BIO_read(SSL_get_wbio(lpServer), ab, sizeof(ab))) > 0)
            serverBytes.insert(serverBytes.end(), ab, ab + n);
    }

    // Needs a finished handshake. The memory BIO grows as required, so the whole text is expected
    // to go out in one call, and OpenSSL splits it into records of at most 16384 bytes.
    void ServerWrite(const std::string &text) {
        ASSERT_EQ(
            SSL_write(lpServer, text.data(), static_cast<int>(text.size())),
            static_cast<int>(text.size()));
        CollectServerOutput();
    }

    // Reads until no complete record is left, so a negative result is the normal end. A close
    // alert also ends the loop and is noted in the server's shutdown state, which is why some
    // tests call this expecting an empty string.
    std::string ServerRead() {
        char ab[65536];
        std::string text;
        int n;
        while ((n = SSL_read(lpServer, ab, sizeof(ab))) > 0)
            text.append(ab, n);
        ERR_clear_error();
        return text;
    }

    // Sends an output token to the server and releases it.
    void SendToken(SecBuffer &token) {
        // Does nothing when the step made no token. Clearing the pointer prevents a second release
        // if the same SecBuffer is used again; the count in cbBuffer stays as it was.
        if (token.pvBuffer != NULL) {
            ToServer(token.pvBuffer, token.cbBuffer);
            lpTable->FreeContextBuffer(token.pvBuffer);
            token.pvBuffer = NULL;
        }
    }

    // The first call differs from the later ones: it passes no existing context and no input,
    // names the target, and receives the new handle in hContext. When it returns, the server has
    // already seen the token and its reply waits in serverBytes.
    SECURITY_STATUS FirstStep(const char *pszTarget) {
        SecBuffer outToken = {0, SECBUFFER_TOKEN, NULL};
        SecBufferDesc out = {SECBUFFER_VERSION, 1, &outToken};
        ULONG fAttributes = 0;
        SECURITY_STATUS status = lpTable->InitializeSecurityContextA(
            &hCred, NULL, const_cast<SEC_CHAR *>(pszTarget), kRequest, 0,
            SECURITY_NATIVE_DREP, NULL, 0, &hContext, &out, &fAttributes, NULL);
        // Only a step that wants to continue has produced a context to delete. After any other
        // status TearDown must leave hContext alone.
        bContext = status == SEC_I_CONTINUE_NEEDED;
        if (bContext) {
            EXPECT_NE(outToken.cbBuffer, 0u);
            EXPECT_TRUE(fAttributes & ISC_RET_ALLOCATED_MEMORY);
        }
        SendToken(outToken);
        return status;
    }

    // The handshake loop of a Schannel client. Returns the last status;
    // bytes the provider left behind the handshake land in extraBytes.
    SECURITY_STATUS Handshake(const char *pszTarget, Feed feed) {
        // Acquire and StartServer must have run. A status other than SEC_I_CONTINUE_NEEDED means
        // there is nothing to loop over, so it goes straight back to the caller.
        SECURITY_STATUS status = FirstStep(pszTarget);
        if (status != SEC_I_CONTINUE_NEEDED)
            return status;
        Bytes input;
        nIncomplete = 0;
        nCertificateAsked = 0;
        while (status == SEC_I_CONTINUE_NEEDED ||
               status == SEC_E_INCOMPLETE_MESSAGE) {
            // New server bytes are taken only when the input is used up or the last step found it
            // too short. Bytes left over from a previous step are offered again first.
            if (input.empty() || status == SEC_E_INCOMPLETE_MESSAGE) {
                // With nothing left to feed, another turn would repeat the same call forever, so
                // the loop gives up with an error status.
                if (serverBytes.empty())
                    return SEC_E_INTERNAL_ERROR; // stalled
                size_t cb = feed == FEED_WHOLE    ? serverBytes.size()
                            : feed == FEED_RECORD ? RecordLength(serverBytes, 0)
                                                  : 1;
                // The new bytes go behind the old ones because an incomplete step consumes nothing
                // and wants the record from its start. A 100-byte record fed byte by byte can thus
                // give 99 incomplete steps before it is accepted.
                input.insert(input.end(), serverBytes.begin(),
                             serverBytes.begin() + cb);
                serverBytes.erase(serverBytes.begin(),
                                  serverBytes.begin() + cb);
            }
            // The arrays are built anew on each turn since the call rewrites them. The empty
            // second buffer is where the provider reports unused input as SECBUFFER_EXTRA.
            SecBuffer in[2] = {{static_cast<ULONG>(input.size()),
                                SECBUFFER_TOKEN, input.data()},
                               {0, SECBUFFER_EMPTY, NULL}};
            SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
            SecBuffer outToken = {0, SECBUFFER_TOKEN, NULL};
            SecBufferDesc out = {SECBUFFER_VERSION, 1, &outToken};
            ULONG fAttributes = 0;
            // The context is updated in place: hContext goes in and no new handle is asked for.
            // The target name was given in the first step and is not repeated.
            status = lpTable->InitializeSecurityContextA(
                &hCred, &hContext, NULL, kRequest, 0, SECURITY_NATIVE_DREP,
                &inDesc, 0, NULL, &out, &fAttributes, NULL);
            // A failed step is sent on only if ISC_RET_EXTENDED_ERROR marks its token as an alert
            // for the server. SEC_E_INCOMPLETE_MESSAGE is negative too, so without that flag it
            // sends nothing.
            if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                (status < 0 && (fAttributes & ISC_RET_EXTENDED_ERROR)))
                SendToken(outToken);
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                nIncomplete++;
                continue;
            }
            if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
                // No certificate to offer: the same bytes again, unread.
                nCertificateAsked++;
                SecPkgContext_IssuerListInfoEx list = {};
                EXPECT_EQ(lpTable->QueryContextAttributesA(
                              &hContext, SECPKG_ATTR_ISSUER_LIST_EX, &list),
                          SEC_E_OK);
                // The names are copied because the list belongs to the provider's buffer, which is
                // released right after the loop.
                for (DWORD i = 0; i < list.cIssuers; i++)
                    issuers.push_back(Bytes(list.aIssuers[i].pbData,
                                            list.aIssuers[i].pbData +
                                                list.aIssuers[i].cbData));
                lpTable->FreeContextBuffer(list.aIssuers);
                // Puts the loop back into its normal state. The input is untouched and not empty,
                // so the next turn feeds nothing and repeats the step with the same bytes.
                status = SEC_I_CONTINUE_NEEDED;
                continue;
            }
            Bytes rest;
            // Only the count in the extra buffer is used: the unused bytes are the last cbBuffer
            // of the input. With 100 bytes given and 30 reported, bytes 70 to 99 are kept.
            if (in[1].BufferType == SECBUFFER_EXTRA)
                rest.assign(input.end() - in[1].cbBuffer, input.end());
            input = rest;
            // After the final step the leftover is no longer handshake input but encrypted data
            // for DecryptMessage, so it is kept apart for the caller.
            if (status == SEC_E_OK)
                extraBytes = rest;
        }
        return status;
    }

    // The shortest way to an open channel. With TLS 1.3 the server writes session tickets once it
    // has the client's last message, so serverBytes may already hold records when this returns.
    void Connect(int nServerMax = TLS1_3_VERSION,
                 DWORD grbitProtocols = SP_PROT_TLS1_CLIENT) {
        ASSERT_EQ(Acquire(grbitProtocols), SEC_E_OK);
        StartServer(TLS1_2_VERSION, nServerMax);
        ASSERT_EQ(Handshake("localhost", FEED_WHOLE), SEC_E_OK);
        ASSERT_TRUE(SSL_is_init_finished(lpServer));
        // Encrypt lays out its buffer from these sizes, so they have to be known before the first
        // record is made.
        ASSERT_EQ(lpTable->QueryContextAttributesA(
                      &hContext, SECPKG_ATTR_STREAM_SIZES, &sizes),
                  SEC_E_OK);
    }

    // One record through EncryptMessage; its bytes go to the server.
    SECURITY_STATUS Encrypt(const std::string &text, Bytes *lpRecord) {
        // Header, text and trailer lie next to each other in one buffer and are encrypted in
        // place. With a header of 5, a text of 6 and a trailer of 36 the buffer has 47 bytes, the
        // text starts at 5 and the trailer at 11.
        Bytes buffer(sizes.cbHeader + text.size() + sizes.cbTrailer);
        memcpy(buffer.data() + sizes.cbHeader, text.data(), text.size());
        SecBuffer b[4] = {
            {sizes.cbHeader, SECBUFFER_STREAM_HEADER, buffer.data()},
            {static_cast<ULONG>(text.size()), SECBUFFER_DATA,
             buffer.data() + sizes.cbHeader},
            {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER,
             buffer.data() + sizes.cbHeader + text.size()},
            {0, SECBUFFER_EMPTY, NULL}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
        SECURITY_STATUS status =
            lpTable->EncryptMessage(&hContext, 0, &desc, 0);
        if (status == SEC_E_OK) {
            // The header must be filled completely, or there would be a gap before the data. The
            // trailer may come out shorter than the reserved maximum, so the record's length is
            // the sum of the returned counts. On failure *lpRecord stays as it was.
            EXPECT_EQ(b[0].cbBuffer, sizes.cbHeader);
            EXPECT_LE(b[2].cbBuffer, sizes.cbTrailer);
            lpRecord->assign(buffer.begin(), buffer.begin() + b[0].cbBuffer +
                                                 b[1].cbBuffer + b[2].cbBuffer);
        }
        return status;
    }

    // One DecryptMessage over the pending bytes, as the library reads:
    // plaintext appended to *lpText, extra bytes kept in front (also when
    // the record needs an answer, SEC_I_RENEGOTIATE).
    SECURITY_STATUS DecryptOnce(Bytes &pending, std::string *lpText) {
        // All pending bytes go in through the first buffer. The three empty ones give the provider
        // room to describe the parts it found.
        SecBuffer b[4] = {{static_cast<ULONG>(pending.size()), SECBUFFER_DATA,
                           pending.data()},
                          {0, SECBUFFER_EMPTY, NULL},
                          {0, SECBUFFER_EMPTY, NULL},
                          {0, SECBUFFER_EMPTY, NULL}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
        SECURITY_STATUS status =
            lpTable->DecryptMessage(&hContext, &desc, 0, NULL);
        // Any other status leaves the pending bytes in the vector, so after
        // SEC_E_INCOMPLETE_MESSAGE a caller can append more and try again.
        if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED &&
            status != SEC_I_RENEGOTIATE)
            return status;
        Bytes extra;
        bool bData = false;
        // The buffers are searched by type and not by a fixed place, and the first of each kind
        // counts. Index 0 is skipped because it carried the input.
        for (int i = 1; i < 4; i++) {
            if (b[i].BufferType == SECBUFFER_DATA && !bData) {
                lpText->append(static_cast<char *>(b[i].pvBuffer),
                               b[i].cbBuffer);
                bData = true;
            }
            if (b[i].BufferType == SECBUFFER_EXTRA && extra.empty()) {
                unsigned char *p = static_cast<unsigned char *>(b[i].pvBuffer);
                extra.assign(p, p + b[i].cbBuffer);
            }
        }
        // This must come after the copies above: the provider's pointers may lead into the old
        // contents of pending. Without an extra buffer pending becomes empty, which ends the
        // callers' loops.
        pending = extra;
        return status;
    }

    // ApplyControlToken(SCHANNEL_SHUTDOWN) and the step that makes the close
    // notification; its status, the token in *lpToken.
    SECURITY_STATUS Shutdown(Bytes *lpToken) {
        // Two calls are needed: the control token only announces the shutdown, and the next
        // context step, without input, produces the alert. The token is returned and not sent, so
        // the test can look at it and pass it to ToServer itself.
        DWORD dwShutdown = SCHANNEL_SHUTDOWN;
        SecBuffer control = {sizeof(dwShutdown), SECBUFFER_TOKEN, &dwShutdown};
        SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, &control};
        SECURITY_STATUS status =
            lpTable->ApplyControlToken(&hContext, &controlDesc);
        if (status != SEC_E_OK)
            return status;
        SecBuffer outToken = {0, SECBUFFER_TOKEN, NULL};
        SecBufferDesc out = {SECBUFFER_VERSION, 1, &outToken};
        ULONG fAttributes = 0;
        status = lpTable->InitializeSecurityContextA(
            &hCred, &hContext, NULL, kRequest, 0, SECURITY_NATIVE_DREP, NULL, 0,
            NULL, &out, &fAttributes, NULL);
        unsigned char *p = static_cast<unsigned char *>(outToken.pvBuffer);
        // Copied before the provider's buffer is released in the next line.
        lpToken->assign(p, p + outToken.cbBuffer);
        lpTable->FreeContextBuffer(outToken.pvBuffer);
        return status;
    }

    // Decrypts everything pending; the last status.
    SECURITY_STATUS DecryptAll(Bytes &pending, std::string *lpText) {
        // Empty input gives SEC_E_OK without a call. The first other status stops the loop, and
        // the text decrypted before it is kept, so a reply followed by a close alert yields both
        // the text and SEC_I_CONTEXT_EXPIRED.
        SECURITY_STATUS status = SEC_E_OK;
        while (!pending.empty() && status == SEC_E_OK)
            status = DecryptOnce(pending, lpText);
        return status;
    }

    PSecurityFunctionTableA lpTable = NULL;
    CredHandle hCred;
    CtxtHandle hContext;
    // True while hCred must be freed by TearDown.
    bool bCred = false;
    // True while hContext must be deleted by TearDown. A test that deletes the context itself has
    // to clear this.
    bool bContext = false;
    SSL_CTX *lpServerContext = NULL;
    SSL *lpServer = NULL;
    // Server output in wire order that the client has not yet taken. Tests that decrypt copy it
    // and then clear it, so later output is not mixed with bytes already handled.
    Bytes serverBytes;
    Bytes extraBytes;
    // Steps of the last handshake loop that ended with SEC_E_INCOMPLETE_MESSAGE. It shows whether
    // a feed really delivered partial records.
    int nIncomplete = 0;
    // Steps of the last handshake loop that ended with SEC_I_INCOMPLETE_CREDENTIALS.
    int nCertificateAsked = 0;
    std::vector<Bytes> issuers; // named with the certificate request
    // Filled by a query after the handshake and used by Encrypt. Reset does not clear it, so each
    // new connection has to query again.
    SecPkgContext_StreamSizes sizes = {};
};

// ---------------------------------------------------------------------------
// The module and its table
// ---------------------------------------------------------------------------

TEST_F(SchannelTest, BothModuleNamesGiveTheSameTable) {
    // The pointers themselves are compared: both module names must lead to one table, not just to
    // tables with equal contents.
    PSecurityFunctionTableA lpOther = LoadTable("crypt32.dll");
    ASSERT_EQ(lpOther, lpTable);
    EXPECT_EQ(
        lpTable->dwVersion,
        static_cast<ULONG>(SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION_2));
    EXPECT_NE(lpTable->AcquireCredentialsHandleA, nullptr);
    EXPECT_NE(lpTable->FreeCredentialsHandle, nullptr);
    EXPECT_NE(lpTable->InitializeSecurityContextA, nullptr);
    EXPECT_NE(lpTable->DeleteSecurityContext, nullptr);
    EXPECT_NE(lpTable->ApplyControlToken, nullptr);
    EXPECT_NE(lpTable->QueryContextAttributesA, nullptr);
    EXPECT_NE(lpTable->FreeContextBuffer, nullptr);
    EXPECT_NE(lpTable->EncryptMessage, nullptr);
    EXPECT_NE(lpTable->DecryptMessage, nullptr);
}

TEST_F(SchannelTest, CredentialsForBothPackageNamesOnly) {
    // Neither credential data nor a place for the expiry is given here, so the provider has to
    // accept NULL for both. The handle is a local one and is freed in the loop, out of TearDown's
    // reach.
    for (const char *pszPackage : {UNISP_NAME_A, SCHANNEL_NAME_A, "NTLM"}) {
        CredHandle h = {};
        SECURITY_STATUS status = lpTable->AcquireCredentialsHandleA(
            NULL, const_cast<SEC_CHAR *>(pszPackage), SECPKG_CRED_OUTBOUND,
            NULL, NULL, NULL, NULL, &h, NULL);
        if (strcmp(pszPackage, "NTLM") == 0) {
            EXPECT_EQ(status, SEC_E_SECPKG_NOT_FOUND);
        } else {
            ASSERT_EQ(status, SEC_E_OK) << pszPackage;
            EXPECT_EQ(lpTable->FreeCredentialsHandle(&h), SEC_E_OK);
            // The second call passes a handle that was just freed and must be answered with an
            // error status.
            EXPECT_EQ(lpTable->FreeCredentialsHandle(&h), SEC_E_INVALID_HANDLE);
        }
    }
}

// ---------------------------------------------------------------------------
// Protocol bits
// ---------------------------------------------------------------------------

struct ProtocolCase {
    // The client's SP_PROT bits; the other fields are OpenSSL version numbers for the server's
    // range and the result.
    DWORD grbitProtocols;
    int nServerMin;
    int nServerMax;
    int nExpected; // 0: the handshake fails
};

// Each row sets the client's bits against the server's range. SP_PROT_TLS1_CLIENT reaches 1.3 or
// 1.2 depending on the server's upper limit, and 0 behaves like a default that includes 1.3. A
// client limited to 1.2 pulls a newer server down, while 1.3 alone against a server that ends at
// 1.2 has no version in common.
TEST_F(SchannelTest, ProtocolBits) {
    const ProtocolCase cases[] = {
        {SP_PROT_TLS1_CLIENT, TLS1_2_VERSION, TLS1_3_VERSION, TLS1_3_VERSION},
        {SP_PROT_TLS1_CLIENT, TLS1_2_VERSION, TLS1_2_VERSION, TLS1_2_VERSION},
        {0, TLS1_2_VERSION, TLS1_3_VERSION, TLS1_3_VERSION},
        {SP_PROT_TLS1_2_CLIENT, TLS1_2_VERSION, TLS1_3_VERSION, TLS1_2_VERSION},
        {SP_PROT_TLS1_3_CLIENT, TLS1_2_VERSION, TLS1_2_VERSION, 0},
        {SP_PROT_TLS1_CLIENT | SP_PROT_SSL3_CLIENT, TLS1_2_VERSION,
         TLS1_3_VERSION, TLS1_3_VERSION},
        // Broken protocols are accepted and enable nothing.
        {SP_PROT_SSL3_CLIENT, TLS1_2_VERSION, TLS1_3_VERSION, 0},
        {SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_PCT1_CLIENT,
         TLS1_2_VERSION, TLS1_3_VERSION, 0},
    };
    for (const ProtocolCase &c : cases) {
        SCOPED_TRACE(c.grbitProtocols);
        ASSERT_EQ(Acquire(c.grbitProtocols), SEC_E_OK);
        StartServer(c.nServerMin, c.nServerMax);
        SECURITY_STATUS status = Handshake("localhost", FEED_WHOLE);
        if (c.nExpected == 0) {
            // SEC_E codes are negative and SEC_I codes positive, so this accepts any error but no
            // informational status.
            EXPECT_LT(status, 0);
        } else {
            EXPECT_EQ(status, SEC_E_OK);
            EXPECT_EQ(SSL_version(lpServer), c.nExpected);
        }
        Reset();
    }
}

// Calls the provider directly instead of through FirstStep, which would release the token before
// it could be examined. No context comes out of the failing call, so bContext stays false.
TEST_F(SchannelTest, Ssl3OnlySendsNothing) {
    ASSERT_EQ(Acquire(SP_PROT_SSL3_CLIENT), SEC_E_OK);
    SecBuffer outToken = {0, SECBUFFER_TOKEN, NULL};
    SecBufferDesc out = {SECBUFFER_VERSION, 1, &outToken};
    ULONG fAttributes = 0;
    EXPECT_EQ(lpTable->InitializeSecurityContextA(
                  &hCred, NULL, const_cast<SEC_CHAR *>("localhost"), kRequest,
                  0, SECURITY_NATIVE_DREP, NULL, 0, &hContext, &out,
                  &fAttributes, NULL),
              SEC_E_ALGORITHM_MISMATCH);
    EXPECT_EQ(outToken.pvBuffer, nullptr);
    EXPECT_EQ(outToken.cbBuffer, 0u);
}

// ---------------------------------------------------------------------------
// The handshake
// ---------------------------------------------------------------------------

TEST_F(SchannelTest, HandshakeWithEveryFeed) {
    for (int nMax : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        for (Feed feed : {FEED_WHOLE, FEED_RECORD, FEED_BYTE}) {
            // Combines version and feed in one number: TLS 1.2 is 771, so with FEED_BYTE, which is
            // 2, the trace shows 7712.
            SCOPED_TRACE(nMax * 10 + feed);
            ASSERT_EQ(Acquire(SP_PROT_TLS1_CLIENT), SEC_E_OK);
            StartServer(TLS1_2_VERSION, nMax);
            ASSERT_EQ(Handshake("localhost", feed), SEC_E_OK);
            EXPECT_TRUE(SSL_is_init_finished(lpServer));
            EXPECT_EQ(SSL_version(lpServer), nMax);
            if (feed == FEED_BYTE) {
                // The lower bound only has to prove that the bytes really came singly; the exact
                // count depends on the size of the server's messages.
                EXPECT_GT(nIncomplete, 100);
            } else if (feed == FEED_WHOLE) {
                // The server's output is collected up to the end of a flight, so whole feeding
                // does not cut a record in two.
                EXPECT_EQ(nIncomplete, 0);
            }
            // TLS 1.3 tickets do not show up here, because the server writes them only after the
            // client's last message. They land in serverBytes instead.
            EXPECT_TRUE(extraBytes.empty());
            // The channel works both ways afterwards.
            ASSERT_EQ(lpTable->QueryContextAttributesA(
                          &hContext, SECPKG_ATTR_STREAM_SIZES, &sizes),
                      SEC_E_OK);
            Bytes record;
            ASSERT_EQ(Encrypt("EHLO client\r\n", &record), SEC_E_OK);
            ToServer(record.data(), record.size());
            EXPECT_EQ(ServerRead(), "EHLO client\r\n");
            Reset();
        }
    }
}

// The server name extension carries DNS names only, so for the IPv4 and IPv6 literals the server
// must see no name at all. The handshake has to succeed in all four cases.
TEST_F(SchannelTest, HostNameSentAsSniButNoAddress) {
    const struct {
        const char *pszTarget;
        const char *pszSent;
    } cases[] = {{"localhost", "localhost"},
                 {"mail.example.org", "mail.example.org"},
                 {"127.0.0.1", NULL},
                 {"::1", NULL}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszTarget);
        ASSERT_EQ(Acquire(SP_PROT_TLS1_CLIENT), SEC_E_OK);
        StartServer(TLS1_2_VERSION, TLS1_3_VERSION);
        ASSERT_EQ(Handshake(c.pszTarget, FEED_WHOLE), SEC_E_OK);
        // The string belongs to lpServer, so it is compared before Reset frees the server.
        const char *pszSent =
            SSL_get_servername(lpServer, TLSEXT_NAMETYPE_host_name);
        if (c.pszSent == NULL) {
            EXPECT_EQ(pszSent, nullptr);
        } else {
            EXPECT_STREQ(pszSent, c.pszSent);
        }
        Reset();
    }
}

TEST_F(SchannelTest, BytesBehindTheLastHandshakeRecordComeBackAsExtra) {
    // In TLS 1.2 the server's handshake ends with its own flight, so its
    // first reply can travel in the same segment.
    ASSERT_EQ(Acquire(SP_PROT_TLS1_CLIENT), SEC_E_OK);
    StartServer(TLS1_2_VERSION, TLS1_2_VERSION);
    // The later steps are written out because Handshake would pass on the server's last flight
    // before any data could be placed behind it.
    ASSERT_EQ(FirstStep("localhost"), SEC_I_CONTINUE_NEEDED);
    // ServerHello..Done; the client's flight; then CCS, Finished and data.
    Bytes input = serverBytes;
    serverBytes.clear();
    SecBuffer in[2] = {
        {static_cast<ULONG>(input.size()), SECBUFFER_TOKEN, input.data()},
        {0, SECBUFFER_EMPTY, NULL}};
    SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
    SecBuffer outToken = {0, SECBUFFER_TOKEN, NULL};
    SecBufferDesc out = {SECBUFFER_VERSION, 1, &outToken};
    ULONG fAttributes = 0;
    ASSERT_EQ(lpTable->InitializeSecurityContextA(
                  &hCred, &hContext, NULL, kRequest, 0, SECURITY_NATIVE_DREP,
                  &inDesc, 0, NULL, &out, &fAttributes, NULL),
              SEC_I_CONTINUE_NEEDED);
    SendToken(outToken);
    ASSERT_TRUE(SSL_is_init_finished(lpServer));
    // The server is finished and its last flight still waits in serverBytes, so this data lands
    // directly behind the Finished message and both go to the client as one input.
    ServerWrite("220 ready\r\n");
    input = serverBytes;
    serverBytes.clear();
    // The previous call may have rewritten both buffers, so they are filled again. inDesc still
    // points at this array.
    in[0] = {static_cast<ULONG>(input.size()), SECBUFFER_TOKEN, input.data()};
    in[1] = {0, SECBUFFER_EMPTY, NULL};
    ASSERT_EQ(lpTable->InitializeSecurityContextA(
                  &hCred, &hContext, NULL, kRequest, 0, SECURITY_NATIVE_DREP,
                  &inDesc, 0, NULL, &out, &fAttributes, NULL),
              SEC_E_OK);
    // SendToken cleared only the pointer, so the count still held the size of the client's flight
    // before this step. Zero shows that the provider set it.
    EXPECT_EQ(outToken.cbBuffer, 0u);
    ASSERT_EQ(in[1].BufferType, static_cast<ULONG>(SECBUFFER_EXTRA));
    // The extra bytes are the tail of the input. Decrypting them to exactly the server's text
    // proves that no byte was lost or counted twice.
    Bytes pending(input.end() - in[1].cbBuffer, input.end());
    ASSERT_EQ(lpTable->QueryContextAttributesA(
                  &hContext, SECPKG_ATTR_STREAM_SIZES, &sizes),
              SEC_E_OK);
    std::string text;
    EXPECT_EQ(DecryptAll(pending, &text), SEC_E_OK);
    EXPECT_EQ(text, "220 ready\r\n");
}

// A handshake record starts with byte 22. The character "2" is 50, so a single byte is enough to
// refuse and must not be reported as incomplete. The third input is a well-formed record of type
// 23 with one byte of content, 5 + 1 = 6 bytes; its length is given explicitly because the zero
// inside would end a plain C string.
TEST_F(SchannelTest, AnythingButAHandshakeRecordFailsTheHandshake) {
    // A plain reply behind the STARTTLS answer, whole or in its first byte,
    // and a record of another type.
    const std::string inputs[] = {"250 OK\r\n", "2",
                                  std::string("\x17\x03\x03\x00\x01x", 6)};
    for (const std::string &text : inputs) {
        ASSERT_EQ(Acquire(SP_PROT_TLS1_CLIENT), SEC_E_OK);
        StartServer(TLS1_2_VERSION, TLS1_3_VERSION);
        // The server's real answer now waits in serverBytes and is left there. The made-up input
        // takes its place, and Reset discards the rest.
        ASSERT_EQ(FirstStep("localhost"), SEC_I_CONTINUE_NEEDED);
        Bytes input(text.begin(), text.end());
        SecBuffer in[2] = {
            {static_cast<ULONG>(input.size()), SECBUFFER_TOKEN, input.data()},
            {0, SECBUFFER_EMPTY, NULL}};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
        SecBuffer outToken = {0, SECBUFFER_TOKEN, NULL};
        SecBufferDesc out = {SECBUFFER_VERSION, 1, &outToken};
        ULONG fAttributes = 0;
        EXPECT_EQ(lpTable->InitializeSecurityContextA(
                      &hCred, &hContext, NULL, kRequest, 0,
                      SECURITY_NATIVE_DREP, &inDesc, 0, NULL, &out,
                      &fAttributes, NULL),
                  SEC_E_ILLEGAL_MESSAGE);
        // A token the failed step may have made is only released, not sent to the server.
        lpTable->FreeContextBuffer(outToken.pvBuffer);
        Reset();
    }
}

TEST_F(SchannelTest, ServerSideFailureEndsTheHandshake) {
    // The server offers only a suite the client never enables.
    ASSERT_EQ(Acquire(SP_PROT_TLS1_2_CLIENT), SEC_E_OK);
    StartServer(TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA");
    // ToServer collects output even when the server's handshake fails, so its alert can reach the
    // client as the next input.
    EXPECT_LT(Handshake("localhost", FEED_WHOLE), 0);
}

// ---------------------------------------------------------------------------
// The encrypted stream
// ---------------------------------------------------------------------------

TEST_F(SchannelTest, RecordSizesMatchTheQueriedSizes) {
    // A fixed version and suite per row lets one set of checks run over different record
    // overheads. The TLS 1.3 row has no cipher list, since that list would not affect it.
    const struct {
        int nMax;
        const char *pszCiphers;
    } cases[] = {{TLS1_3_VERSION, NULL},
                 {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384"},
                 {TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nMax);
        ASSERT_EQ(Acquire(SP_PROT_TLS1_CLIENT), SEC_E_OK);
        StartServer(TLS1_2_VERSION, c.nMax, c.pszCiphers);
        ASSERT_EQ(Handshake("localhost", FEED_WHOLE), SEC_E_OK);
        ASSERT_EQ(lpTable->QueryContextAttributesA(
                      &hContext, SECPKG_ATTR_STREAM_SIZES, &sizes),
                  SEC_E_OK);
        // 16384, or 2 to the power of 14, is the most plaintext a TLS record may carry. It is also
        // the largest size tried below.
        EXPECT_EQ(sizes.cbMaximumMessage, 16384u);
        EXPECT_EQ(sizes.cBuffers, 4u);
        for (size_t cb : {size_t(1), size_t(4096), size_t(16384)}) {
            std::string text(cb, 'a');
            Bytes record;
            ASSERT_EQ(Encrypt(text, &record), SEC_E_OK);
            // One record: its header's length covers the rest.
            ASSERT_GE(record.size(), 5u);
            // RecordLength never returns more than the bytes present, so equality rules out bytes
            // behind the record. That the record is not cut short is shown by the server reading
            // the full text.
            EXPECT_EQ(RecordLength(record, 0), record.size());
            // 23 is the record type for application data. TLS 1.3 uses it on the outside of its
            // encrypted records as well.
            EXPECT_EQ(record[0], 23);
            ToServer(record.data(), record.size());
            EXPECT_EQ(ServerRead(), text);
        }
        // One byte above the maximum must be refused, not split into two records.
        std::string tooLong(16385, 'b');
        Bytes record;
        EXPECT_LT(Encrypt(tooLong, &record), 0);
        Reset();
    }
}

TEST_F(SchannelTest, DecryptsSeveralRecordsThroughExtra) {
    Connect();
    // Tickets of TLS 1.3 come first and decrypt to nothing.
    ServerWrite("250-first\r\n");
    ServerWrite("250 second\r\n");
    std::string big(40000, 'x');
    ServerWrite(big);
    Bytes pending = serverBytes;
    serverBytes.clear();
    std::string text;
    int nCalls = 0;
    SECURITY_STATUS status = SEC_E_OK;
    // The same loop as DecryptAll, written out to count the calls.
    while (!pending.empty() && status == SEC_E_OK) {
        status = DecryptOnce(pending, &text);
        nCalls++;
    }
    EXPECT_EQ(status, SEC_E_OK);
    EXPECT_EQ(text, "250-first\r\n250 second\r\n" + big);
    // 40000 bytes travel as 16384, 16384 and 7232, which makes three records and five with the two
    // short replies. Ticket records add further calls, so this is a lower bound.
    EXPECT_GE(nCalls, 5); // two small records and three of the big message
}

TEST_F(SchannelTest, PartialRecordIsIncompleteUntilWhole) {
    // In TLS 1.2 tickets are part of the handshake, so the bytes collected below are exactly one
    // record. With TLS 1.3 other records could come first and end the incomplete results too
    // early.
    Connect(TLS1_2_VERSION);
    ServerWrite("250 OK\r\n");
    Bytes all = serverBytes;
    serverBytes.clear();
    Bytes pending;
    std::string text;
    // Every turn offers the record from its start in the same vector. An incomplete call must
    // leave those bytes unchanged, or the last call could not decrypt them.
    for (size_t i = 0; i < all.size(); i++) {
        pending.push_back(all[i]);
        SecBuffer b[4] = {{static_cast<ULONG>(pending.size()), SECBUFFER_DATA,
                           pending.data()},
                          {0, SECBUFFER_EMPTY, NULL},
                          {0, SECBUFFER_EMPTY, NULL},
                          {0, SECBUFFER_EMPTY, NULL}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
        SECURITY_STATUS status =
            lpTable->DecryptMessage(&hContext, &desc, 0, NULL);
        if (i + 1 < all.size()) {
            ASSERT_EQ(status, SEC_E_INCOMPLETE_MESSAGE) << i;
            continue;
        }
        ASSERT_EQ(status, SEC_E_OK);
        ASSERT_EQ(b[1].BufferType, static_cast<ULONG>(SECBUFFER_DATA));
        text.assign(static_cast<char *>(b[1].pvBuffer), b[1].cbBuffer);
        // Exactly one record was given, so nothing may be reported as left over.
        EXPECT_NE(b[3].BufferType, static_cast<ULONG>(SECBUFFER_EXTRA));
    }
    EXPECT_EQ(text, "250 OK\r\n");
}

TEST_F(SchannelTest, TamperedRecordFailsToDecrypt) {
    Connect();
    ServerWrite("250 OK\r\n");
    Bytes pending = serverBytes;
    // The third byte from the end lies in the authentication tag of the last record, so one
    // flipped bit makes the check fail. Records before it are intact and decrypt first, which is
    // why DecryptAll is used.
    pending[pending.size() - 3] ^= 0x40;
    std::string text;
    EXPECT_EQ(DecryptAll(pending, &text), SEC_E_DECRYPT_FAILURE);
}

// A record the client must answer ends its DecryptMessage with
// SEC_I_RENEGOTIATE: the next step hands out the answer as its token and
// gives the bytes behind the record back as extra. A TLS 1.3 key update
// that asks for one back is answered with the client's own, and the
// channel goes on both ways; a TLS 1.2 hello request gets the alert that
// refuses the renegotiation.
TEST_F(SchannelTest, RecordsThatNeedAnAnswerGiveItThroughTheNextStep) {
    // The step after SEC_I_RENEGOTIATE over the pending bytes, whose extra
    // bytes it leaves pending; the token goes to the server.
    auto answer = [this](Bytes &pending) {
        SecBuffer in[2] = {{static_cast<ULONG>(pending.size()), SECBUFFER_TOKEN,
                            pending.data()},
                           {0, SECBUFFER_EMPTY, NULL}};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
        SecBuffer token = {0, SECBUFFER_TOKEN, NULL};
        SecBufferDesc out = {SECBUFFER_VERSION, 1, &token};
        ULONG fAttributes = 0;
        EXPECT_EQ(lpTable->InitializeSecurityContextA(
                      &hCred, &hContext, NULL, kRequest, 0,
                      SECURITY_NATIVE_DREP, &inDesc, 0, NULL, &out,
                      &fAttributes, NULL),
                  SEC_E_OK);
        EXPECT_NE(token.cbBuffer, 0u);
        // DecryptMessage has already consumed the record that needed an answer, so this step must
        // use none of the bytes behind it. That is also why pending can stay unchanged for the
        // caller.
        EXPECT_EQ(in[1].cbBuffer, pending.empty() ? 0u : pending.size());
        ToServer(token.pvBuffer, token.cbBuffer);
        lpTable->FreeContextBuffer(token.pvBuffer);
    };
    // Decrypts everything pending, answering where asked; the answers.
    auto receive = [this, &answer](std::string *lpText) {
        // Taking the bytes out first keeps them apart from what the server writes while an answer
        // is delivered, since ToServer appends that to serverBytes.
        Bytes pending = serverBytes;
        serverBytes.clear();
        int nAnswers = 0;
        while (!pending.empty()) {
            SECURITY_STATUS status = DecryptOnce(pending, lpText);
            if (status == SEC_I_RENEGOTIATE) {
                nAnswers++;
                // DecryptOnce has already cut pending down to the bytes behind the record, so the
                // loop goes on with them after the answer.
                answer(pending);
            } else if (status != SEC_E_OK) {
                ADD_FAILURE() << std::hex << status;
                break;
            }
        }
        return nAnswers;
    };

    Connect();
    ServerWrite("250-before\r\n");
    // This only schedules the update. It goes out with the next write, ahead of its data, so "250
    // after" can be read only with the new receiving keys.
    ASSERT_EQ(SSL_key_update(lpServer, SSL_KEY_UPDATE_REQUESTED), 1);
    ServerWrite("250 after\r\n");
    std::string text;
    EXPECT_EQ(receive(&text), 1);
    EXPECT_EQ(text, "250-before\r\n250 after\r\n");
    Bytes record;
    // The server meets the client's key update first and then this record, so reading the text
    // shows that both sides changed the client's sending keys.
    ASSERT_EQ(Encrypt("QUIT\r\n", &record), SEC_E_OK);
    ToServer(record.data(), record.size());
    EXPECT_EQ(ServerRead(), "QUIT\r\n");
    ServerWrite("221 bye\r\n");
    text.clear();
    // The client's update did not ask for one in return, so no further answer is due.
    EXPECT_EQ(receive(&text), 0);
    EXPECT_EQ(text, "221 bye\r\n");
    Reset();

    Connect(TLS1_2_VERSION);
    ASSERT_EQ(SSL_renegotiate(lpServer), 1);
    // Writes the hello request. No ServerWrite follows, so the output has to be collected by hand.
    SSL_do_handshake(lpServer);
    CollectServerOutput();
    text.clear();
    EXPECT_EQ(receive(&text), 1);
    EXPECT_EQ(text, "");
    // The server reads the refusal as the end of the renegotiation.
    char ab[16];
    EXPECT_LE(SSL_read(lpServer, ab, sizeof(ab)), 0);
    ERR_clear_error();
}

TEST_F(SchannelTest, CloseAlertExpiresTheContext) {
    for (int nMax : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(nMax);
        Connect(nMax);
        ServerWrite("221 bye\r\n");
        // Sends the server's close alert without waiting for the client's. It goes straight to the
        // BIO, hence the explicit collection.
        SSL_shutdown(lpServer);
        CollectServerOutput();
        Bytes pending = serverBytes;
        serverBytes.clear();
        std::string text;
        EXPECT_EQ(DecryptAll(pending, &text), SEC_I_CONTEXT_EXPIRED);
        EXPECT_EQ(text, "221 bye\r\n");
        // The shutdown then answers with the client's own close alert.
        Bytes token;
        ASSERT_EQ(Shutdown(&token), SEC_E_OK);
        ASSERT_FALSE(token.empty());
        ToServer(token.data(), token.size());
        // The read returns no text but makes OpenSSL process the alert, so it has to come before
        // the shutdown flag is checked.
        EXPECT_EQ(ServerRead(), "");
        EXPECT_TRUE(SSL_get_shutdown(lpServer) & SSL_RECEIVED_SHUTDOWN);
        Reset();
    }
}

TEST_F(SchannelTest, ShutdownTokenIsTheCloseAlert) {
    Connect();
    Bytes token;
    ASSERT_EQ(Shutdown(&token), SEC_E_OK);
    ASSERT_FALSE(token.empty());
    ToServer(token.data(), token.size());
    char ab[16];
    EXPECT_LE(SSL_read(lpServer, ab, sizeof(ab)), 0);
    // SSL_get_error judges the last operation on this connection together with the error queue, so
    // it must follow the read directly. SSL_ERROR_ZERO_RETURN stands for an orderly close, as
    // opposed to a transport or protocol error.
    EXPECT_EQ(SSL_get_error(lpServer, 0), SSL_ERROR_ZERO_RETURN);
    EXPECT_TRUE(SSL_get_shutdown(lpServer) & SSL_RECEIVED_SHUTDOWN);
    ERR_clear_error();
    // Nothing is encrypted after the shutdown; a deleted context is gone.
    Bytes record;
    EXPECT_EQ(Encrypt("QUIT\r\n", &record), SEC_E_CONTEXT_EXPIRED);
    EXPECT_EQ(lpTable->DeleteSecurityContext(&hContext), SEC_E_OK);
    // The context was deleted by hand, so TearDown must not do it again. hContext keeps its old
    // value, which the next calls use to show that a deleted context is recognised.
    bContext = false;
    EXPECT_EQ(Shutdown(&token), SEC_E_INVALID_HANDLE);
    EXPECT_EQ(lpTable->DeleteSecurityContext(&hContext), SEC_E_INVALID_HANDLE);
}

// Credential and context handles are the same C type, so the compiler does not catch a mix-up and
// the provider has to. The refused calls must leave both handles alive, since TearDown still
// releases them.
TEST_F(SchannelTest, HandlesOfTheWrongKindAreRefused) {
    Connect();
    SecPkgContext_StreamSizes other;
    EXPECT_EQ(lpTable->QueryContextAttributesA(&hCred, SECPKG_ATTR_STREAM_SIZES,
                                               &other),
              SEC_E_INVALID_HANDLE);
    EXPECT_EQ(lpTable->FreeCredentialsHandle(&hContext), SEC_E_INVALID_HANDLE);
    // Combines the address of an unrelated local object with the upper half of a real context
    // handle, so a matching upper half alone must not be enough.
    CtxtHandle hForged = {reinterpret_cast<ULONG_PTR>(&other),
                          hContext.dwUpper};
    EXPECT_EQ(lpTable->DeleteSecurityContext(&hForged), SEC_E_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------
// Client certificates and connection information
// ---------------------------------------------------------------------------

TEST_F(SchannelTest, CertificateRequestWithoutCertificateGoesOnWithout) {
    for (int nMax : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        for (Feed feed : {FEED_WHOLE, FEED_BYTE}) {
            SCOPED_TRACE(nMax * 10 + feed);
            ASSERT_EQ(Acquire(SP_PROT_TLS1_CLIENT), SEC_E_OK);
            StartServer(TLS1_2_VERSION, nMax);
            // SSL_VERIFY_PEER alone asks for a certificate but accepts a client that has none.
            SSL_set_verify(lpServer, SSL_VERIFY_PEER,
                           [](int, X509_STORE_CTX *) { return 1; });
            // The server names two authorities it accepts.
            STACK_OF(X509_NAME) *lpNames = sk_X509_NAME_new_null();
            // SSL_set_client_CA_list takes over the list and its names. The subject name still
            // belongs to the shared certificate, so a copy goes in.
            X509_NAME *lpFirst =
                X509_NAME_dup(X509_get_subject_name(Identity().lpCert));
            X509_NAME *lpSecond = X509_NAME_new();
            X509_NAME_add_entry_by_txt(
                lpSecond, "CN", MBSTRING_ASC,
                reinterpret_cast<const unsigned char *>("Other CA"), -1, -1, 0);
            sk_X509_NAME_push(lpNames, lpFirst);
            sk_X509_NAME_push(lpNames, lpSecond);
            SSL_set_client_CA_list(lpServer, lpNames);
            // Handshake only appends to this list and Reset leaves it alone, so names from the
            // previous round would spoil the count.
            issuers.clear();
            ASSERT_EQ(Handshake("localhost", feed), SEC_E_OK);
            // One request is reported once, even when the message arrives byte by byte. Repeating
            // the step with the same bytes must go on without a certificate, not ask again.
            EXPECT_EQ(nCertificateAsked, 1);
            ASSERT_EQ(issuers.size(), 2u);
            unsigned char *pbName = NULL;
            // With a NULL pointer i2d_X509_NAME allocates the buffer itself, so it is released
            // with OPENSSL_free.
            int cbName = i2d_X509_NAME(X509_get_subject_name(Identity().lpCert),
                                       &pbName);
            EXPECT_EQ(issuers[0], Bytes(pbName, pbName + cbName));
            OPENSSL_free(pbName);
            EXPECT_TRUE(SSL_is_init_finished(lpServer));
            X509 *lpPeer = SSL_get1_peer_certificate(lpServer);
            EXPECT_EQ(lpPeer, nullptr);
            X509_free(lpPeer);
            Reset();
        }
    }
}

// TLS 1.2 is needed here: the server checks the client's certificate before its own Finished, so
// the refusal falls inside the client's handshake. In TLS 1.3 the client can be done before the
// server has judged its answer.
TEST_F(SchannelTest, ServerThatRequiresACertificateFailsTheHandshake) {
    ASSERT_EQ(Acquire(SP_PROT_TLS1_CLIENT), SEC_E_OK);
    StartServer(TLS1_2_VERSION, TLS1_2_VERSION);
    SSL_set_verify(lpServer, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                   [](int, X509_STORE_CTX *) { return 1; });
    EXPECT_LT(Handshake("localhost", FEED_WHOLE), 0);
    EXPECT_EQ(nCertificateAsked, 1);
}

// The TLS 1.3 row depends on the suite both sides choose by default, AES-256 with SHA-384.
// ChaCha20 has no ALG_ID, so its row expects 0 together with a strength of 256. The key exchange
// is ephemeral ECDH in all three rows and is checked outside the table.
TEST_F(SchannelTest, ConnectionInfoNamesTheNegotiatedAlgorithms) {
    const struct {
        int nMax;
        const char *pszCiphers;
        DWORD dwProtocol;
        ALG_ID aiCipher;
        DWORD dwCipherStrength;
        ALG_ID aiHash;
        DWORD dwHashStrength;
    } cases[] = {
        {TLS1_3_VERSION, NULL, SP_PROT_TLS1_3_CLIENT, CALG_AES_256, 256,
         CALG_SHA_384, 384},
        {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", SP_PROT_TLS1_2_CLIENT,
         CALG_AES_128, 128, CALG_SHA_256, 256},
        {TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", SP_PROT_TLS1_2_CLIENT,
         0, 256, CALG_SHA_256, 256},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dwProtocol);
        ASSERT_EQ(Acquire(SP_PROT_TLS1_CLIENT), SEC_E_OK);
        StartServer(TLS1_2_VERSION, c.nMax, c.pszCiphers);
        ASSERT_EQ(Handshake("localhost", FEED_WHOLE), SEC_E_OK);
        SecPkgContext_ConnectionInfo info;
        ASSERT_EQ(lpTable->QueryContextAttributesA(
                      &hContext, SECPKG_ATTR_CONNECTION_INFO, &info),
                  SEC_E_OK);
        EXPECT_EQ(info.dwProtocol, c.dwProtocol);
        EXPECT_EQ(info.aiCipher, c.aiCipher);
        EXPECT_EQ(info.dwCipherStrength, c.dwCipherStrength);
        EXPECT_EQ(info.aiHash, c.aiHash);
        EXPECT_EQ(info.dwHashStrength, c.dwHashStrength);
        EXPECT_EQ(info.aiExch, static_cast<ALG_ID>(CALG_ECDH_EPHEM));
        // OpenSSL counts X25519 as 253 bits and P-256 as 256, so the smaller number is the bound.
        EXPECT_GE(info.dwExchStrength, 253u); // X25519 or P-256
        Reset();
    }
}

// ---------------------------------------------------------------------------
// The server's certificate
// ---------------------------------------------------------------------------

typedef BOOL(WINAPI *FREE_CERTIFICATE_FN)(PCCERT_CONTEXT);
typedef BOOL(WINAPI *CLOSE_STORE_FN)(HCERTSTORE, DWORD);
typedef PCCERT_CONTEXT(WINAPI *ENUM_CERTIFICATES_FN)(HCERTSTORE,
                                                     PCCERT_CONTEXT);

// T must match the export's real signature, since the casts switch off the compiler's check. A
// name that is not exported gives NULL, which the caller tests.
template <typename T> T CertificateFunction(const char *pszName) {
    return reinterpret_cast<T>(reinterpret_cast<void *>(
        GetProcAddress(LoadLibraryA("crypt32.dll"), pszName)));
}

// OpenSSL allocates the buffer because pb starts as NULL; the bytes are copied and the buffer is
// released here.
Bytes Der(X509 *lpCert) {
    unsigned char *pb = NULL;
    int cb = i2d_X509(lpCert, &pb);
    Bytes der(pb, pb + cb);
    OPENSSL_free(pb);
    return der;
}

// FILETIME ticks of an ASN1_TIME.
ULONGLONG Ticks(const ASN1_TIME *lpTime) {
    struct tm tmValue;
    EXPECT_EQ(ASN1_TIME_to_tm(lpTime, &tmValue), 1);
    // FILETIME counts 100-nanosecond steps from 1601, and 11644473600 is the number of seconds
    // from then to 1970. Unix time 0 therefore becomes 116444736000000000. timegm reads the fields
    // as UTC, so the local time zone has no influence.
    return (static_cast<ULONGLONG>(timegm(&tmValue)) + 11644473600ULL) *
           10000000ULL;
}

TEST_F(SchannelTest, RemoteCertificateWithItsStoreOutlivesTheContext) {
    auto pfnFree =
        CertificateFunction<FREE_CERTIFICATE_FN>("CertFreeCertificateContext");
    auto pfnEnum = CertificateFunction<ENUM_CERTIFICATES_FN>(
        "CertEnumCertificatesInStore");
    ASSERT_NE(pfnFree, nullptr);
    ASSERT_NE(pfnEnum, nullptr);
    ASSERT_NE(CertificateFunction<CLOSE_STORE_FN>("CertCloseStore"), nullptr);
    Connect();
    PCCERT_CONTEXT pCert = NULL;
    ASSERT_EQ(lpTable->QueryContextAttributesA(
                  &hContext, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &pCert),
              SEC_E_OK);
    ASSERT_NE(pCert, nullptr);
    // Usable after the context is gone.
    ASSERT_EQ(lpTable->DeleteSecurityContext(&hContext), SEC_E_OK);
    bContext = false;
    X509 *lpExpected = Identity().lpCert;
    EXPECT_EQ(pCert->dwCertEncodingType,
              static_cast<DWORD>(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING));
    EXPECT_EQ(Bytes(pCert->pbCertEncoded,
                    pCert->pbCertEncoded + pCert->cbCertEncoded),
              Der(lpExpected));
    const CERT_INFO *lpInfo = pCert->pCertInfo;
    EXPECT_EQ(lpInfo->dwVersion, static_cast<DWORD>(CERT_V3));
    ASSERT_EQ(lpInfo->SerialNumber.cbData, 1u);
    EXPECT_EQ(lpInfo->SerialNumber.pbData[0], 1);
    unsigned char *pbName = NULL;
    int cbName = i2d_X509_NAME(X509_get_subject_name(lpExpected), &pbName);
    EXPECT_EQ(Bytes(lpInfo->Subject.pbData,
                    lpInfo->Subject.pbData + lpInfo->Subject.cbData),
              Bytes(pbName, pbName + cbName));
    EXPECT_EQ(Bytes(lpInfo->Issuer.pbData,
                    lpInfo->Issuer.pbData + lpInfo->Issuer.cbData),
              Bytes(pbName, pbName + cbName));
    OPENSSL_free(pbName);
    EXPECT_STREQ(lpInfo->SignatureAlgorithm.pszObjId, "1.2.840.10045.4.3.2");
    EXPECT_STREQ(lpInfo->SubjectPublicKeyInfo.Algorithm.pszObjId,
                 "1.2.840.10045.2.1");
    // An uncompressed P-256 point takes one format byte and two coordinates of 32 bytes: 1 + 32 +
    // 32 = 65.
    EXPECT_EQ(lpInfo->SubjectPublicKeyInfo.PublicKey.cbData, 65u);
    for (const auto &t :
         {std::make_pair(&lpInfo->NotBefore, X509_get0_notBefore(lpExpected)),
          std::make_pair(&lpInfo->NotAfter, X509_get0_notAfter(lpExpected))}) {
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined.
        ULONGLONG ullTicks =
            (static_cast<ULONGLONG>(t.first->dwHighDateTime) << 32) |
            t.first->dwLowDateTime;
        EXPECT_EQ(ullTicks, Ticks(t.second));
    }
    // The store holds the chain the server sent: here the one certificate.
    PCCERT_CONTEXT pFirst = pfnEnum(pCert->hCertStore, NULL);
    ASSERT_EQ(pFirst, pCert);
    // CertEnumCertificatesInStore releases the context passed as the previous one, so pFirst needs
    // no free of its own. The caller's reference in pCert remains and is given back in the last
    // line.
    EXPECT_EQ(pfnEnum(pCert->hCertStore, pFirst), nullptr);
    EXPECT_TRUE(pfnFree(pCert));
}

} // namespace
