// The PROXY protocol header a TCP balancer (haproxy's send-proxy and
// send-proxy-v2) puts in front of every connection it relays, naming the
// client the balancer accepted. With --proxy-protocol the session reads it
// before the first request and takes its address as the peer's address (the
// "LUS" binding, the limits, the log); without the option it is never looked
// for. Std only and socket-free: it sees the bytes received so far.
//
// Version 1 is one text line of at most 107 bytes, CRLF included:
//   "PROXY TCP4 192.0.2.7 192.0.2.1 40000 12345\r\n"
//   "PROXY TCP6 2001:db8::7 2001:db8::1 40000 12345\r\n"
//   "PROXY UNKNOWN\r\n" (anything may follow UNKNOWN and a blank up to the CRLF)
// Addresses and ports are read strictly: decimal numbers without leading
// zeros, IPv4 as four numbers up to 255, IPv6 as hex groups with at most one
// "::" (an IPv4 tail allowed), the families matching the protocol.
// Version 2 is binary: the 12-byte signature, a byte of version (2) and
// command (LOCAL or PROXY), a byte of family and transport, a 16-bit length,
// then that many bytes: the addresses and ports, then TLVs, of which only the
// SSL one is read (whether the client's own connection was TLS).
//
// Kinds of result: Proxied (TCP over IPv4 or IPv6: the client's address and
// port), Local (a v2 LOCAL header: the balancer's own connection, its health
// check; the addresses are ignored), Unknown (v1 UNKNOWN, or a v2 PROXY header
// for another family or transport, UNIX or UDP: no usable address). An
// IPv4-mapped IPv6 address is given as IPv4 text, so one client has one
// address whichever way the balancer's listener was bound. IPv6 text is the
// canonical short form (lower case, the longest run of zero groups as "::").
//
// A v2 header longer than kMaxProxyV2Bytes is refused: haproxy sends 28 bytes
// for IPv4 and 52 for IPv6, a little more with the TLVs it is told to add.
// Malformed as soon as the bytes cannot begin a valid header, so a stray
// sender is turned away at its first wrong byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pochta::server {

inline constexpr std::size_t kMaxProxyV1Bytes = 107;
inline constexpr std::size_t kMaxProxyV2Bytes = 1024;

struct ProxyHeader {
    enum class Kind { Proxied, Local, Unknown };
    Kind kind = Kind::Unknown;
    std::string address;     // Proxied: the client's IP address as text, without the port
    std::uint16_t port = 0;  // Proxied: the client's port
    std::size_t length = 0;  // bytes of the header, to be dropped from the stream
    // Proxied by v2: an SSL TLV says the client reached the balancer over
    // TLS (the balancer ended it and relays plain text).
    bool tls = false;
};

struct ProxyParse {
    enum class Status { NeedMore, Done, Malformed };
    Status status = Status::NeedMore;
    ProxyHeader header;        // Done
    std::string_view problem;  // Malformed: what is wrong, for the log
};

// Reads the header at the front of `received`, the connection's first bytes.
// NeedMore: a valid header may still follow. Done: a whole header, and the
// bytes after header.length belong to the requests. Once Done or Malformed,
// more bytes never change the answer.
ProxyParse parseProxyHeader(std::string_view received);

// Holds a connection's first bytes until its header is whole. One per
// connection, dropped once Done; holds at most the bound plus one read.
class ProxyHeaderReader {
  public:
    // Adds the bytes of one read. Done and Malformed are final: later bytes
    // are ignored.
    const ProxyParse& feed(std::string_view bytes);
    // After Done: the bytes received past the header, the start of the
    // first request.
    std::string_view rest() const;

  private:
    std::string received_;
    ProxyParse result_;
};

}  // namespace pochta::server
