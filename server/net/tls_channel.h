// One TLS connection's OpenSSL state, driven on the connection's
// non-blocking socket by its session (session.h): the session tries a step
// (the handshake, a read, a write) and, when the step has to wait, waits for
// the socket as the step says and tries it again. Nothing here blocks or
// keeps a timer.
//
// OpenSSL reads and writes the socket itself, through a BIO that first
// hands out the bytes the session read before it knew the connection was
// TLS (the first bytes of the ClientHello). An idle connection so holds its
// SSL object and nothing else: no record buffers (released while idle) and
// no buffers of the session's own. Loop thread only.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace pochta::server {

struct TlsSource;  // the socket and the first bytes, as OpenSSL reads them

class TlsChannel {
  public:
    enum class Wait { None, Readable, Writable };
    // What a step did: bytes moved (a read's 0 with no wait and no error is
    // the peer's orderly end), or what it waits for, or why it failed.
    struct Step {
        std::size_t bytes = 0;
        Wait wait = Wait::None;
        std::string error;  // empty unless the connection is broken
    };

    // Throws std::runtime_error when OpenSSL cannot make the state (no
    // memory).
    TlsChannel(SSL_CTX* context, int socket, std::string firstBytes);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    Step handshake();
    Step read(char* into, std::size_t size);
    // After a wait, a write is tried again with the same bytes from the
    // same place (they may have moved in memory).
    Step write(const char* bytes, std::size_t size);
    // Sends the close alert if the socket takes it now; never waits.
    void close();

    // The protocol agreed, "TLSv1.3".
    std::string version() const;
    // The bytes on the wire for `plain` bytes of data: records of at most
    // 16 KiB, each with its header, tag and padding.
    static std::size_t onWire(std::size_t plain);

  private:
    Step outcome(int result, const char* what);

    std::unique_ptr<TlsSource> source_;
    SSL* ssl_ = nullptr;
};

}  // namespace pochta::server
