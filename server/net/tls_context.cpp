/*
 * Builds the server's SSL_CTX from a PEM certificate chain file and a PEM key file, and describes
 * the certificate for the log. load() checks that both files open, makes the context with TLS 1.2
 * as its floor and the options and modes below, loads the key and checks that it matches, and
 * returns the context with its description. The constructor and reload() assign the members only
 * after load() returns, so a throw leaves the old context and description in place. OpenSSL's
 * reasons are taken from the thread's error queue by takeOpenSslErrors(), which fail() adds to the
 * thrown message.
 */
#include "server/net/tls_context.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509err.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace pochta::server {

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::string reasons = takeOpenSslErrors();
    throw std::runtime_error(what + " (" + (reasons.empty() ? "no reason given" : reasons) + ")");
}

// A file that cannot be opened says why in the system's words, which
// OpenSSL's error queue words less plainly.
void checkReadable(const std::string& file, const char* what) {
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error(std::string("cannot read the TLS ") + what + " " + file + ": " +
                                 std::strerror(errno));
}

// Two upper-case hex digits per byte, high nibble first, joined by colons: {0xAB, 0x0C} gives
// "AB:0C".
std::string hexWithColons(const unsigned char* bytes, unsigned length) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        if (i > 0)
            text += ':';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xf];
    }
    return text;
}

TlsContext::Certificate describeCertificate(X509* x509) {
    TlsContext::Certificate certificate;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // A SHA-256 digest is 32 bytes, so the fingerprint is 95 characters.
    if (X509_digest(x509, EVP_sha256(), digest, &length) != 1)
        fail("cannot take the certificate's fingerprint");
    certificate.fingerprint = hexWithColons(digest, length);
    const ASN1_TIME* notAfter = X509_get0_notAfter(x509);
    std::tm end{};
    if (ASN1_TIME_to_tm(notAfter, &end) != 1)
        fail("the certificate's expiry date cannot be read");
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &end);
    certificate.expires = text;
    // X509_cmp_current_time returns 0 when it cannot compare, so such a time counts as expired, as
    // does one at or before now.
    certificate.expired = X509_cmp_current_time(notAfter) <= 0;
    return certificate;
}

}  // namespace

struct TlsContext::Loaded {
    Owned context;
    Certificate certificate;
};

void TlsContext::Free::operator()(SSL_CTX* context) const {
    SSL_CTX_free(context);
}

TlsContext::TlsContext(std::string certificateFile, std::string keyFile)
    : certificateFile_(std::move(certificateFile)), keyFile_(std::move(keyFile)) {
    // Loading completes before anything is assigned, so a failing file leaves no half-made
    // context.
    Loaded loaded = load();
    current_ = std::move(loaded.context);
    certificate_ = std::move(loaded.certificate);
}

TlsContext::~TlsContext() = default;

void TlsContext::reload() {
    Loaded loaded = load();
    // Replacing current_ frees this object's reference to the old context; SSL objects made from
    // it hold their own references.
    current_ = std::move(loaded.context);
    certificate_ = std::move(loaded.certificate);
}

TlsContext::Loaded TlsContext::load() const {
    // Cleared so that fail() reports only this load's errors.
    ERR_clear_error();
    checkReadable(certificateFile_, "certificate");
    checkReadable(keyFile_, "key");
    Owned context(SSL_CTX_new(TLS_server_method()));
    if (!context)
        fail("cannot make a TLS context");
    SSL_CTX* c = context.get();
    if (SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1)
        fail("cannot require TLS 1.2");
    // A peer that closes its socket without the close alert has ended, as a
    // plain one that closes: nothing of this protocol can be cut short
    // unnoticed by it (every request ends with its "~").
    SSL_CTX_set_options(
        c, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Partial writes let SSL_write return after part of a reply, and a moving buffer lets a retry
    // pass the same bytes at another address, as writeTls does.
    SSL_CTX_set_mode(c, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                            SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    // An encrypted key would have OpenSSL ask for its passphrase on the
    // terminal, stalling the start or the loop at a reload: it is refused.
    SSL_CTX_set_default_passwd_cb(c, [](char*, int, int, void*) { return 0; });
    // The file may carry the chain after the server's certificate; all of it is sent to the peer.
    if (SSL_CTX_use_certificate_chain_file(c, certificateFile_.c_str()) != 1)
        fail("no PEM certificate in " + certificateFile_);
    if (SSL_CTX_use_PrivateKey_file(c, keyFile_.c_str(), SSL_FILETYPE_PEM) != 1) {
        // A mismatch is told apart from an unreadable or encrypted key by the reason of the last
        // queued error.
        if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH)
            fail("the key " + keyFile_ + " is not the certificate's");
        fail("no unencrypted PEM private key in " + keyFile_);
    }
    if (SSL_CTX_check_private_key(c) != 1)
        fail("the key " + keyFile_ + " is not the certificate's");
    return {std::move(context), describeCertificate(SSL_CTX_get0_certificate(c))};
}

// Pops codes oldest first until the queue is empty; a code with no known reason text is shown by
// its number.
std::string takeOpenSslErrors() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        if (!text.empty())
            text += "; ";
        const char* reason = ERR_reason_error_string(code);
        text += reason != nullptr ? reason : "error " + std::to_string(code);
    }
    return text;
}

// The expiry time is read once, at load, so a certificate that expires later still reads "valid
// until".
std::string describe(const TlsContext::Certificate& certificate) {
    return "TLS certificate SHA-256 " + certificate.fingerprint +
           (certificate.expired ? ", EXPIRED on " : ", valid until ") + certificate.expires;
}

}  // namespace pochta::server
