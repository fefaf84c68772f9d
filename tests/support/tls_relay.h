// A TLS-terminating relay for the end-to-end tests of the client's TLS: it
// takes the client's TLS connections on `listen`:12345 with a certificate
// and key of the test's (support/test_certificates.h), and for each one that
// completes its handshake opens a plain connection to a real pochta-server
// at `server`:12345, from the address `listen`, so the server sees one peer
// address for the login and the chat link alike. Bytes go both ways as they
// come; when either side closes, the relay closes the other.
// It runs in the test's Qt event loop, beside the client (QSslServer; no
// thread), so a test must let events run. It counts what it did, so a test
// can tell that a refused client never had a byte forwarded.
// GUI thread only.
#pragma once

#include <QPointer>
#include <QSslServer>
#include <QTcpSocket>
#include <string>
#include <utility>
#include <vector>

#include "support/test_certificates.h"

namespace pochta::testing {

class TlsRelay {
  public:
    // Listening when it returns; throws std::runtime_error when the address,
    // the certificate or the key cannot be had.
    TlsRelay(const std::string& listen, const std::string& server,
             const CertificateFiles& certificate);
    // Aborts every connection, both sides.
    ~TlsRelay();
    TlsRelay(const TlsRelay&) = delete;
    TlsRelay& operator=(const TlsRelay&) = delete;

    int handshakes() const { return handshakes_; }  // TLS connections that came about
    qint64 bytesToServer() const { return bytesToServer_; }
    qint64 bytesToClient() const { return bytesToClient_; }

  private:
    void accept();

    std::string listen_;
    std::string server_;
    QSslServer tls_;
    std::vector<std::pair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> pairs_;  // client, server
    int handshakes_ = 0;
    qint64 bytesToServer_ = 0;
    qint64 bytesToClient_ = 0;
};

}  // namespace pochta::testing
