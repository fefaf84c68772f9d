// How a link reaches the server: plain TCP, which the protocol was made for,
// or TLS, with the server's certificate checked one of two ways. Mail.ini's
// items after the host choose it (link/mail_ini.h); the program object keeps
// it for the run, and each window hands it to its link before Connect
// (link/link.h), so the login and the chat link always use the same one.
// The port is 12345 either way. Std only.
#pragma once

#include <array>
#include <cstdint>

namespace pochta {

struct Transport {
    enum class Kind {
        Plain,      // TCP, no encryption
        Tls,        // TLS; the certificate must chain to a trusted authority and name the host
        TlsPinned,  // TLS; the certificate must be exactly the pinned one, whoever signed it
    };
    // A certificate's SHA-256 fingerprint: the digest of its DER encoding.
    using Fingerprint = std::array<std::uint8_t, 32>;

    Kind kind = Kind::Plain;
    Fingerprint pin{};  // TlsPinned only; zero otherwise

    static Transport plain() { return {}; }
    static Transport tls() { return {Kind::Tls, {}}; }
    static Transport pinned(const Fingerprint& fingerprint) {
        return {Kind::TlsPinned, fingerprint};
    }

    friend bool operator==(const Transport&, const Transport&) = default;
};

}  // namespace pochta
