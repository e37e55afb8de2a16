// testcerts.cpp - makes the test certificates with OpenSSL once per process
// (elliptic-curve keys, quick to make, small on the wire), gives them to
// the secure test server, and writes the files that tests hand to the
// library.
#include "testcerts.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace smtptest {

namespace {

// One day is 86400 seconds; the longest offset used here, 365 days, is 31536000 and fits even a
// 32-bit long.
constexpr long kDay = 24L * 60L * 60L;
const char kOrganisation[] = "smtpclient tests";

// Plain pointers with no destructor: copying an Identity shares the same key and certificate, and
// nothing is released when a copy goes away.
struct Identity {
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
};

// Made once and never freed: the server contexts of every test hold them.
struct CertificateSet {
    // True only when all six identities were completed. When false, some of them may be null or
    // half built, so callers check this before using any.
    bool made = false;
    Identity authority;
    Identity good;
    Identity expired;
    Identity wrongName;
    Identity selfSigned;
    Identity client;
};

// What one certificate says about itself.
struct Description {
    const char *commonName;
    const char *altNames;     // subjectAltName, or null
    long notBefore, notAfter; // seconds from now
    // Null does more than leave the extension out: Make then also sets CA:TRUE and the certificate
    // signing key usage.
    const char *usage;        // extendedKeyUsage, or null for the CA
};

// The certificate takes its own copy of the extension, so the one built here is freed whether or
// not adding it worked. Position -1 appends.
bool AddExtension(X509 *cert, X509V3_CTX *context, int nid, const char *value) {
    X509_EXTENSION *extension =
        X509V3_EXT_conf_nid(nullptr, context, nid, value);
    if (extension == nullptr) {
        return false;
    }
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

bool AddName(X509_NAME *name, const char *field, const char *value) {
    return X509_NAME_add_entry_by_txt(
               name, field, MBSTRING_UTF8,
               reinterpret_cast<const unsigned char *>(value), -1, -1, 0) == 1;
}

// Makes a key and a certificate for it, signed by issuer, or by itself
// when issuer is null.
bool Make(const Description &what, long serial, const Identity *issuer,
          Identity &out) {
    // The results go straight into out, so a failure further down leaves a partly filled identity
    // behind.
    out.key = EVP_EC_gen("P-256");
    out.cert = X509_new();
    if (out.key == nullptr || out.cert == nullptr) {
        return false;
    }
    X509 *cert = out.cert;
    X509_NAME *subject = X509_get_subject_name(cert);
    // For a self-signed certificate the signer is out itself. The subject must therefore be filled
    // in before the issuer name is copied from it, as the order of the next condition ensures.
    const Identity &signer = issuer != nullptr ? *issuer : out;
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    if (X509_set_version(cert, 2) != 1 ||
        ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(cert), what.notBefore) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert), what.notAfter) == nullptr ||
        !AddName(subject, "O", kOrganisation) ||
        !AddName(subject, "CN", what.commonName) ||
        X509_set_pubkey(cert, out.key) != 1 ||
        X509_set_issuer_name(cert, X509_get_subject_name(signer.cert)) != 1) {
        return false;
    }
    const bool authority = what.usage == nullptr;
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The extension builders read the two certificates given here: "hash" digests the subject's
    // public key, which is already set, and "keyid" refers to the issuer's key identifier. When
    // self-signed both are the same certificate, so the subject key identifier is added before the
    // authority one.
    X509V3_set_ctx(&context, signer.cert, cert, nullptr, nullptr, 0);
    if (!AddExtension(cert, &context, NID_basic_constraints,
                      authority ? "critical,CA:TRUE" : "critical,CA:FALSE") ||
        !AddExtension(cert, &context, NID_key_usage,
                      authority ? "critical,keyCertSign,cRLSign"
                                : "critical,digitalSignature") ||
        !AddExtension(cert, &context, NID_subject_key_identifier, "hash") ||
        !AddExtension(cert, &context, NID_authority_key_identifier, "keyid") ||
        (what.altNames != nullptr &&
         !AddExtension(cert, &context, NID_subject_alt_name, what.altNames)) ||
        (what.usage != nullptr &&
         !AddExtension(cert, &context, NID_ext_key_usage, what.usage))) {
        return false;
    }
    // Signing comes last because the signature covers every field and extension. The call returns
    // the signature length, hence the test for more than zero.
    return X509_sign(cert, signer.key, EVP_sha256()) > 0;
}

CertificateSet MakeAll() {
    const char *const local = "DNS:localhost,IP:127.0.0.1,IP:::1";
    CertificateSet set;
    set.made = Make({"smtpclient test CA", nullptr, -kDay, 365 * kDay, nullptr},
                    1, nullptr, set.authority) &&
               Make({"localhost", local, -kDay, 365 * kDay, "serverAuth"}, 2,
                    &set.authority, set.good) &&
               Make({"localhost", local, -30 * kDay, -kDay, "serverAuth"}, 3,
                    &set.authority, set.expired) &&
               Make({"wrong.example", "DNS:wrong.example", -kDay, 365 * kDay,
                     "serverAuth"},
                    4, &set.authority, set.wrongName) &&
               Make({"localhost", local, -kDay, 365 * kDay, "serverAuth"}, 5,
                    nullptr, set.selfSigned) &&
               Make({"smtpclient test client", nullptr, -kDay, 365 * kDay,
                     "clientAuth"},
                    6, &set.authority, set.client);
    return set;
}

const CertificateSet &Certificates() {
    // A failed attempt is kept as well: later calls see the same set with made false and do not
    // try again.
    static const CertificateSet set = MakeAll();
    return set;
}

struct CertificateFiles {
    std::string folder;
    std::string authority; // each empty when it could not be written
    std::string pkcs12;
    std::string pem;
};

// Writes one file with write(file); the path, or empty on failure.
template <typename Writer>
std::string WriteFile(const std::string &path, Writer write) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return {};
    }
    const bool written = write(file);
    // Closing flushes buffered data, so a full disk may show up only here. The file is closed even
    // after a failed write, and a partial file is then removed.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::remove(path.c_str());
        return {};
    }
    return path;
}

CertificateFiles WriteFiles() {
    CertificateFiles files;
    const CertificateSet &set = Certificates();
    const char *base = std::getenv("TMPDIR");
    std::string folder =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
        "/smtptest-certs-XXXXXX";
    // When the certificates failed, no folder is created. Otherwise mkdtemp replaces the six X
    // characters inside the string itself, so folder holds the real path afterwards.
    if (!set.made || mkdtemp(&folder[0]) == nullptr) {
        return files;
    }
    files.folder = folder;
    files.authority = WriteFile(folder + "/ca.pem", [&](FILE *file) {
        return PEM_write_X509(file, set.authority.cert) == 1;
    });
    files.pkcs12 = WriteFile(folder + "/client.p12", [&](FILE *file) {
        // Default algorithms; only the client certificate and its key,
        // so a store made from the file holds that one certificate.
        PKCS12 *bundle =
            PKCS12_create(kClientPassword, kClientFriendlyName, set.client.key,
                          set.client.cert, nullptr, 0, 0, 0, 0, 0);
        const bool written =
            bundle != nullptr && i2d_PKCS12_fp(file, bundle) == 1;
        // Accepts null, so a failed creation needs no separate branch.
        PKCS12_free(bundle);
        return written;
    });
    // The certificate is followed by its key in one file. The null cipher leaves the key
    // unencrypted, so no password is needed to read it.
    files.pem = WriteFile(folder + "/client.pem", [&](FILE *file) {
        return PEM_write_X509(file, set.client.cert) == 1 &&
               PEM_write_PrivateKey(file, set.client.key, nullptr, nullptr, 0,
                                    nullptr, nullptr) == 1;
    });
    return files;
}

// Declared early because RemoveFiles calls Files, which in turn registers RemoveFiles.
const CertificateFiles &Files();

void RemoveFiles() {
    const CertificateFiles &files = Files();
    for (const std::string *path :
         {&files.authority, &files.pkcs12, &files.pem}) {
        if (!path->empty()) {
            std::remove(path->c_str());
        }
    }
    // The folder goes last, since rmdir removes only an empty directory.
    if (!files.folder.empty()) {
        rmdir(files.folder.c_str());
    }
}

const CertificateFiles &Files() {
    static const CertificateFiles files = WriteFiles();
    // Registered once the files exist, so the removal runs before they
    // are destroyed at exit.
    static const bool removal = std::atexit(RemoveFiles) == 0;
    (void)removal;
    return files;
}

} // namespace

// The first call to any of the three path functions writes all the files; an empty string means
// this one is not available.
std::string TestCaPath() {
    return Files().authority;
}

std::string ClientPkcs12Path() {
    return Files().pkcs12;
}

std::string ClientPemPath() {
    return Files().pem;
}

bool ConfigureServerContext(ssl_ctx_st *context, ServerCertificate kind) {
    const CertificateSet &set = Certificates();
    if (!set.made) {
        return false;
    }
    // Good is the starting choice, so a kind that matches no case also gets it.
    const Identity *identity = &set.good;
    switch (kind) {
    case ServerCertificate::Good:
        break;
    case ServerCertificate::Expired:
        identity = &set.expired;
        break;
    case ServerCertificate::WrongName:
        identity = &set.wrongName;
        break;
    case ServerCertificate::SelfSigned:
        identity = &set.selfSigned;
        break;
    }
    STACK_OF(X509_NAME) *accepted = sk_X509_NAME_new_null();
    // Duplicated because the list will own its names, while the original belongs to the authority
    // certificate.
    X509_NAME *name = X509_NAME_dup(X509_get_subject_name(set.authority.cert));
    if (accepted == nullptr || name == nullptr ||
        sk_X509_NAME_push(accepted, name) == 0) {
        // A name that was not pushed is not in the list and has to be freed by itself. Both calls
        // accept null.
        X509_NAME_free(name);
        sk_X509_NAME_free(accepted);
        return false;
    }
    // The context owns the list from here on.
    SSL_CTX_set_client_CA_list(context, accepted);
    // The context takes its own references, so one identity can serve many contexts. A failure
    // here leaves the context partly configured, with the list already set.
    return SSL_CTX_use_certificate(context, identity->cert) == 1 &&
           SSL_CTX_use_PrivateKey(context, identity->key) == 1 &&
           SSL_CTX_check_private_key(context) == 1;
}

} // namespace smtptest
