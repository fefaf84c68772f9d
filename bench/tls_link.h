// The client side of TLS for the benchmarks' peers (bench/server_load and
// bench/tls_probe): OpenSSL driven directly on a non-blocking socket that the
// caller owns and watches (epoll or poll), as pochta-server drives its own.
//
// TlsClientContext is made once per program: TLS 1.2 or newer, no check of
// the server's certificate (the peer is the benchmark's own server on
// loopback; the handshake's work is the same either way: the client still
// checks the server's signature of the handshake), no session resumption
// (every link makes a full handshake, as the client does), and
// SSL_MODE_RELEASE_BUFFERS, so an idle link keeps no record buffers and a
// generator of thousands of links stays small.
//
// A TlsLink is one connection's SSL object, made once the socket has
// connected. Each call does what it can without blocking and says what it
// waits for: the caller watches the socket for reading or writing and calls
// again. Requests here are a few bytes long and a socket's buffer holds
// many of them, so the generators take a write that cannot go out at once
// for a broken link. Single-threaded: a link is used by
// one thread; the context may be shared by the links of one thread.
#pragma once

#include <cstddef>
#include <string_view>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;

namespace pochta::bench {

class TlsClientContext {
  public:
    // Exits the program (status 1, with OpenSSL's reason) when no context
    // can be made: a benchmark cannot go on without one.
    TlsClientContext();
    ~TlsClientContext();
    TlsClientContext(const TlsClientContext&) = delete;
    TlsClientContext& operator=(const TlsClientContext&) = delete;

    SSL_CTX* get() const { return context_; }

  private:
    SSL_CTX* context_ = nullptr;
};

class TlsLink {
  public:
    // What a call achieved, or what it waits for.
    enum class Io { Done, WantRead, WantWrite, Closed, Failed };

    // For the connected socket `fd`, which stays the caller's to close.
    TlsLink(const TlsClientContext& context, int fd);
    ~TlsLink();
    TlsLink(const TlsLink&) = delete;
    TlsLink& operator=(const TlsLink&) = delete;

    // Moves the handshake on: Done once it has completed.
    Io handshake();
    // Reads decrypted bytes into `buffer`: with Done, `bytes` of them (at
    // most one TLS record, 16 KiB); Closed when the server closed
    // (close_notify or the end of the stream).
    struct Read {
        Io io;
        std::size_t bytes;
    };
    Read read(char* buffer, std::size_t capacity);
    // Sends all of `bytes` in one record: Done, or WantWrite when the
    // socket's buffer is full (the record may be partly out; the same bytes
    // must then be written again).
    Io write(std::string_view bytes);
    // Sends close_notify once, without waiting for the server's.
    void shutdown();

  private:
    Io result(int returned);

    SSL* ssl_ = nullptr;
};

}  // namespace pochta::bench
