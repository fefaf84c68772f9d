// What a connection is, from its first bytes: the session (net/session.h)
// feeds it every read until it decides, and the fuzz target checks that the
// decision does not depend on how the bytes were cut into reads.
//
// Behind a balancer (`proxyHeader`) the PROXY header (proxy_header.h) comes
// first. Then, where the server serves TLS (`tls`), the first byte decides:
// 0x16, a TLS handshake record, makes it a TLS connection; anything else is
// plain, as every connection is where TLS is not served. Nothing else is
// looked at: the TLS library and the request framer judge the rest.
//
// Decided without waiting where it can be: a LOCAL header (a health check)
// and a connection without TLS are decided as soon as the header is whole
// (at once when there is none), so a plain client that has not spoken yet
// (a login window left open) is a plain connection from its first moment
// where the server does not serve TLS, and an undecided one until its first
// byte where it does.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/wire/proxy_header.h"

namespace pochta::server {

// The first byte of a TLS record that carries a handshake (ClientHello).
inline constexpr char kTlsHandshakeRecord = 0x16;

class ConnectionOpening {
  public:
    struct Settings {
        bool proxyHeader = false;
        bool tls = false;
    };
    enum class Status { NeedMore, Plain, Tls, Malformed };
    struct Decision {
        Status status = Status::NeedMore;
        // Once decided behind a balancer: the header (a Local one means the
        // balancer's health check, whatever the status says).
        std::optional<ProxyHeader> header;
        std::string_view problem;  // Malformed: what is wrong with the header
    };

    explicit ConnectionOpening(Settings settings);

    // Adds the bytes of one read. A decision is final: later bytes are
    // ignored.
    const Decision& feed(std::string_view bytes);
    // Whether the PROXY header is still awaited (the balancer's bound on it
    // applies), rather than the first byte after it.
    bool headerPending() const { return settings_.proxyHeader && !header_; }
    // Once decided: the bytes received past the header, the connection's
    // first bytes for the framer or for the TLS library.
    std::string_view rest() const;

  private:
    const Decision& decide(Status status);

    Settings settings_;
    ProxyHeaderReader reader_;
    std::optional<ProxyHeader> header_;
    std::string received_;  // past the header (all of it without one)
    Decision decision_;
};

}  // namespace pochta::server
