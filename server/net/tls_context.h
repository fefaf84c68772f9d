// The server's TLS settings and its certificate: the OpenSSL context every
// TLS connection is made from. main() makes it from --tls-cert and
// --tls-key (a failure stops the start with the reason) and reloads it on
// SIGHUP; sessions (tls_channel.h) take the current one when a connection
// turns out to be TLS, so a reload serves the next connections and leaves
// the open ones as they are (each holds its context).
//
// TLS 1.2 and 1.3 only, OpenSSL's default ciphers, no compression, no
// renegotiation, no server-side session cache (TLS 1.3's and 1.2's
// tickets resume without one, and a cache would grow with the room). Idle
// connections give their record buffers back (SSL_MODE_RELEASE_BUFFERS).
// Loop thread only.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>

namespace pochta::server {

class TlsContext {
  public:
    // What the log says of a certificate.
    struct Certificate {
        std::string fingerprint;  // SHA-256 of its DER encoding, "AB:CD:..."
        std::string expires;      // "2027-03-01 12:00:00 UTC"
        bool expired = false;
    };

    // Throws std::runtime_error naming the file and what is wrong with it.
    TlsContext(std::string certificateFile, std::string keyFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* current() const { return current_.get(); }
    const Certificate& certificate() const { return certificate_; }

    // Reads both files again: on success the new pair serves the next
    // connections; on failure the old one stays and the reason is thrown
    // (std::runtime_error).
    void reload();

  private:
    struct Free {
        void operator()(SSL_CTX* context) const;
    };
    using Owned = std::unique_ptr<SSL_CTX, Free>;
    struct Loaded;
    Loaded load() const;

    std::string certificateFile_;
    std::string keyFile_;
    Owned current_;
    Certificate certificate_;
};

// OpenSSL's reasons for the last failure, oldest first ("" for none), and
// its error queue emptied: the loop thread's queue is every connection's.
std::string takeOpenSslErrors();

// "TLS certificate SHA-256 AB:CD:..., valid until ...": the log's words for
// a certificate.
std::string describe(const TlsContext::Certificate& certificate);

}  // namespace pochta::server
