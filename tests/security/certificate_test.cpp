// certificate_test.cpp - the certificate functions of the security module,
// on certificates made here with OpenSSL: store folders, PFX import,
// properties, subject search, chains with the SSL policy, name texts,
// chain search by issuer, and a client certificate presented to an OpenSSL
// server in the same process through the provider table.
#include <windows.h>

#include <schannel.h>
#include <sspi.h>
#include <wincrypt.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// The helpers below exchange DER encodings, PKCS #12 blobs and token bytes in this form, so zero
// bytes inside them count as data and the length comes from size().
typedef std::vector<unsigned char> Bytes;
// Holds UTF-16 text for the wide parts of the API. Its char16_t pointers are reinterpreted as
// LPCWSTR at each call, so a WCHAR must be two bytes wide here.
typedef std::u16string Wide;

// Seconds in a day. Validity offsets are built from it in long arithmetic: the longest, ten years,
// is 10 * 365 * 86400 = 315360000 and fits in 32 bits.
const long kDay = 86400;

// ---------------------------------------------------------------------------
// Certificates made with OpenSSL
// ---------------------------------------------------------------------------

struct Made {
    // A Made has no destructor, so copying one copies just the pointers and both copies name the
    // same OpenSSL objects. The set kept by Certs() lives until the process ends, and tests must
    // not free these members.
    X509 *lpX509 = NULL;
    EVP_PKEY *lpKey = NULL;
};

// One certificate to make, filled in by position in Certs(); a new field in the middle would shift
// every initializer there.
struct Spec {
    // Attributes in encoding order; a field starting with '+' joins the
    // previous part (a multi-valued name part).
    std::vector<std::pair<std::string, std::string>> subject;
    // The issuer must already be complete, with its key, since its name is copied and its key
    // signs. The pointer is used only during the MakeCertificate call.
    const Made *lpIssuer; // NULL: self-signed
    // Offsets may be negative: -10 * kDay and -kDay give a certificate that became valid ten days
    // ago and ran out yesterday.
    long nNotBefore;      // seconds from now
    long nNotAfter;
    const char *pszAltNames; // "DNS:a,IP:1.2.3.4" or NULL
    const char *pszUsage;    // extended key usage or NULL
    // True adds the critical CA constraint and the certificate-signing key usage; false states
    // CA:FALSE and adds no key usage extension.
    bool bCa;
};

// Builds one extension from OpenSSL's configuration syntax. The assertion leaves only this helper
// when the text cannot be parsed; MakeCertificate then goes on without the extension, and the test
// is already marked as failed.
void AddExtension(X509 *lpX509, X509V3_CTX *lpContext, int nNid,
                  const char *pszValue) {
    X509_EXTENSION *lpExtension =
        X509V3_EXT_conf_nid(NULL, lpContext, nNid, pszValue);
    ASSERT_NE(lpExtension, nullptr) << pszValue;
    // Position -1 appends. The certificate takes its own copy, which is why the extension is freed
    // right after.
    X509_add_ext(lpX509, lpExtension, -1);
    X509_EXTENSION_free(lpExtension);
}

// Builds and signs one P-256 certificate. The subject has to be filled in before the issuer name
// is copied, because a self-signed certificate copies it from itself, and the signature comes last
// because it covers all the other fields.
Made MakeCertificate(const Spec &spec) {
    // Counts up over all calls, so no two certificates of one run share an issuer and serial
    // number. It has no lock; the calls run one after another inside the single initialization in
    // Certs().
    static long nSerial = 100;
    Made made;
    made.lpKey = EVP_EC_gen("P-256");
    made.lpX509 = X509_new();
    X509 *x = made.lpX509;
    // The encoded number 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), nSerial++);
    X509_gmtime_adj(X509_getm_notBefore(x), spec.nNotBefore);
    X509_gmtime_adj(X509_getm_notAfter(x), spec.nNotAfter);
    X509_NAME *lpName = X509_get_subject_name(x);
    for (const auto &entry : spec.subject) {
        // A leading '+' is a mark for this function and no part of the attribute key: "+CN" is
        // passed on as "CN" by stepping over the first character.
        bool bJoin = entry.first[0] == '+';
        // The last argument decides the grouping: 0 starts a new name part, -1 puts the attribute
        // into the part before it. So OU followed by +CN becomes one part with two values. The
        // position -1 keeps the order of the list.
        X509_NAME_add_entry_by_txt(
            lpName, entry.first.c_str() + (bJoin ? 1 : 0), MBSTRING_UTF8,
            reinterpret_cast<const unsigned char *>(entry.second.c_str()), -1,
            -1, bJoin ? -1 : 0);
    }
    // For a self-signed certificate this refers to the one being built, so the issuer name, the
    // extension context and the signing key below all come from itself without a separate branch.
    const Made &issuer = spec.lpIssuer != NULL ? *spec.lpIssuer : made;
    X509_set_issuer_name(x, X509_get_subject_name(issuer.lpX509));
    X509_set_pubkey(x, made.lpKey);
    X509V3_CTX context;
    // The context tells the extension code which certificates are issuer and subject. It must be
    // set before the first AddExtension call that receives it.
    X509V3_set_ctx(&context, issuer.lpX509, x, NULL, NULL, 0);
    AddExtension(x, &context, NID_basic_constraints,
                 spec.bCa ? "critical,CA:TRUE" : "CA:FALSE");
    // A CA gets a key usage limited to signing certificates and revocation lists. End certificates
    // have no such extension and so carry no key usage limit.
    if (spec.bCa)
        AddExtension(x, &context, NID_key_usage, "keyCertSign,cRLSign");
    if (spec.pszAltNames != NULL)
        AddExtension(x, &context, NID_subject_alt_name, spec.pszAltNames);
    if (spec.pszUsage != NULL)
        AddExtension(x, &context, NID_ext_key_usage, spec.pszUsage);
    // Anything changed in the certificate after this line would no longer match its signature.
    X509_sign(x, issuer.lpKey, EVP_sha256());
    return made;
}

// With a null output pointer i2d_X509 allocates the buffer itself and returns its length. The
// bytes are copied out, then the buffer goes back through OPENSSL_free, the counterpart of
// OpenSSL's allocator.
Bytes Der(X509 *lpX509) {
    unsigned char *pb = NULL;
    int cb = i2d_X509(lpX509, &pb);
    Bytes der(pb, pb + cb);
    OPENSSL_free(pb);
    return der;
}

// Gives the encoded name as a CERT_NAME_BLOB expects it. The tests use it for name texts, for
// issuer lists and to compare a chain's root with the expected subject.
Bytes NameDer(const X509_NAME *lpName) {
    unsigned char *pb = NULL;
    int cb = i2d_X509_NAME(lpName, &pb);
    Bytes der(pb, pb + cb);
    OPENSSL_free(pb);
    return der;
}

// A PKCS #12 of a certificate, its key and more certificates. With a
// legacy protection, RC2 and 3DES through OpenSSL's legacy provider.
Bytes Pkcs12(const Made &made, const char *pszPassword, const char *pszName,
             const std::vector<const Made *> &others, bool bLegacy = false) {
    // The stack borrows the certificates without taking references. It is therefore released with
    // sk_X509_free, which frees the list alone, and the shared certificates stay alive.
    STACK_OF(X509) *lpOthers = sk_X509_new_null();
    for (const Made *lpOther : others)
        sk_X509_push(lpOthers, lpOther->lpX509);
    OSSL_LIB_CTX *lpLegacy = NULL;
    OSSL_LIB_CTX *lpPrevious = NULL;
    OSSL_PROVIDER *alpProviders[2] = {NULL, NULL};
    if (bLegacy) {
        // RC2 is not in OpenSSL's default provider. A separate library context gets both
        // providers, so the legacy algorithms do not become available to the code under test
        // through the normal context.
        lpLegacy = OSSL_LIB_CTX_new();
        alpProviders[0] = OSSL_PROVIDER_load(lpLegacy, "default");
        alpProviders[1] = OSSL_PROVIDER_load(lpLegacy, "legacy");
        // PKCS12_create takes no context argument in this form and looks its algorithms up in the
        // thread's default context. The previous one is kept to be put back after the encoding.
        lpPrevious = OSSL_LIB_CTX_set0_default(lpLegacy);
    }
    // A zero for an algorithm or an iteration count picks OpenSSL's default. The friendly name
    // goes with the main certificate and its key, not with the certificates in the extra list.
    PKCS12 *lpPfx =
        PKCS12_create(pszPassword, pszName, made.lpKey, made.lpX509, lpOthers,
                      bLegacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : 0,
                      bLegacy ? NID_pbe_WithSHA1And40BitRC2_CBC : 0, 0, 0, 0);
    EXPECT_NE(lpPfx, nullptr);
    unsigned char *pb = NULL;
    int cb = i2d_PKCS12(lpPfx, &pb);
    // A failed encoding yields zero or a negative length, and the result is then empty.
    // PfxImportWithPasswords checks its legacy blob for that before using it.
    Bytes der(pb, pb + (cb > 0 ? cb : 0));
    OPENSSL_free(pb);
    PKCS12_free(lpPfx);
    sk_X509_free(lpOthers);
    if (bLegacy) {
        // The old default must be back in place before the private context is freed, or this
        // thread would keep using a freed context. The providers are unloaded before their context
        // too.
        OSSL_LIB_CTX_set0_default(lpPrevious);
        OSSL_PROVIDER_unload(alpProviders[1]);
        OSSL_PROVIDER_unload(alpProviders[0]);
        OSSL_LIB_CTX_free(lpLegacy);
    }
    return der;
}

// Writes the certificate first and the key after it. Asking for one part alone gives the separate
// .crt and .key files of a pair; asking for both gives a single file that holds everything.
std::string Pem(const Made &made, bool bCertificate, bool bKey) {
    BIO *lpBio = BIO_new(BIO_s_mem());
    if (bCertificate)
        PEM_write_bio_X509(lpBio, made.lpX509);
    // With no cipher and no password the key is written unencrypted, so a store folder can load it
    // without asking for anything.
    if (bKey)
        PEM_write_bio_PrivateKey(lpBio, made.lpKey, NULL, NULL, 0, NULL, NULL);
    char *p = NULL;
    // The pointer leads into the BIO's own memory and carries no terminator. The text is copied by
    // length, and this must happen before BIO_free.
    long cb = BIO_get_mem_data(lpBio, &p);
    std::string text(p, static_cast<size_t>(cb));
    BIO_free(lpBio);
    return text;
}

// The certificates of every test, made once.
struct Certificates {
    Made root;         // trusted
    Made intermediate; // issued by root
    Made server;       // localhost, 127.0.0.1, ::1
    Made wildcard;     // *.example.com
    Made noAltNames;   // CN=mail.example.com only
    Made expired;
    Made wrongName;  // CN=localhost, DNS:other.example, DNS:127.0.0.1
    Made selfSigned; // localhost, untrusted
    // Its chain is complete only when the intermediate is supplied as well; the trust file holds
    // just the root.
    Made underIntermediate;
    // The server certificate with one changed signature bit. It is parsed back from bytes, so its
    // lpKey stays NULL and it cannot be used where a key is needed.
    Made badSignature;
    Made multiCa;       // self-signed, subject with a multi-valued part
    Made client;        // issued by multiCa, client authentication
    Made client2;       // issued by the intermediate, no usage extension
    Made serverWithKey; // issued by root, server authentication only
    Made clientOnly;    // issued by root for localhost, client use only
    Made oddNames;      // ill-placed wildcards, an upper-case DNS name
    Made addresses;     // CN=host.example.net, two addresses, no DNS name
    Made addressInName; // CN=192.0.2.9 only
};

// The first call makes the whole set, and later calls return the same one. C++ runs the
// initialization of a local static once even when several threads arrive together. Inside, each
// issuer has to be made before the certificates it signs.
const Certificates &Certs() {
    static Certificates c = [] {
        Certificates m;
        const long y = 365 * kDay;
        // Valid from 30 days ago, which is earlier than the expired certificate's start. A chain
        // checked for a time five days back therefore finds the root in force as well.
        m.root = MakeCertificate(
            {{{"C", "US"}, {"O", "Example"}, {"CN", "Test Root CA"}},
             NULL,
             -30 * kDay,
             10 * y,
             NULL,
             NULL,
             true});
        m.intermediate =
            MakeCertificate({{{"O", "Example"}, {"CN", "Test Intermediate"}},
                             &m.root,
                             -kDay,
                             5 * y,
                             NULL,
                             NULL,
                             true});
        // In the last entry "IP:" is the type and "::1" the address, hence the three colons. The
        // three names let one certificate serve the DNS, IPv4 and IPv6 cases.
        m.server = MakeCertificate({{{"O", "Example"}, {"CN", "localhost"}},
                                    &m.root,
                                    -kDay,
                                    y,
                                    "DNS:localhost,IP:127.0.0.1,IP:::1",
                                    "serverAuth",
                                    false});
        m.wildcard = MakeCertificate({{{"CN", "Wildcard"}},
                                      &m.root,
                                      -kDay,
                                      y,
                                      "DNS:*.example.com",
                                      "serverAuth",
                                      false});
        // Without alternative names the common name is the only source for a host name, which the
        // DNS name type and the SSL policy both fall back to.
        m.noAltNames = MakeCertificate({{{"CN", "mail.example.com"}},
                                        &m.root,
                                        -kDay,
                                        y,
                                        NULL,
                                        NULL,
                                        false});
        // Its name and issuer are good, so expiry is the one thing wrong with it. The window runs
        // from ten days ago to one day ago, and a check five days back falls inside.
        m.expired = MakeCertificate({{{"CN", "localhost"}},
                                     &m.root,
                                     -10 * kDay,
                                     -kDay,
                                     "DNS:localhost",
                                     NULL,
                                     false});
        // Two traps in one: the common name would match localhost if it were consulted, and an
        // address is written as a DNS name, where it must not match a connection to that address.
        m.wrongName = MakeCertificate({{{"CN", "localhost"}},
                                       &m.root,
                                       -kDay,
                                       y,
                                       "DNS:other.example,DNS:127.0.0.1",
                                       NULL,
                                       false});
        m.selfSigned = MakeCertificate({{{"CN", "localhost"}},
                                        NULL,
                                        -kDay,
                                        y,
                                        "DNS:localhost",
                                        NULL,
                                        false});
        m.underIntermediate = MakeCertificate({{{"CN", "deep.example.com"}},
                                               &m.intermediate,
                                               -kDay,
                                               y,
                                               "DNS:deep.example.com",
                                               NULL,
                                               false});
        // An encoded certificate ends with its signature value. For ECDSA the last byte belongs to
        // the second number, so flipping its lowest bit keeps every length and tag intact: the
        // result still parses but no longer verifies.
        Bytes der = Der(m.server.lpX509);
        der[der.size() - 1] ^= 0x01; // inside the signature
        // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a copy and not
        // the vector's own data pointer.
        const unsigned char *p = der.data();
        m.badSignature.lpX509 =
            d2i_X509(NULL, &p, static_cast<long>(der.size()));
        // The two values of the last part are sorted by encoding. OU=Mail encodes to 11 content
        // bytes and CN=Multi CA to 15, so the bytes 30 0B come before 30 0F and OU stays first, as
        // the expected name texts show.
        m.multiCa = MakeCertificate({{{"C", "US"},
                                      {"O", "Example"},
                                      {"OU", "Mail"},
                                      {"+CN", "Multi CA"}},
                                     NULL,
                                     -kDay,
                                     10 * y,
                                     NULL,
                                     NULL,
                                     true});
        // The e-mail alternative name is what the CERT_NAME_EMAIL_TYPE case reads back, and the
        // usage makes the certificate eligible for a client search.
        m.client = MakeCertificate({{{"O", "Example"}, {"CN", "Client One"}},
                                    &m.multiCa,
                                    -kDay,
                                    y,
                                    "email:one@example.com",
                                    "clientAuth",
                                    false});
        // A certificate with no extended key usage is not limited to any purpose, so the search
        // for client authentication has to accept this one too.
        m.client2 = MakeCertificate({{{"O", "Example"}, {"CN", "Client Two"}},
                                     &m.intermediate,
                                     -kDay,
                                     y,
                                     NULL,
                                     NULL,
                                     false});
        m.serverWithKey = MakeCertificate({{{"CN", "Server Key"}},
                                           &m.root,
                                           -kDay,
                                           y,
                                           NULL,
                                           "serverAuth",
                                           false});
        // The same name, issuer and validity as a good localhost certificate. Only the usage
        // differs, so the policy has nothing but the usage to object to.
        m.clientOnly = MakeCertificate({{{"CN", "localhost"}},
                                        &m.root,
                                        -kDay,
                                        y,
                                        "DNS:localhost",
                                        "clientAuth",
                                        false});
        // Each wildcard here breaks a different rule: part of a label, a star before other
        // characters, a star in the middle, and a star with only one label after it. The last name
        // has upper-case letters and should match.
        m.oddNames = MakeCertificate(
            {{{"CN", "Odd Names"}},
             &m.root,
             -kDay,
             y,
             "DNS:f*.example.com,DNS:*x.example.net,DNS:www.*.example.org,"
             "DNS:*.com,DNS:WWW.Example.Info",
             "serverAuth",
             false});
        m.addresses = MakeCertificate({{{"CN", "host.example.net"}},
                                       &m.root,
                                       -kDay,
                                       y,
                                       "IP:192.0.2.7,IP:2001:db8::5",
                                       "serverAuth",
                                       false});
        m.addressInName = MakeCertificate(
            {{{"CN", "192.0.2.9"}}, &m.root, -kDay, y, NULL, NULL, false});
        return m;
    }();
    return c;
}

// ---------------------------------------------------------------------------
// The fixture: a temporary folder for stores and trust
// ---------------------------------------------------------------------------

int RemoveEntry(const char *pszPath, const struct stat *, int, struct FTW *) {
    // Removes a file or an empty folder, so the walk has to reach a folder's contents first. A
    // nonzero result, as remove gives on failure, ends the nftw walk.
    return remove(pszPath);
}

// Creates or replaces a file. Binary mode and the explicit size keep PKCS #12 bytes unchanged,
// zeros included, and an empty text leaves an empty file. A failed open marks the test as failed
// but returns only from this helper.
void WriteFile(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

std::string Text(const Bytes &b) {
    // Built from a range and not from a C string, so an encoding with zero bytes is not cut short
    // on its way to WriteFile.
    return std::string(b.begin(), b.end());
}

// Returns the property as text, or "(none)" when it cannot be read, so tables can list a missing
// name like any other value.
Wide FriendlyName(PCCERT_CONTEXT pCert) {
    char16_t awch[256];
    DWORD cb = sizeof(awch);
    if (!CertGetCertificateContextProperty(pCert, CERT_FRIENDLY_NAME_PROP_ID,
                                           awch, &cb))
        return u"(none)";
    // The size is in bytes and counts the terminator: "Client Key" reports 22, and 22 / 2 - 1
    // gives its 10 characters.
    return Wide(awch, cb / 2 - 1);
}

// Gives the short display name by which the tests tell certificates apart. CERT_NAME_ISSUER_FLAG
// in dwFlags would select the issuer's name.
std::string SimpleName(PCCERT_CONTEXT pCert, DWORD dwFlags = 0) {
    char sz[256];
    CertGetNameStringA(pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, dwFlags, NULL, sz,
                       sizeof(sz));
    return sz;
}

// Reaches the provider as a program does that binds it at run time: load the module, find the
// entry point, call it for the function table. It returns NULL if the entry point is missing,
// while the callers use the table directly.
PSecurityFunctionTableA Provider() {
    HMODULE hModule = LoadLibraryA("security.dll");
    INIT_SECURITY_INTERFACE_A pfnInit =
        reinterpret_cast<INIT_SECURITY_INTERFACE_A>(reinterpret_cast<void *>(
            GetProcAddress(hModule, SECURITY_ENTRYPOINT_ANSIA)));
    return pfnInit != NULL ? pfnInit() : NULL;
}

// Credentials with one client certificate (or none): their status.
SECURITY_STATUS AcquireWith(PCCERT_CONTEXT pCert, CredHandle *lphCred) {
    SCHANNEL_CRED cred = {};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.grbitEnabledProtocols = SP_PROT_TLS1_CLIENT;
    // Manual validation leaves judging the server's certificate to the caller. The second flag
    // stops the provider from picking a client certificate itself, so what the server receives is
    // what the test supplied.
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    // Without a certificate the count and array stay zero, which asks for anonymous credentials.
    // The array is the address of this function's own parameter and is valid only until the
    // return, long enough for the acquire call.
    if (pCert != NULL) {
        cred.cCreds = 1;
        cred.paCred = &pCert;
    }
    return Provider()->AcquireCredentialsHandleA(
        NULL, const_cast<SEC_CHAR *>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, NULL,
        &cred, NULL, NULL, lphCred, NULL);
}

// Whether the context carries a private key: credentials made with it are
// refused otherwise.
bool HasKey(PCCERT_CONTEXT pCert) {
    CredHandle hCred = {};
    SECURITY_STATUS status = AcquireWith(pCert, &hCred);
    if (status == SEC_E_OK)
        Provider()->FreeCredentialsHandle(&hCred);
    // The two statuses are the only answers that settle the question. Any other one would read as
    // "no key" in the result, so it is reported as a failure here.
    EXPECT_TRUE(status == SEC_E_OK || status == SEC_E_NO_CREDENTIALS);
    return status == SEC_E_OK;
}

class CertificateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so the template must be a
        // writable array and not a pointer to a literal.
        char szTemplate[] = "/tmp/certtestXXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        root = szTemplate;
        std::string trust = root + "/trust.pem";
        // Only the root is trusted. The intermediate, the multi-valued CA and the self-signed
        // certificate are left out on purpose, since several cases depend on their not being
        // trusted.
        WriteFile(trust, Pem(Certs().root, true, false));
        // This folder stays empty. Pointing SSL_CERT_DIR at it keeps the machine's own authorities
        // out of the chain results.
        mkdir((root + "/certs").c_str(), 0700);
        setenv("SSL_CERT_FILE", trust.c_str(), 1);
        setenv("SSL_CERT_DIR", (root + "/certs").c_str(), 1);
        // Store folders are looked up below this path, so the tests read their own stores and not
        // those of the user running them. The environment belongs to the whole process, hence the
        // reset in TearDown.
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    }

    void TearDown() override {
        // FTW_DEPTH visits the contents before the folder, which remove needs, and FTW_PHYS does
        // not follow symbolic links out of the tree. The 16 limits how many folders nftw keeps
        // open.
        nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
        unsetenv("XDG_CONFIG_HOME");
    }

    // A store folder of the current user, made of the named files.
    std::string StoreFolder(const char *pszName) {
        // mkdir makes one level at a time, so each level is created in turn. A level that already
        // exists is no problem, as the results are not checked, and a test may ask for several
        // stores.
        std::string folder = root + "/config";
        mkdir(folder.c_str(), 0700);
        folder += "/smtpclient";
        mkdir(folder.c_str(), 0700);
        folder += "/certstore";
        mkdir(folder.c_str(), 0700);
        folder += std::string("/") + pszName;
        mkdir(folder.c_str(), 0700);
        return folder;
    }

    // The caller chooses whether a missing folder is an error by passing
    // CERT_STORE_OPEN_EXISTING_FLAG. A returned store is the caller's to close.
    HCERTSTORE OpenUserStore(const char16_t *pwszName, DWORD dwFlags) {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                             CERT_SYSTEM_STORE_CURRENT_USER | dwFlags,
                             reinterpret_cast<LPCWSTR>(pwszName));
    }

    // A memory store holding the given certificates, in that order.
    HCERTSTORE MemoryStore(const std::vector<const Made *> &certs) {
        HCERTSTORE hStore =
            CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, NULL);
        EXPECT_NE(hStore, nullptr);
        // ADD_ALWAYS skips the search for duplicates. The expectations do not stop the loop,
        // because an ASSERT cannot leave a function that returns a value.
        for (const Made *lpMade : certs) {
            Bytes der = Der(lpMade->lpX509);
            EXPECT_TRUE(CertAddEncodedCertificateToStore(
                hStore, X509_ASN_ENCODING, der.data(),
                static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, NULL));
        }
        return hStore;
    }

    // The path of this test's temporary folder, set in SetUp. Every file a test writes goes below
    // it, so TearDown can delete the whole tree.
    std::string root;
};

// ---------------------------------------------------------------------------
// The module's exports
// ---------------------------------------------------------------------------

TEST_F(CertificateTest, EveryFunctionTheLibraryBindsIsExported) {
    HMODULE hModule = LoadLibraryA("crypt32.dll");
    ASSERT_NE(hModule, nullptr);
    for (const char *pszName :
         {"CertOpenStore", "CertOpenSystemStoreA", "CertCloseStore",
          "CertFreeCertificateContext", "CertEnumCertificatesInStore",
          "CertFindCertificateInStore", "CertFindChainInStore",
          "CertVerifyCertificateChainPolicy", "CertFreeCertificateChain",
          "CertGetCertificateChain", "CertGetNameStringA", "CertNameToStrA",
          "CertGetCertificateContextProperty", "PFXIsPFXBlob",
          "PFXImportCertStore"})
        EXPECT_NE(GetProcAddress(hModule, pszName), nullptr) << pszName;
    // A caller that looks the function up by name and one that links to it must reach the same
    // code; two copies could each keep their own state.
    EXPECT_EQ(
        reinterpret_cast<void *>(GetProcAddress(hModule, "CertOpenStore")),
        reinterpret_cast<void *>(&CertOpenStore));
}

// ---------------------------------------------------------------------------
// Store folders
// ---------------------------------------------------------------------------

TEST_F(CertificateTest, StoreFolderLoadsFilesInNameOrder) {
    // Ten files give six certificates. The PKCS #12 file brings two, the .crt and .key pair makes
    // one, and the broken file, the one needing a password, the .txt and the hidden file bring
    // none.
    const Certificates &c = Certs();
    std::string folder = StoreFolder("My");
    WriteFile(folder + "/a-server.pem", Pem(c.server, true, true));
    // The NULL password matters, since a folder has no way to supply one. The name inside the file
    // wins over the file's name, and the CA that comes along gets neither a name nor a key.
    WriteFile(folder + "/b-client.p12",
              Text(Pkcs12(c.client, NULL, "Client Key", {&c.multiCa})));
    // Certificate and key are joined by their common stem, which also becomes the friendly name
    // "c-pair".
    WriteFile(folder + "/c-pair.crt", Pem(c.wildcard, true, false));
    WriteFile(folder + "/c-pair.key", Pem(c.wildcard, false, true));
    // An unreadable file must not spoil the store: the files after it in name order are still
    // expected below.
    WriteFile(folder + "/d-broken.pem", "-----BEGIN CERTIFICATE-----\nxx\n");
    WriteFile(folder + "/e-secret.p12",
              Text(Pkcs12(c.client2, "secret", NULL, {})));
    // No name inside the file, so the friendly name falls back to the stem "f-unnamed".
    WriteFile(folder + "/f-unnamed.pfx",
              Text(Pkcs12(c.client2, NULL, NULL, {})));
    WriteFile(folder + "/g-plain.pem", Pem(c.noAltNames, true, false));
    WriteFile(folder + "/notes.txt", Pem(c.root, true, false));
    WriteFile(folder + "/.hidden.pem", Pem(c.root, true, false));

    // The name matches in any letter case; open-existing finds it.
    HCERTSTORE hStore = OpenUserStore(u"MY", CERT_STORE_OPEN_EXISTING_FLAG);
    ASSERT_NE(hStore, nullptr);
    const struct {
        const char *pszSubject;
        const char16_t *pwszFriendly;
        bool bKey;
    } expected[] = {
        {"localhost", u"a-server", true},
        {"Client One", u"Client Key", true},
        {"Multi CA", u"(none)", false},
        {"Wildcard", u"c-pair", true},
        {"Client Two", u"f-unnamed", true},
        {"mail.example.com", u"g-plain", false},
    };
    PCCERT_CONTEXT pCert = NULL;
    for (const auto &e : expected) {
        // Each call releases the context passed in and returns the next one with a reference of
        // its own. The loop therefore frees nothing, and a context must not be used after it has
        // been handed back.
        pCert = CertEnumCertificatesInStore(hStore, pCert);
        ASSERT_NE(pCert, nullptr) << e.pszSubject;
        EXPECT_EQ(SimpleName(pCert), e.pszSubject);
        EXPECT_EQ(FriendlyName(pCert), Wide(e.pwszFriendly)) << e.pszSubject;
        EXPECT_EQ(HasKey(pCert), e.bKey) << e.pszSubject;
    }
    // Besides showing that nothing follows the sixth certificate, this call releases the last
    // context, so the store can be closed without one outstanding.
    EXPECT_EQ(CertEnumCertificatesInStore(hStore, pCert), nullptr);
    EXPECT_TRUE(CertCloseStore(hStore, 0));

    // The 8-bit opener sees the same store.
    hStore = CertOpenSystemStoreA(0, "MY");
    ASSERT_NE(hStore, nullptr);
    int nCerts = 0;
    for (pCert = CertEnumCertificatesInStore(hStore, NULL); pCert != NULL;
         pCert = CertEnumCertificatesInStore(hStore, pCert))
        nCerts++;
    EXPECT_EQ(nCerts, 6);
    CertCloseStore(hStore, 0);
}

TEST_F(CertificateTest, MissingStoresOpenOnlyWithoutOpenExisting) {
    // The folder exists but has no files in it, which separates an empty store from a missing one.
    // It is opened as "empty" below, in other letters than it was made with.
    StoreFolder("Empty");
    const struct {
        DWORD dwLocation;
        const char16_t *pwszName;
        DWORD dwFlags;
        bool bOpens;
    } cases[] = {
        {CERT_SYSTEM_STORE_CURRENT_USER, u"Nothing",
         CERT_STORE_OPEN_EXISTING_FLAG, false},
        {CERT_SYSTEM_STORE_CURRENT_USER, u"Nothing", 0, true},
        {CERT_SYSTEM_STORE_CURRENT_USER, u"empty",
         CERT_STORE_OPEN_EXISTING_FLAG, true},
        {CERT_SYSTEM_STORE_LOCAL_MACHINE, u"NoSuchStoreHere",
         CERT_STORE_OPEN_EXISTING_FLAG, false},
        {CERT_SYSTEM_STORE_CURRENT_USER, u"../Empty", 0, false},
        {0, u"Empty", 0, false},
    };
    for (const auto &c : cases) {
        // Labels the case with the first three characters, such as "Not" or "emp"; every name in
        // the table must be at least that long.
        SCOPED_TRACE(std::string(c.pwszName, c.pwszName + 3));
        HCERTSTORE hStore = CertOpenStore(
            CERT_STORE_PROV_SYSTEM_W, 0, 0, c.dwLocation | c.dwFlags,
            reinterpret_cast<LPCWSTR>(c.pwszName));
        EXPECT_EQ(hStore != NULL, c.bOpens);
        if (hStore != NULL) {
            // A store that opens here has to be empty, whether its folder is missing or has no
            // files. There is then no context to free.
            EXPECT_EQ(CertEnumCertificatesInStore(hStore, NULL), nullptr);
            CertCloseStore(hStore, 0);
        }
    }
}

TEST_F(CertificateTest, MemoryStoreAddsEncodedCertificates) {
    const Certificates &c = Certs();
    HCERTSTORE hStore = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, NULL);
    ASSERT_NE(hStore, nullptr);
    Bytes der = Der(c.server.lpX509);
    PCCERT_CONTEXT pAdded = NULL;
    // ADD_NEW takes a certificate only if the store does not have it yet. The optional last
    // argument returns a context that the caller must free.
    ASSERT_TRUE(CertAddEncodedCertificateToStore(
        hStore, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
        CERT_STORE_ADD_NEW, &pAdded));
    EXPECT_EQ(Bytes(pAdded->pbCertEncoded,
                    pAdded->pbCertEncoded + pAdded->cbCertEncoded),
              der);
    // The context names the store it belongs to; VerifyServer and the thread test use this field
    // to get from a certificate back to its store.
    EXPECT_EQ(pAdded->hCertStore, hStore);
    // The same again: refused as new, given back as existing.
    EXPECT_FALSE(CertAddEncodedCertificateToStore(
        hStore, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
        CERT_STORE_ADD_NEW, NULL));
    PCCERT_CONTEXT pExisting = NULL;
    EXPECT_TRUE(CertAddEncodedCertificateToStore(
        hStore, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
        CERT_STORE_ADD_USE_EXISTING, &pExisting));
    // The pointers are equal, yet each successful call handed out a reference, so both are freed
    // below.
    EXPECT_EQ(pExisting, pAdded);
    // The first 20 bytes hold an outer header that announces far more data than follows, so the
    // parse must fail even with ADD_ALWAYS.
    Bytes garbage(der.begin(), der.begin() + 20);
    EXPECT_FALSE(CertAddEncodedCertificateToStore(
        hStore, X509_ASN_ENCODING, garbage.data(),
        static_cast<DWORD>(garbage.size()), CERT_STORE_ADD_ALWAYS, NULL));
    CertFreeCertificateContext(pExisting);
    CertFreeCertificateContext(pAdded);
    CertCloseStore(hStore, 0);
}

// ---------------------------------------------------------------------------
// PFX import and properties
// ---------------------------------------------------------------------------

TEST_F(CertificateTest, PfxImportWithPasswords) {
    const Certificates &c = Certs();
    // Three blobs with the same contents: one under a password, one without, and one under a
    // password with the older algorithms. The checks after a successful import can therefore be
    // the same for all.
    const Bytes secret = Pkcs12(c.client, "secret", "Client Key", {&c.multiCa});
    const Bytes open = Pkcs12(c.client, NULL, "Client Key", {&c.multiCa});
    const Bytes legacy =
        Pkcs12(c.client, "secret", "Client Key", {&c.multiCa}, true);
    ASSERT_FALSE(legacy.empty());
    // A blob made without a password opens with both NULL and the empty text. One with a password
    // opens with neither, and giving a password to an open blob fails as well.
    const struct {
        const Bytes *lpBlob;
        const char16_t *pwszPassword;
        bool bImports;
    } cases[] = {
        {&secret, u"secret", true}, {&secret, u"wrong", false},
        {&secret, NULL, false},     {&secret, u"", false},
        {&open, NULL, true},        {&open, u"", true},
        {&open, u"secret", false},  {&legacy, u"secret", true},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE((t.lpBlob == &secret ? "secret "
                      : t.lpBlob == &open ? "open "
                                          : "legacy ") +
                     std::string(t.pwszPassword != NULL ? "password" : "NULL"));
        CRYPT_DATA_BLOB blob = {static_cast<DWORD>(t.lpBlob->size()),
                                const_cast<BYTE *>(t.lpBlob->data())};
        // This looks at the format only, so it is expected to be true even for the cases whose
        // password is wrong.
        EXPECT_TRUE(PFXIsPFXBlob(&blob));
        HCERTSTORE hStore =
            PFXImportCertStore(&blob, reinterpret_cast<LPCWSTR>(t.pwszPassword),
                               CRYPT_USER_KEYSET);
        EXPECT_EQ(hStore != NULL, t.bImports);
        if (hStore == NULL)
            continue;
        // The key goes with its certificate, the bag's name with it too.
        PCCERT_CONTEXT pFirst = CertEnumCertificatesInStore(hStore, NULL);
        ASSERT_NE(pFirst, nullptr);
        EXPECT_EQ(SimpleName(pFirst), "Client One");
        EXPECT_EQ(FriendlyName(pFirst), u"Client Key");
        EXPECT_TRUE(HasKey(pFirst));
        PCCERT_CONTEXT pSecond = CertEnumCertificatesInStore(hStore, pFirst);
        ASSERT_NE(pSecond, nullptr);
        EXPECT_EQ(SimpleName(pSecond), "Multi CA");
        EXPECT_FALSE(HasKey(pSecond));
        // Passing the second context releases it, as passing the first did above, so no context is
        // left when the store is closed.
        EXPECT_EQ(CertEnumCertificatesInStore(hStore, pSecond), nullptr);
        CertCloseStore(hStore, 0);
    }
}

TEST_F(CertificateTest, NotAPfxIsRefused) {
    Bytes der = Der(Certs().server.lpX509);
    // The first input is well-formed DER but a certificate. The second starts as a PFX does, with
    // a sequence holding the integer 3, and then ends, so recognizing the opening bytes alone is
    // not enough.
    for (const Bytes &bytes : {der, Bytes{0x30, 0x03, 0x02, 0x01, 0x03}}) {
        CRYPT_DATA_BLOB blob = {static_cast<DWORD>(bytes.size()),
                                const_cast<BYTE *>(bytes.data())};
        EXPECT_FALSE(PFXIsPFXBlob(&blob));
        EXPECT_EQ(PFXImportCertStore(&blob, NULL, CRYPT_USER_KEYSET), nullptr);
    }
    // No bytes and no pointer: the check has to answer from the length without reading the data.
    CRYPT_DATA_BLOB empty = {0, NULL};
    EXPECT_FALSE(PFXIsPFXBlob(&empty));
}

TEST_F(CertificateTest, FriendlyNamePropertySizes) {
    const Certificates &c = Certs();
    Bytes pfx = Pkcs12(c.client, NULL, "Client Key", {&c.multiCa});
    CRYPT_DATA_BLOB blob = {static_cast<DWORD>(pfx.size()), pfx.data()};
    HCERTSTORE hStore = PFXImportCertStore(&blob, NULL, 0);
    ASSERT_NE(hStore, nullptr);
    PCCERT_CONTEXT pCert = CertEnumCertificatesInStore(hStore, NULL);
    ASSERT_NE(pCert, nullptr);
    // sizeof counts bytes: ten letters and the terminator make 11 units of 2 bytes, 22 in all.
    const DWORD cbName = sizeof(u"Client Key"); // with the terminator
    // With a null buffer the call succeeds and reports the size needed, whatever the size was
    // before.
    DWORD cb = 0;
    EXPECT_TRUE(CertGetCertificateContextProperty(
        pCert, CERT_FRIENDLY_NAME_PROP_ID, NULL, &cb));
    EXPECT_EQ(cb, cbName);
    char16_t awch[16];
    // A known pattern shows whether a failing call touched the buffer; two bytes of 0x55 read back
    // as the unit 0x5555.
    memset(awch, 0x55, sizeof(awch));
    // One unit short: 20 bytes where 22 are needed. The call has to fail, report 22 and leave the
    // buffer alone instead of cutting the name.
    cb = cbName - 2;
    EXPECT_FALSE(CertGetCertificateContextProperty(
        pCert, CERT_FRIENDLY_NAME_PROP_ID, awch, &cb));
    EXPECT_EQ(cb, cbName);
    EXPECT_EQ(awch[0], 0x5555); // nothing written
    cb = cbName;
    EXPECT_TRUE(CertGetCertificateContextProperty(
        pCert, CERT_FRIENDLY_NAME_PROP_ID, awch, &cb));
    EXPECT_EQ(Wide(awch), u"Client Key");
    // The hash of the encoding; no name on the second certificate.
    BYTE abHash[SHA_DIGEST_LENGTH];
    BYTE abExpected[SHA_DIGEST_LENGTH];
    // The size is an input as well as an output. It still held the length of the name, so it is
    // set again before each call.
    cb = sizeof(abHash);
    EXPECT_TRUE(CertGetCertificateContextProperty(pCert, CERT_SHA1_HASH_PROP_ID,
                                                  abHash, &cb));
    SHA1(pCert->pbCertEncoded, pCert->cbCertEncoded, abExpected);
    EXPECT_EQ(memcmp(abHash, abExpected, sizeof(abHash)), 0);
    // This moves on to the CA and releases the first context. The size given next is the full 32
    // bytes of the array, so the failure can only mean that the property is absent.
    pCert = CertEnumCertificatesInStore(hStore, pCert);
    cb = sizeof(awch);
    EXPECT_FALSE(CertGetCertificateContextProperty(
        pCert, CERT_FRIENDLY_NAME_PROP_ID, awch, &cb));
    CertFreeCertificateContext(pCert);
    CertCloseStore(hStore, 0);
}

// ---------------------------------------------------------------------------
// Subject search
// ---------------------------------------------------------------------------

TEST_F(CertificateTest, SubjectSearchContainsTextIgnoringCase) {
    const Certificates &c = Certs();
    HCERTSTORE hStore =
        MemoryStore({&c.server, &c.client, &c.noAltNames, &c.client2});
    // The text may lie anywhere in the subject, common name or not. "Example" finds the server by
    // its organization and the mail host by the middle of its common name. Results are listed in
    // store order.
    const struct {
        const char *pszText;
        std::vector<std::string> found;
    } cases[] = {
        {"CLIENT", {"Client One", "Client Two"}},
        {"example, client t", {"Client Two"}}, // the simple text, parts joined
        {"Example",
         {"localhost", "Client One", "mail.example.com", "Client Two"}},
        {"mail.EXAMPLE", {"mail.example.com"}},
        {"nobody", {}},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.pszText);
        std::vector<std::string> found;
        std::vector<std::string> foundWide;
        // Widens one character at a time, which is correct for the ASCII texts of this table and
        // would not be for UTF-8.
        Wide wide(t.pszText, t.pszText + strlen(t.pszText));
        PCCERT_CONTEXT pCert = NULL;
        // The search goes on after the context passed in and releases it, and the final NULL
        // leaves nothing to free. Running the 8-bit and the wide form in turn shows that both find
        // the same certificates.
        while ((pCert = CertFindCertificateInStore(hStore, X509_ASN_ENCODING, 0,
                                                   CERT_FIND_SUBJECT_STR_A,
                                                   t.pszText, pCert)) != NULL)
            found.push_back(SimpleName(pCert));
        while ((pCert = CertFindCertificateInStore(
                    hStore, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                    wide.c_str(), pCert)) != NULL)
            foundWide.push_back(SimpleName(pCert));
        EXPECT_EQ(found, t.found);
        EXPECT_EQ(foundWide, t.found);
    }
    // Any certificate, from where the last search stopped.
    PCCERT_CONTEXT pFirst = CertFindCertificateInStore(
        hStore, X509_ASN_ENCODING, 0, CERT_FIND_ANY, NULL, NULL);
    // The first result is consumed here, so only the second is freed below.
    PCCERT_CONTEXT pSecond = CertFindCertificateInStore(
        hStore, X509_ASN_ENCODING, 0, CERT_FIND_ANY, NULL, pFirst);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_EQ(SimpleName(pSecond), "Client One");
    CertFreeCertificateContext(pSecond);
    CertCloseStore(hStore, 0);
}

// ---------------------------------------------------------------------------
// Chains and the SSL policy
// ---------------------------------------------------------------------------

// The SSL policy's verdict for a certificate, with extra certificates in
// its store, for a host name.
struct Verdict {
    // Tells whether the policy could be evaluated at all. A certificate that fails the policy
    // still gives TRUE here, with the reason in dwError.
    BOOL bApplied;
    DWORD dwError;
    // The element at fault, 0 being the end certificate and higher numbers its issuers; -1 when no
    // single element is to blame or nothing is wrong.
    LONG lElement;
    DWORD cElements;
};

// Judges the first certificate of the store, which must not be empty. A NULL pTime means now. The
// call frees its chain and context itself and leaves the store open for the caller.
Verdict VerifyServer(HCERTSTORE hStore, const char16_t *pwszHost,
                     LPCSTR pszPolicy = CERT_CHAIN_POLICY_SSL,
                     LPFILETIME pTime = NULL) {
    // Start values that no expectation in the tests matches: no error code is all ones, and -2 is
    // neither an index nor "none". If no chain is built, the comparisons fail plainly.
    Verdict v = {FALSE, 0xFFFFFFFF, -2, 0};
    PCCERT_CONTEXT pCert = CertEnumCertificatesInStore(hStore, NULL);
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT pChain = NULL;
    // The certificate's own store is offered as the place to find issuers, which is how an
    // intermediate added by the test gets into the chain.
    EXPECT_TRUE(CertGetCertificateChain(NULL, pCert, pTime, pCert->hCertStore,
                                        &para, 0, NULL, &pChain));
    if (pChain == NULL)
        return v;
    v.cElements = pChain->rgpChain[0]->cElement;
    // The chain must start with the very context passed in and not with a copy, so that properties
    // such as the key stay reachable through it.
    EXPECT_EQ(pChain->rgpChain[0]->rgpElement[0]->pCertContext, pCert);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra = {};
    extra.cbSize = sizeof(extra);
    extra.dwAuthType = AUTHTYPE_SERVER;
    // The structure wants a pointer to writable text, so the const is cast away; the literals
    // passed in are meant to be read only.
    extra.pwszServerName =
        reinterpret_cast<WCHAR *>(const_cast<char16_t *>(pwszHost));
    CERT_CHAIN_POLICY_PARA policy = {sizeof(policy), 0, &extra};
    // The indexes start at 0 and not at -1. A policy that finds no fault must therefore write -1
    // itself, which the checks on both indexes show.
    CERT_CHAIN_POLICY_STATUS status = {sizeof(status), 0, 0, 0, NULL};
    v.bApplied =
        CertVerifyCertificateChainPolicy(pszPolicy, pChain, &policy, &status);
    // The results are copied out before the chain is released, and the store must stay open until
    // then.
    v.dwError = status.dwError;
    v.lElement = status.lElementIndex;
    EXPECT_EQ(status.lChainIndex, status.dwError != 0 ? 0 : -1);
    CertFreeCertificateChain(pChain);
    CertFreeCertificateContext(pCert);
    return v;
}

TEST_F(CertificateTest, SslPolicyForEachKindOfCertificate) {
    const Certificates &c = Certs();
    const DWORD kNoMatch = static_cast<DWORD>(CERT_E_CN_NO_MATCH);
    // Where several things are wrong the table fixes which is reported. The client certificate has
    // neither the name localhost nor server usage, yet the untrusted root is the error. Two
    // elements with one certificate in the store mean that the root came from the trust file.
    const struct {
        const Made *lpCert;
        const Made *lpExtra;
        const char16_t *pwszHost;
        DWORD dwError;
        LONG lElement;
        DWORD cElements;
    } cases[] = {
        {&c.server, NULL, u"localhost", 0, -1, 2},
        {&c.server, NULL, u"LocalHost.", 0, -1, 2},
        {&c.server, NULL, u"127.0.0.1", 0, -1, 2},
        {&c.server, NULL, u"::1", 0, -1, 2},
        {&c.server, NULL, u"127.0.0.2", kNoMatch, 0, 2},
        {&c.server, NULL, u"mail.localhost", kNoMatch, 0, 2},
        {&c.wildcard, NULL, u"Mail.Example.com", 0, -1, 2},
        {&c.wildcard, NULL, u"example.com", kNoMatch, 0, 2},
        {&c.wildcard, NULL, u"a.b.example.com", kNoMatch, 0, 2},
        {&c.noAltNames, NULL, u"MAIL.example.com", 0, -1, 2},
        {&c.noAltNames, NULL, u"www.example.com", kNoMatch, 0, 2},
        // With DNS names the common name does not count; an address
        // matches no DNS name.
        {&c.wrongName, NULL, u"localhost", kNoMatch, 0, 2},
        {&c.wrongName, NULL, u"127.0.0.1", kNoMatch, 0, 2},
        {&c.wrongName, NULL, u"other.example", 0, -1, 2},
        {&c.expired, NULL, u"localhost", static_cast<DWORD>(CERT_E_EXPIRED), 0,
         2},
        {&c.selfSigned, NULL, u"localhost",
         static_cast<DWORD>(CERT_E_UNTRUSTEDROOT), 0, 1},
        {&c.underIntermediate, NULL, u"deep.example.com",
         static_cast<DWORD>(CERT_E_CHAINING), 0, 1},
        {&c.underIntermediate, &c.intermediate, u"deep.example.com", 0, -1, 3},
        {&c.badSignature, NULL, u"localhost",
         static_cast<DWORD>(TRUST_E_CERT_SIGNATURE), 0, 2},
        // An untrusted root above the end certificate.
        {&c.client, &c.multiCa, u"localhost",
         static_cast<DWORD>(CERT_E_UNTRUSTEDROOT), 1, 2},
        {&c.clientOnly, NULL, u"localhost",
         static_cast<DWORD>(CERT_E_WRONG_USAGE), 0, 2},
    };
    for (const auto &t : cases) {
        Wide host(t.pwszHost);
        SCOPED_TRACE(std::string(host.begin(), host.end()));
        // The certificate under test goes in first, the optional issuer after it, as VerifyServer
        // requires.
        std::vector<const Made *> certs = {t.lpCert};
        if (t.lpExtra != NULL)
            certs.push_back(t.lpExtra);
        HCERTSTORE hStore = MemoryStore(certs);
        Verdict v = VerifyServer(hStore, t.pwszHost);
        EXPECT_TRUE(v.bApplied);
        EXPECT_EQ(v.dwError, t.dwError) << std::hex << v.dwError;
        EXPECT_EQ(v.lElement, t.lElement);
        EXPECT_EQ(v.cElements, t.cElements);
        CertCloseStore(hStore, 0);
    }
}

// Host names against the names of a good chain's end certificate: only a
// mismatch fails it, on the end certificate.
TEST_F(CertificateTest, SslPolicyHostNameRules) {
    const Certificates &c = Certs();
    const struct {
        const Made *lpCert;
        const char16_t *pwszHost;
        bool bMatch;
    } cases[] = {
        // A wildcard counts only as the whole left-most label, above two
        // more labels; elsewhere it is a plain character.
        {&c.oddNames, u"foo.example.com", false},
        {&c.oddNames, u"ax.example.net", false},
        {&c.oddNames, u"www.a.example.org", false},
        {&c.oddNames, u"example.com", false},
        {&c.oddNames, u"WWW.EXAMPLE.INFO.", true},
        {&c.oddNames, u"www.example.info..", false},
        // A leading dot names no host (OpenSSL would read "any name
        // below").
        {&c.wildcard, u".example.com", false},
        {&c.wrongName, u".example", false},
        // Without DNS names, other alternative names leave the common name
        // in force; addresses match in any text form, brackets too.
        {&c.addresses, u"Host.Example.Net", true},
        {&c.addresses, u"192.0.2.7", true},
        {&c.addresses, u"2001:DB8:0::5", true},
        {&c.addresses, u"[2001:db8::5]", true},
        {&c.addresses, u"2001:db8::6", false},
        {&c.addresses, u"::ffff:192.0.2.7", false},
        {&c.addresses, u"192.0.2.7.", true},
        // An address never matches a common name holding its digits.
        {&c.addressInName, u"192.0.2.9", false},
    };
    for (const auto &t : cases) {
        Wide host(t.pwszHost);
        SCOPED_TRACE(std::string(host.begin(), host.end()));
        HCERTSTORE hStore = MemoryStore({t.lpCert});
        Verdict v = VerifyServer(hStore, t.pwszHost);
        EXPECT_TRUE(v.bApplied);
        // Expecting this exact code for a mismatch matters: an error from usage or trust would
        // otherwise pass for a refused name.
        EXPECT_EQ(v.dwError,
                  t.bMatch ? 0u : static_cast<DWORD>(CERT_E_CN_NO_MATCH))
            << std::hex << v.dwError;
        EXPECT_EQ(v.lElement, t.bMatch ? -1 : 0);
        CertCloseStore(hStore, 0);
    }
}

TEST_F(CertificateTest, ChainElementsAndTrustBits) {
    const Certificates &c = Certs();
    HCERTSTORE hStore = MemoryStore({&c.expired});
    PCCERT_CONTEXT pCert = CertEnumCertificatesInStore(hStore, NULL);
    PCCERT_CHAIN_CONTEXT pChain = NULL;
    // Here the parameter block is NULL and the store is passed directly, the other form of the
    // call from the one in VerifyServer.
    ASSERT_TRUE(CertGetCertificateChain(NULL, pCert, NULL, hStore, NULL, 0,
                                        NULL, &pChain));
    ASSERT_EQ(pChain->cChain, 1u);
    const CERT_SIMPLE_CHAIN *lpChain = pChain->rgpChain[0];
    ASSERT_EQ(lpChain->cElement, 2u);
    // Compared as a whole value and not as a mask, so an extra error bit, such as an untrusted
    // root, would fail the test too.
    EXPECT_EQ(lpChain->rgpElement[0]->TrustStatus.dwErrorStatus,
              static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_VALID));
    EXPECT_EQ(lpChain->rgpElement[1]->TrustStatus.dwErrorStatus, 0u);
    EXPECT_TRUE(lpChain->rgpElement[1]->TrustStatus.dwInfoStatus &
                CERT_TRUST_IS_SELF_SIGNED);
    const CERT_INFO *lpRoot = lpChain->rgpElement[1]->pCertContext->pCertInfo;
    Bytes rootName = NameDer(X509_get_subject_name(c.root.lpX509));
    EXPECT_EQ(Bytes(lpRoot->Subject.pbData,
                    lpRoot->Subject.pbData + lpRoot->Subject.cbData),
              rootName);
    // The chain's own status gathers the errors of its elements: the root has none, so the leaf's
    // expiry is all that remains.
    EXPECT_EQ(pChain->TrustStatus.dwErrorStatus,
              static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_VALID));
    CertFreeCertificateChain(pChain);

    // At a time within its validity, the expired certificate passes.
    time_t tmThen = time(NULL) - 5 * kDay;
    // A FILETIME counts units of 100 nanoseconds from 1601. The constant is the number of seconds
    // from there to 1970, so time 0 becomes 116444736000000000. The casts keep the product in 64
    // bits.
    ULONGLONG ullTicks =
        (static_cast<ULONGLONG>(tmThen) + 11644473600ULL) * 10000000ULL;
    // The structure stores the low half first: the cast drops the upper 32 bits and the shift
    // brings them down for the second field.
    FILETIME ft = {static_cast<DWORD>(ullTicks),
                   static_cast<DWORD>(ullTicks >> 32)};
    EXPECT_EQ(
        VerifyServer(hStore, u"localhost", CERT_CHAIN_POLICY_SSL, &ft).dwError,
        0u);
    CertFreeCertificateContext(pCert);
    CertCloseStore(hStore, 0);

    // The trusted roots are read at each call: without the root file, the
    // same good chain ends at an untrusted root (the CA, element 1).
    hStore = MemoryStore({&c.server, &c.root});
    EXPECT_EQ(VerifyServer(hStore, u"localhost").dwError, 0u);
    // With no trusted certificate in the file the root must come from the store, where it was
    // added above. The chain is still built to its end, and trust is the only thing lost.
    WriteFile(root + "/empty.pem", "");
    setenv("SSL_CERT_FILE", (root + "/empty.pem").c_str(), 1);
    Verdict v = VerifyServer(hStore, u"localhost");
    EXPECT_EQ(v.dwError, static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
    EXPECT_EQ(v.lElement, 1);
    // The base policy does not look at names.
    setenv("SSL_CERT_FILE", (root + "/trust.pem").c_str(), 1);
    // The same good chain with a host name it does not carry: the SSL policy would refuse it, the
    // base policy reports no error.
    EXPECT_EQ(
        VerifyServer(hStore, u"elsewhere", CERT_CHAIN_POLICY_BASE).dwError, 0u);
    CertCloseStore(hStore, 0);
}

// ---------------------------------------------------------------------------
// Name texts
// ---------------------------------------------------------------------------

std::string NameText(const Bytes &name, DWORD dwStrType) {
    CERT_NAME_BLOB blob = {static_cast<DWORD>(name.size()),
                           const_cast<BYTE *>(name.data())};
    DWORD cch = CertNameToStrA(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &blob,
                               dwStrType, NULL, 0);
    // The filler is not zero, so the terminator found at the end was written by the call and was
    // not there before.
    std::string text(cch, '\x55');
    EXPECT_EQ(
        CertNameToStrA(X509_ASN_ENCODING, &blob, dwStrType, &text[0], cch),
        cch);
    EXPECT_EQ(text[cch - 1], '\0');
    // The returned count includes the terminator, which is cut off so that the result compares
    // equal to ordinary text.
    text.resize(cch - 1);
    return text;
}

TEST_F(CertificateTest, NameTextsInEveryForm) {
    // The multi-valued part's order is its encoding's (DER sorts a set).
    Bytes multi = NameDer(X509_get_subject_name(Certs().multiCa.lpX509));
    const DWORD X500 = CERT_X500_NAME_STR;
    // The flags act on different levels. Reversing turns the order of the parts around but keeps
    // the two values of the joined part in order; dropping the plus leaves a blank between them;
    // semicolon and line break replace the comma between parts.
    const struct {
        DWORD dwStrType;
        const char *pszText;
    } cases[] = {
        {X500, "C=US, O=Example, OU=Mail + CN=Multi CA"},
        {X500 | CERT_NAME_STR_NO_PLUS_FLAG,
         "C=US, O=Example, OU=Mail CN=Multi CA"},
        {CERT_SIMPLE_NAME_STR, "US, Example, Mail + Multi CA"},
        {CERT_OID_NAME_STR,
         "2.5.4.6=US, 2.5.4.10=Example, 2.5.4.11=Mail + 2.5.4.3=Multi CA"},
        {X500 | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_SEMICOLON_FLAG,
         "OU=Mail + CN=Multi CA; O=Example; C=US"},
        {X500 | CERT_NAME_STR_CRLF_FLAG,
         "C=US\r\nO=Example\r\nOU=Mail + CN=Multi CA"},
    };
    for (const auto &t : cases)
        EXPECT_EQ(NameText(multi, t.dwStrType), t.pszText) << t.dwStrType;
}

TEST_F(CertificateTest, NameKeysQuotingAndUnknownAttributes) {
    X509_NAME *lpName = X509_NAME_new();
    // OpenSSL's keys on input and the expected keys on output differ in places: ST becomes S, GN
    // becomes G and emailAddress becomes E. The later entries test quoting, with one reason for
    // quotes in each value.
    const char *apszEntries[][2] = {
        {"emailAddress", "a@b.example"},
        {"ST", "Bavaria"},
        {"street", "Main St 1"},
        {"title", "Dr"},
        {"GN", "Ann"},
        {"initials", "A"},
        {"SN", "Smith"},
        {"DC", "example"},
        {"serialNumber", "42"},
        {"L", "Town"},
        {"1.2.3.4", "plain"},
        {"CN", "Doe, John"},
        {"CN", " padded"},
        {"CN", "say \"hi\""},
        {"CN", "a=b"},
        {"CN", "#1"},
    };
    for (const auto &e : apszEntries)
        ASSERT_EQ(X509_NAME_add_entry_by_txt(
                      lpName, e[0], MBSTRING_UTF8,
                      reinterpret_cast<const unsigned char *>(e[1]), -1, -1, 0),
                  1)
            << e[0];
    // A value that is no character string: an encoded INTEGER 5.
    const unsigned char abSequence[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    // With this type OpenSSL stores the bytes as a finished encoding and does not convert them.
    // Having no text form, the value is expected as '#' and its bytes in hexadecimal, 3003020105.
    ASSERT_EQ(X509_NAME_add_entry_by_txt(lpName, "1.2.3.5", V_ASN1_SEQUENCE,
                                         abSequence, sizeof(abSequence), -1, 0),
              1);
    Bytes name = NameDer(lpName);
    X509_NAME_free(lpName);
    // Quotes appear for a comma, a leading blank, a quotation mark, an equals sign and a leading
    // '#'. A quotation mark inside is doubled. An attribute with no key of its own is written as
    // "OID." and its number.
    EXPECT_EQ(NameText(name, CERT_X500_NAME_STR),
              "E=a@b.example, S=Bavaria, STREET=Main St 1, T=Dr, G=Ann, I=A, "
              "SN=Smith, DC=example, SERIALNUMBER=42, L=Town, "
              "OID.1.2.3.4=plain, CN=\"Doe, John\", CN=\" padded\", "
              "CN=\"say \"\"hi\"\"\", CN=\"a=b\", CN=\"#1\", "
              "OID.1.2.3.5=#3003020105");
    // Without quoting the values appear as they are, and inner quotation marks are no longer
    // doubled. Such text cannot be split back into parts reliably, since "Doe, John" looks like
    // two.
    std::string unquoted =
        NameText(name, CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG);
    EXPECT_NE(unquoted.find("CN=Doe, John, CN= padded, CN=say \"hi\", CN=a=b"),
              std::string::npos)
        << unquoted;
    // In this form known attributes are numbers as well and the "OID." prefix is gone, but values
    // are still quoted.
    std::string oid = NameText(name, CERT_OID_NAME_STR);
    EXPECT_NE(oid.find("1.2.3.4=plain, 2.5.4.3=\"Doe, John\""),
              std::string::npos)
        << oid;
}

TEST_F(CertificateTest, NameTextBufferSizes) {
    Bytes name = NameDer(X509_get_subject_name(Certs().root.lpX509));
    CERT_NAME_BLOB blob = {static_cast<DWORD>(name.size()), name.data()};
    const char *pszFull = "C=US, O=Example, CN=Test Root CA";
    // 32 characters and the terminator, 33 in all.
    const DWORD cchFull = static_cast<DWORD>(strlen(pszFull) + 1);
    char sz[64];
    // A size of 0 asks for the length even though a buffer is passed, just as a null buffer does.
    EXPECT_EQ(
        CertNameToStrA(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, sz, 0),
        cchFull);
    // Five places hold "C=US" and its terminator. The call cuts the text, returns the 5 it wrote
    // and must leave the sixth place at its 'x'.
    memset(sz, 'x', sizeof(sz));
    EXPECT_EQ(
        CertNameToStrA(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, sz, 5),
        5u);
    EXPECT_STREQ(sz, "C=US");
    EXPECT_EQ(sz[5], 'x');
    EXPECT_EQ(CertNameToStrA(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, sz,
                             sizeof(sz)),
              cchFull);
    EXPECT_STREQ(sz, pszFull);
    // An empty name is the empty text; a broken one none at all.
    Bytes empty = {0x30, 0x00};
    // Tag 30 and length 0 are a valid name with no parts. Its text has just the terminator, so the
    // count is 1, while 0 is kept for a name that cannot be read.
    CERT_NAME_BLOB emptyBlob = {2, empty.data()};
    EXPECT_EQ(CertNameToStrA(X509_ASN_ENCODING, &emptyBlob, CERT_X500_NAME_STR,
                             sz, sizeof(sz)),
              1u);
    EXPECT_STREQ(sz, "");
    // The first five bytes of a good name: the header promises more than the blob holds.
    CERT_NAME_BLOB broken = {5, name.data()};
    EXPECT_EQ(CertNameToStrA(X509_ASN_ENCODING, &broken, CERT_X500_NAME_STR, sz,
                             sizeof(sz)),
              0u);
}

TEST_F(CertificateTest, NameStringsOfCertificates) {
    const Certificates &c = Certs();
    Bytes pfx = Pkcs12(c.client, NULL, "Client Key", {});
    CRYPT_DATA_BLOB blob = {static_cast<DWORD>(pfx.size()), pfx.data()};
    HCERTSTORE hPfx = PFXImportCertStore(&blob, NULL, 0);
    HCERTSTORE hStore = MemoryStore({&c.server, &c.noAltNames});
    PCCERT_CONTEXT pClient = CertEnumCertificatesInStore(hPfx, NULL);
    PCCERT_CONTEXT pServer = CertEnumCertificatesInStore(hStore, NULL);
    // The enumeration releases the context it continues from. A duplicate is passed, so the
    // server's context stays valid for the table and can be freed on its own at the end.
    PCCERT_CONTEXT pNoAlt = CertEnumCertificatesInStore(
        hStore, CertDuplicateCertificateContext(pServer));
    ASSERT_NE(pClient, nullptr);
    ASSERT_NE(pNoAlt, nullptr);
    // For the RDN type the parameter points to the string type, for the attribute type to the text
    // of an object identifier. Being a void pointer, nothing checks that the two match.
    DWORD dwX500 = CERT_X500_NAME_STR;
    // Several rows show a fallback: with no friendly name the simple name is given, and with no
    // DNS name the common name. A friendly name belongs to the certificate, so asking for the
    // issuer gives the CA's simple name.
    const struct {
        PCCERT_CONTEXT pCert;
        DWORD dwType;
        DWORD dwFlags;
        void *pvPara;
        const char *pszName;
    } cases[] = {
        {pServer, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, "localhost"},
        {pServer, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, NULL,
         "Test Root CA"},
        {pServer, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, NULL, "localhost"},
        {pClient, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, NULL, "Client Key"},
        {pClient, CERT_NAME_FRIENDLY_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, NULL,
         "Multi CA"},
        {pServer, CERT_NAME_DNS_TYPE, 0, NULL, "localhost"},
        {pNoAlt, CERT_NAME_DNS_TYPE, 0, NULL, "mail.example.com"},
        {pClient, CERT_NAME_EMAIL_TYPE, 0, NULL, "one@example.com"},
        {pServer, CERT_NAME_EMAIL_TYPE, 0, NULL, ""},
        {pServer, CERT_NAME_RDN_TYPE, 0, &dwX500, "O=Example, CN=localhost"},
        {pClient, CERT_NAME_RDN_TYPE, CERT_NAME_ISSUER_FLAG, &dwX500,
         "C=US, O=Example, OU=Mail + CN=Multi CA"},
        {pServer, CERT_NAME_ATTR_TYPE, 0, const_cast<char *>("2.5.4.10"),
         "Example"},
        {pServer, CERT_NAME_ATTR_TYPE, 0, const_cast<char *>("2.5.4.7"), ""},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.dwType);
        char sz[128];
        DWORD cch = CertGetNameStringA(t.pCert, t.dwType, t.dwFlags, t.pvPara,
                                       sz, sizeof(sz));
        EXPECT_STREQ(sz, t.pszName);
        // A name that does not exist is the empty text with a count of 1, so callers test for 1
        // and not for 0.
        EXPECT_EQ(cch, strlen(t.pszName) + 1);
        // The size query must give the same count as the filled buffer, the empty names included.
        EXPECT_EQ(
            CertGetNameStringA(t.pCert, t.dwType, t.dwFlags, t.pvPara, NULL, 0),
            cch);
    }
    CertFreeCertificateContext(pClient);
    CertFreeCertificateContext(pServer);
    CertFreeCertificateContext(pNoAlt);
    CertCloseStore(hPfx, 0);
    CertCloseStore(hStore, 0);
}

// ---------------------------------------------------------------------------
// Chain search by issuer
// ---------------------------------------------------------------------------

TEST_F(CertificateTest, ChainSearchByIssuer) {
    // Six files cover the reasons to be picked or passed over: both clients have keys and suit
    // client use, the third file has a key but is for servers, the fourth has no key, and the CA
    // files are there to complete chains.
    const Certificates &c = Certs();
    std::string folder = StoreFolder("MY");
    WriteFile(folder + "/1-client.pem", Pem(c.client, true, true));
    WriteFile(folder + "/2-multi.crt", Pem(c.multiCa, true, false));
    WriteFile(folder + "/3-server.pem", Pem(c.serverWithKey, true, true));
    WriteFile(folder + "/4-nokey.pem", Pem(c.server, true, false));
    WriteFile(folder + "/5-client2.pem", Pem(c.client2, true, true));
    WriteFile(folder + "/6-intermediate.pem", Pem(c.intermediate, true, false));
    HCERTSTORE hStore = OpenUserStore(u"MY", CERT_STORE_OPEN_EXISTING_FLAG);
    ASSERT_NE(hStore, nullptr);
    Bytes multi = NameDer(X509_get_subject_name(c.multiCa.lpX509));
    Bytes rootName = NameDer(X509_get_subject_name(c.root.lpX509));
    Bytes other = NameDer(X509_get_subject_name(c.wildcard.lpX509));
    // Any issuer along the chain counts. The root also issued the server with a key, but its usage
    // rules it out, so only client two is found, in a chain of client, intermediate and root. An
    // empty list accepts any issuer.
    const struct {
        std::vector<const Bytes *> issuers;
        std::vector<std::string> found; // subject, element count
    } cases[] = {
        {{&multi}, {"Client One/2"}},
        // The root names client two's intermediate: one link up the chain.
        {{&rootName}, {"Client Two/3"}},
        {{&other, &multi}, {"Client One/2"}},
        {{}, {"Client One/2", "Client Two/3"}},
        {{&other}, {}},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.issuers.size());
        // The blobs only point at the encoded names, which live in the test's own variables, so
        // they stay valid for the whole search. A growing vector moves the blobs but not the
        // names.
        std::vector<CERT_NAME_BLOB> blobs;
        for (const Bytes *lpName : t.issuers)
            blobs.push_back({static_cast<DWORD>(lpName->size()),
                             const_cast<BYTE *>(lpName->data())});
        CERT_CHAIN_FIND_BY_ISSUER_PARA para = {};
        para.cbSize = sizeof(para);
        para.pszUsageIdentifier = szOID_PKIX_KP_CLIENT_AUTH;
        para.cIssuer = static_cast<DWORD>(blobs.size());
        para.rgIssuer = blobs.empty() ? NULL : blobs.data();
        std::vector<std::string> found;
        PCCERT_CHAIN_CONTEXT pChain = NULL;
        // Each call releases the chain of the one before and goes on behind it, so the loop ends
        // with nothing to free.
        while ((pChain = CertFindChainInStore(hStore, X509_ASN_ENCODING, 0,
                                              CERT_CHAIN_FIND_BY_ISSUER, &para,
                                              pChain)) != NULL) {
            PCCERT_CONTEXT pEnd =
                pChain->rgpChain[0]->rgpElement[0]->pCertContext;
            // The end certificate must be the store's own context. A fresh copy of the encoding
            // would have lost the key, and the credentials made from it would be refused.
            EXPECT_EQ(pEnd->hCertStore, hStore);
            EXPECT_TRUE(HasKey(pEnd));
            found.push_back(SimpleName(pEnd) + "/" +
                            std::to_string(pChain->rgpChain[0]->cElement));
        }
        EXPECT_EQ(found, t.found);
    }
    CertCloseStore(hStore, 0);
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

// Threads that walk, search and chain one store while holding their own
// references, with the store closed by its opener in the middle: every
// count stays right (the sanitizer build checks the memory).
TEST_F(CertificateTest, StoreSharedBetweenThreads) {
    const Certificates &c = Certs();
    HCERTSTORE hStore = MemoryStore({&c.server, &c.client, &c.noAltNames});
    std::vector<std::thread> threads;
    std::atomic<int> nFound(0);
    for (int n = 0; n < 8; n++) {
        // Starting again from NULL gives the first certificate each time, with a new reference for
        // every thread. It is taken here and not in the thread, because the store may be closed
        // before the thread starts.
        PCCERT_CONTEXT pHeld = CertEnumCertificatesInStore(hStore, NULL);
        // The context is captured by value because the variable ends with each turn of the loop.
        // The counter is captured by reference and outlives the threads through the joins below.
        threads.emplace_back([pHeld, &nFound] {
            for (int i = 0; i < 200; i++) {
                PCCERT_CONTEXT pCert = CertFindCertificateInStore(
                    pHeld->hCertStore, X509_ASN_ENCODING, 0,
                    CERT_FIND_SUBJECT_STR_A, "client", NULL);
                if (pCert != NULL)
                    nFound++;
                // The second reference is taken before the first is given up. In the other order
                // the count could reach zero in between.
                PCCERT_CONTEXT pCopy = CertDuplicateCertificateContext(pCert);
                CertFreeCertificateContext(pCert);
                PCCERT_CHAIN_CONTEXT pChain = NULL;
                // Chains are built at 0, 50, 100 and 150, so each thread makes 4 and the test 32,
                // while the searches run on every turn.
                if (i % 50 == 0 && CertGetCertificateChain(
                                       NULL, pCopy, NULL, pCopy->hCertStore,
                                       NULL, 0, NULL, &pChain))
                    CertFreeCertificateChain(pChain);
                CertFreeCertificateContext(pCopy);
            }
            // The thread's last reference goes here. Until then the context keeps the store
            // usable, even though its opener has closed it.
            CertFreeCertificateContext(pHeld);
        });
    }
    // The contexts handed out above hold the store from here on.
    CertCloseStore(hStore, 0);
    for (std::thread &t : threads)
        t.join();
    // One of the three certificates contains "client", so each of the 8 * 200 searches must count
    // exactly once, 1600 in all.
    EXPECT_EQ(nFound.load(), 8 * 200);
}

// ---------------------------------------------------------------------------
// A client certificate presented to a server
// ---------------------------------------------------------------------------

const ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                       ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

// An OpenSSL server over memory buffers that requires a client
// certificate and names the authorities it accepts.
struct Server {
    SSL_CTX *lpContext = NULL;
    SSL *lpSsl = NULL;
    // Filled by Take and emptied when Handshake::Run swaps it with its own input, so the same
    // bytes are not handed over twice.
    Bytes output; // not yet given to the client

    Server(int nMaxVersion, const std::vector<const Made *> &authorities) {
        const Certificates &c = Certs();
        lpContext = SSL_CTX_new(TLS_server_method());
        // Sets the version by its upper limit: both sides would otherwise agree on TLS 1.3. The
        // two versions ask for the client certificate at different points of the handshake, so
        // both are tested.
        SSL_CTX_set_max_proto_version(lpContext, nMaxVersion);
        SSL_CTX_use_certificate(lpContext, c.server.lpX509);
        SSL_CTX_use_PrivateKey(lpContext, c.server.lpKey);
        lpSsl = SSL_new(lpContext);
        // The callback accepts any certificate, so the handshake does not depend on the server
        // trusting the client's CA; the test compares the certificate itself. A client that sends
        // none is still refused by the second flag.
        SSL_set_verify(lpSsl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       [](int, X509_STORE_CTX *) { return 1; });
        // The list and the duplicated names in it pass to the SSL object below, so nothing here
        // frees them. Duplicates are needed because the originals belong to the shared
        // certificates.
        STACK_OF(X509_NAME) *lpNames = sk_X509_NAME_new_null();
        for (const Made *lpMade : authorities)
            sk_X509_NAME_push(
                lpNames, X509_NAME_dup(X509_get_subject_name(lpMade->lpX509)));
        SSL_set_client_CA_list(lpSsl, lpNames);
        BIO *lpIn = BIO_new(BIO_s_mem());
        BIO *lpOut = BIO_new(BIO_s_mem());
        // An empty memory BIO would otherwise report the end of the connection. With -1 it means
        // "try again later", which lets the handshake pause between tokens.
        BIO_set_mem_eof_return(lpIn, -1);
        BIO_set_mem_eof_return(lpOut, -1);
        // The SSL object takes over both buffers and frees them with itself; Take reaches them
        // through SSL_get_rbio and SSL_get_wbio.
        SSL_set_bio(lpSsl, lpIn, lpOut);
        SSL_set_accept_state(lpSsl);
    }

    ~Server() {
        SSL_free(lpSsl);
        SSL_CTX_free(lpContext);
    }

    // Feeds the client's bytes in, moves the handshake on as far as they reach and collects the
    // reply. The handshake's result is not looked at, since waiting for more is normal; a failure
    // shows later as an unfinished handshake.
    void Take(const void *pv, size_t cb) {
        BIO_write(SSL_get_rbio(lpSsl), pv, static_cast<int>(cb));
        if (!SSL_is_init_finished(lpSsl))
            SSL_do_handshake(lpSsl);
        // OpenSSL's error queue belongs to the thread and is shared with the client side in this
        // process. Entries left here could be taken for errors of a later call.
        ERR_clear_error();
        unsigned char ab[4096];
        int n;
        while ((n = BIO_read(SSL_get_wbio(lpSsl), ab, sizeof(ab))) > 0)
            output.insert(output.end(), ab, ab + n);
    }
};

// How the client answers SEC_I_INCOMPLETE_CREDENTIALS: with new
// credentials from a chain search in a store (NULL: none), as the library
// does.
struct Handshake {
    PSecurityFunctionTableA lpTable = Provider();
    CredHandle hCred = {};
    CtxtHandle hContext = {};
    // True once the first call has produced a context, so the destructor deletes only one that
    // exists.
    bool bContext = false;
    // Separates a certificate given from the start, expected 0, from one asked for during the
    // handshake, expected 1.
    int nCertificateAsked = 0;

    ~Handshake() {
        if (bContext)
            lpTable->DeleteSecurityContext(&hContext);
        lpTable->FreeCredentialsHandle(&hCred);
    }

    void SendToken(SecBuffer &token, Server &server) {
        // The provider allocates the token because kRequest asks for it, so it must go back
        // through FreeContextBuffer. Clearing the pointer keeps a second call from sending or
        // freeing it again.
        if (token.pvBuffer != NULL) {
            server.Take(token.pvBuffer, token.cbBuffer);
            lpTable->FreeContextBuffer(token.pvBuffer);
            token.pvBuffer = NULL;
        }
    }

    // Replaces the credentials while the context stays the same. A failed assertion returns only
    // from this function, and Run then continues with the old credentials.
    void Renew(HCERTSTORE hStore) {
        SecPkgContext_IssuerListInfoEx list = {};
        ASSERT_EQ(lpTable->QueryContextAttributesA(
                      &hContext, SECPKG_ATTR_ISSUER_LIST_EX, &list),
                  SEC_E_OK);
        CERT_CHAIN_FIND_BY_ISSUER_PARA para = {};
        para.cbSize = sizeof(para);
        para.pszUsageIdentifier = szOID_PKIX_KP_CLIENT_AUTH;
        // The server's list already has the form the search takes, so it is passed on without
        // copying. It must stay allocated until the search is done.
        para.cIssuer = list.cIssuers;
        para.rgIssuer = list.aIssuers;
        PCCERT_CHAIN_CONTEXT pChain =
            CertFindChainInStore(hStore, X509_ASN_ENCODING, 0,
                                 CERT_CHAIN_FIND_BY_ISSUER, &para, NULL);
        // Released before the chain is checked, so the list is freed even if no certificate fits.
        lpTable->FreeContextBuffer(list.aIssuers);
        ASSERT_NE(pChain, nullptr);
        CredHandle hNew = {};
        // The certificate belongs to the chain, so the chain is freed only after the new
        // credentials have been made from it. The old credentials go last, once there is something
        // to replace them.
        ASSERT_EQ(AcquireWith(pChain->rgpChain[0]->rgpElement[0]->pCertContext,
                              &hNew),
                  SEC_E_OK);
        CertFreeCertificateChain(pChain);
        lpTable->FreeCredentialsHandle(&hCred);
        hCred = hNew;
    }

    // Passes tokens back and forth until the client finishes or fails, and returns its last
    // status. hRenewFrom is the store to choose from when the server asks for a certificate; with
    // NULL the handshake goes on with the credentials it has.
    SECURITY_STATUS Run(Server &server, HCERTSTORE hRenewFrom) {
        SecBuffer outToken = {0, SECBUFFER_TOKEN, NULL};
        SecBufferDesc out = {SECBUFFER_VERSION, 1, &outToken};
        ULONG fAttributes = 0;
        SECURITY_STATUS status = lpTable->InitializeSecurityContextA(
            &hCred, NULL, const_cast<SEC_CHAR *>("localhost"), kRequest, 0,
            SECURITY_NATIVE_DREP, NULL, 0, &hContext, &out, &fAttributes, NULL);
        // A first call that succeeds asks to continue, as a client has its hello to send. Any
        // other status means there is no context to delete and skips the loop.
        bContext = status == SEC_I_CONTINUE_NEEDED;
        SendToken(outToken, server);
        Bytes input;
        while (status == SEC_I_CONTINUE_NEEDED) {
            // New server output is fetched only when the earlier input is used up. If there is
            // none either, both sides wait for each other, and returning an error keeps the test
            // from looping forever.
            if (input.empty()) {
                if (server.output.empty())
                    return SEC_E_INTERNAL_ERROR; // stalled
                input.swap(server.output);
            }
            // The second buffer starts out empty and is there for the provider to report unused
            // input in.
            SecBuffer in[2] = {{static_cast<ULONG>(input.size()),
                                SECBUFFER_TOKEN, input.data()},
                               {0, SECBUFFER_EMPTY, NULL}};
            SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
            // Assigned in place because the output description points at this variable. The size
            // and type are reset along with the pointer after the last call.
            outToken = {0, SECBUFFER_TOKEN, NULL};
            status = lpTable->InitializeSecurityContextA(
                &hCred, &hContext, NULL, kRequest, 0, SECURITY_NATIVE_DREP,
                &inDesc, 0, NULL, &out, &fAttributes, NULL);
            if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
                // The same bytes again, with renewed credentials.
                nCertificateAsked++;
                if (hRenewFrom != NULL)
                    Renew(hRenewFrom);
                // The status is put back so that the loop goes on. The continue skips the code
                // that drops used input, so the next call sees the same bytes.
                status = SEC_I_CONTINUE_NEEDED;
                continue;
            }
            // A token is passed on for success too: the client may finish in the same call that
            // produces its last message, which the server still needs.
            if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)
                SendToken(outToken, server);
            Bytes rest;
            // The second buffer then tells how many bytes at the end were not used. With 3000
            // bytes in and 500 left over, the bytes from 2500 on become the next input.
            if (in[1].BufferType == SECBUFFER_EXTRA)
                rest.assign(input.end() - in[1].cbBuffer, input.end());
            // With nothing left over this empties the input, and the next turn fetches what the
            // server has written meanwhile.
            input.swap(rest);
        }
        return status;
    }
};

// A store with the first client certificate (from a PFX, with its CA) or
// the second (from a folder, with its intermediate).
HCERTSTORE ClientStore(bool bSecond, const std::string &folder) {
    const Certificates &c = Certs();
    if (!bSecond) {
        Bytes pfx = Pkcs12(c.client, "pw", "Client Key", {&c.multiCa});
        CRYPT_DATA_BLOB blob = {static_cast<DWORD>(pfx.size()), pfx.data()};
        return PFXImportCertStore(&blob, reinterpret_cast<LPCWSTR>(u"pw"),
                                  CRYPT_USER_KEYSET);
    }
    // The same two files are written again for each case that uses client two; they replace the
    // old ones, so the store does not grow.
    WriteFile(folder + "/client2.pem", Pem(c.client2, true, true));
    WriteFile(folder + "/intermediate.pem", Pem(c.intermediate, true, false));
    return CertOpenStore(
        CERT_STORE_PROV_SYSTEM_A, 0, 0,
        CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, "my");
}

TEST_F(CertificateTest, ClientCertificateReachesTheServer) {
    const Certificates &c = Certs();
    std::string folder = StoreFolder("MY");
    // Client one is checked under both versions with its certificate at hand. The renewed cases
    // cover both versions as well, one with an intermediate and one without.
    const struct {
        int nMaxVersion;
        bool bSecond;  // client two, whose intermediate goes along
        bool bRenewed; // given only after the server asked
    } cases[] = {
        {TLS1_2_VERSION, false, false}, {TLS1_3_VERSION, false, false},
        {TLS1_3_VERSION, true, false},  {TLS1_2_VERSION, true, true},
        {TLS1_3_VERSION, false, true},
    };
    for (const auto &t : cases) {
        // Packs the case into one number: TLS 1.3 is 772, so client two without renewal under it
        // shows as 77210.
        SCOPED_TRACE(t.nMaxVersion * 100 + t.bSecond * 10 + t.bRenewed);
        HCERTSTORE hStore = ClientStore(t.bSecond, folder);
        ASSERT_NE(hStore, nullptr);
        const Made &expected = t.bSecond ? c.client2 : c.client;
        // For client two the server names the root and not the direct issuer, so the renewal has
        // to look one link further up. For client one it names the issuing CA itself.
        Server server(t.nMaxVersion, {t.bSecond ? &c.root : &c.multiCa});
        Handshake handshake;
        PCCERT_CONTEXT pCert = NULL;
        // For a renewed case the credentials start without a certificate, which makes the provider
        // stop and ask once the server wants one.
        if (!t.bRenewed)
            pCert = CertFindCertificateInStore(hStore, X509_ASN_ENCODING, 0,
                                               CERT_FIND_SUBJECT_STR_A,
                                               "client", NULL);
        ASSERT_EQ(AcquireWith(pCert, &handshake.hCred), SEC_E_OK);
        // The credentials hold their own reference.
        CertFreeCertificateContext(pCert);
        // A store is passed only where renewal is expected. Elsewhere a request for credentials
        // would be counted and fail the next check.
        EXPECT_EQ(handshake.Run(server, t.bRenewed ? hStore : NULL), SEC_E_OK);
        EXPECT_EQ(handshake.nCertificateAsked, t.bRenewed ? 1 : 0);
        // The client can finish before the server has read its last message, so the server's own
        // state is checked before its view of the peer.
        ASSERT_TRUE(SSL_is_init_finished(server.lpSsl));
        // This form returns a reference that has to be freed, unlike the certificate list further
        // down, which belongs to the connection.
        X509 *lpPeer = SSL_get1_peer_certificate(server.lpSsl);
        ASSERT_NE(lpPeer, nullptr);
        EXPECT_EQ(X509_cmp(lpPeer, expected.lpX509), 0);
        X509_free(lpPeer);
        // Intermediates go along; the root stays behind.
        STACK_OF(X509) *lpSent = SSL_get_peer_cert_chain(server.lpSsl);
        bool bIntermediate = false;
        // The list may be NULL, which counts as no certificates. On the server side it leaves out
        // the peer's own certificate, so only what came along with it is walked.
        for (int i = 0; lpSent != NULL && i < sk_X509_num(lpSent); i++) {
            X509 *lpX509 = sk_X509_value(lpSent, i);
            // The result is collected over the whole list, since the intermediate may stand at any
            // place in it. The test then wants it present for client two and absent for client
            // one.
            bIntermediate |= X509_cmp(lpX509, c.intermediate.lpX509) == 0;
            EXPECT_NE(X509_cmp(lpX509, c.multiCa.lpX509), 0);
        }
        EXPECT_EQ(bIntermediate, t.bSecond);
        CertCloseStore(hStore, 0);
    }
}

TEST_F(CertificateTest, CertificateWithoutKeyMakesNoCredentials) {
    // Only the encoding enters a memory store, so this is a client certificate with the right
    // usage and no key behind it.
    HCERTSTORE hStore = MemoryStore({&Certs().client});
    PCCERT_CONTEXT pCert = CertEnumCertificatesInStore(hStore, NULL);
    CredHandle hCred = {};
    EXPECT_EQ(AcquireWith(pCert, &hCred), SEC_E_NO_CREDENTIALS);
    // A different mistake with its own status: here the description of the credentials contradicts
    // itself, a count of one with a null array, and has to be refused without reading the array.
    SCHANNEL_CRED cred = {};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.cCreds = 1; // and no certificate array
    EXPECT_EQ(Provider()->AcquireCredentialsHandleA(
                  NULL, const_cast<SEC_CHAR *>(UNISP_NAME_A),
                  SECPKG_CRED_OUTBOUND, NULL, &cred, NULL, NULL, &hCred, NULL),
              SEC_E_UNKNOWN_CREDENTIALS);
    CertFreeCertificateContext(pCert);
    CertCloseStore(hStore, 0);
}

} // namespace
