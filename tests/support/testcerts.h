// testcerts.h - the certificates of the secure test server: a test CA, the
// server certificates it can present, and a client certificate, all made
// in the process with OpenSSL the first time they are needed.
//
// Names (each also gets O=smtpclient tests):
//   test CA            CN=smtpclient test CA, a self-signed root
//   Good               CN=localhost, DNS localhost, IP 127.0.0.1 and IP ::1,
//                      by the CA
//   Expired            as Good, but its validity ended a day ago
//   WrongName          CN=wrong.example, DNS wrong.example, by the CA
//   SelfSigned         as Good, but signed by itself
//   client certificate CN=smtpclient test client, for client
//                      authentication, by the CA
//
// The files live in a folder of their own under the temporary folder
// ($TMPDIR, else /tmp), written once per process and removed at its exit.
// A test that sets SSL_CERT_FILE to TestCaPath() before the first secure
// connect of the library makes the test CA the only trusted root.
//
// This header names no OpenSSL type, so a test may include it together
// with the platform's certificate headers.
#ifndef SMTPTEST_TESTCERTS_H
#define SMTPTEST_TESTCERTS_H

#include <string>

// OpenSSL's context record, named without its header.
struct ssl_ctx_st;

namespace smtptest {

// The certificate a secure server presents.
enum class ServerCertificate { Good, Expired, WrongName, SelfSigned };

// Subject of the client certificate as ClientCertificateSubject() shows
// it (RFC 2253 order: the most specific part first).
constexpr char kClientSubject[] =
    "CN=smtpclient test client,O=smtpclient tests";
// Friendly name and password of the client certificate's PKCS #12 file.
constexpr char kClientFriendlyName[] = "smtpclient test client";
constexpr char kClientPassword[] = "client-secret";

#ifndef _WIN32

// A PEM file with the test CA's certificate; empty when it could not be
// written.
std::string TestCaPath();
// A PKCS #12 file with the client certificate and its private key, under
// kClientFriendlyName and protected by kClientPassword; empty on failure.
std::string ClientPkcs12Path();
// A PEM file with the client certificate followed by its private key
// (unencrypted); empty on failure.
std::string ClientPemPath();

// For the server: gives context the certificate of that kind with its
// key, and names the test CA as the one whose client certificates the
// server accepts. False when the certificates could not be made.
bool ConfigureServerContext(ssl_ctx_st *context, ServerCertificate kind);

#endif

} // namespace smtptest

#endif
