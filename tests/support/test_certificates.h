// Certificates for the tests of TLS, made at run time with the openssl
// command in a folder the test owns (a TempDir): a private authority with the
// server certificates it signs (current or expired), and self-signed ones.
// Keys are EC P-256, made in milliseconds; files are PEM, keys unencrypted.
// Used by the link contract over TLS (tests/ui), the server's TLS tests
// (tests/server) and the end-to-end tests over TLS, directly and through
// haproxy; std only, so that the server's tests can use it.
// Not thread-safe: one test thread makes its certificates.
#pragma once

#include <string>
#include <vector>

namespace pochta::testing {

struct CertificateFiles {
    std::string certificate;  // PEM file
    std::string key;          // PEM file
    // SHA-256 of the certificate's DER encoding as openssl prints it:
    // "AB:CD:...", 32 bytes in upper-case hex with colons.
    std::string fingerprint;
};

class TestCertificates {
  public:
    enum class Validity { Current, Expired };

    // Makes the private authority in `folder` (made if missing). Throws
    // std::runtime_error, with openssl's output, when a command fails.
    explicit TestCertificates(std::string folder);

    // The authority's certificate (PEM file): what a peer must trust.
    const std::string& authority() const { return authority_; }

    // A server certificate that the authority signs for `subjectAltName`
    // (one or more of "IP:127.0.0.104", "DNS:chat.example", comma-separated),
    // in files named after `name`. An expired one was valid for a day in
    // 2020.
    CertificateFiles issue(const std::string& name, const std::string& subjectAltName,
                           Validity validity = Validity::Current);
    // A self-signed server certificate, trusted by nobody unless pinned.
    CertificateFiles selfSigned(const std::string& name, const std::string& subjectAltName);
    // The certificate and then its key in one PEM file, NAME-with-key.pem:
    // what haproxy's "crt" takes. Returns the file's path.
    std::string joined(const CertificateFiles& files, const std::string& name) const;

  private:
    // Runs openssl with `args` in the folder; throws unless it exits 0.
    void openssl(std::vector<std::string> args) const;
    std::string path(const std::string& file) const { return folder_ + "/" + file; }
    CertificateFiles files(const std::string& name) const;
    std::string fingerprintOf(const std::string& certificate) const;

    std::string folder_;
    std::string authority_;
};

}  // namespace pochta::testing
