/*
 * Terminates TLS for test clients and relays the decrypted bytes over plain TCP to a server,
 * inside the caller's Qt event loop. The constructor loads the PEM certificate and EC key,
 * configures the QSslServer and starts listening. accept() runs for connections whose handshake
 * has finished; it opens a matching plain socket and wires the two sockets so that bytes flow each
 * way and a close on one side closes the other. Each pair is kept as QPointers, so the destructor
 * can abort whichever sockets still exist.
 */
#include "support/tls_relay.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <stdexcept>

namespace pochta::testing {
namespace {

// Both the listening port and the port dialled on the server.
constexpr quint16 kPort = 12345;

QByteArray contents(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("tls relay: cannot read " + path);
    return file.readAll();
}

// Writes what `from` holds to `to`, counting it.
void pass(QTcpSocket& from, QTcpSocket& to, qint64& count) {
    // Takes everything buffered now; the count is what was handed to write, not what reached the
    // peer.
    const QByteArray bytes = from.readAll();
    count += bytes.size();
    to.write(bytes);
}

}  // namespace

TlsRelay::TlsRelay(const std::string& listen, const std::string& server,
                   const CertificateFiles& certificate)
    : listen_(listen), server_(server) {
    const QSslCertificate local(contents(certificate.certificate), QSsl::Pem);
    // Only an EC key loads here; a key of another algorithm comes back null and the constructor
    // throws.
    const QSslKey key(contents(certificate.key), QSsl::Ec, QSsl::Pem);
    if (local.isNull() || key.isNull())
        throw std::runtime_error("tls relay: no certificate or key in " + certificate.certificate);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(local);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients bring no certificate
    tls_.setSslConfiguration(config);
    // pendingConnectionAvailable fires after a handshake completes, so accept() only sees clients
    // that finished TLS.
    QObject::connect(&tls_, &QSslServer::pendingConnectionAvailable, &tls_, [this] { accept(); });
    if (!tls_.listen(QHostAddress(QString::fromStdString(listen)), kPort)) {
        throw std::runtime_error("tls relay: cannot listen on " + listen + ": " +
                                 tls_.errorString().toStdString());
    }
}

TlsRelay::~TlsRelay() {
    tls_.close();
    for (auto& [client, server] : pairs_) {
        for (QTcpSocket* socket : {client.data(), server.data()}) {
            if (socket == nullptr)
                continue;
            // Disconnected first so that abort() cannot fire the lambdas, which capture this, or
            // close the partner socket during destruction.
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
            socket->abort();
            socket->deleteLater();
        }
    }
}

void TlsRelay::accept() {
    // Loops until the queue is empty, because one signal can stand for several ready connections.
    while (QTcpSocket* client = tls_.nextPendingConnection()) {
        ++handshakes_;
        // Owned by tls_, so it cannot outlive the relay.
        auto* server = new QTcpSocket(&tls_);
        pairs_.emplace_back(client, server);
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        server->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The client's bytes wait in its socket until the server's connects.
        QObject::connect(client, &QTcpSocket::readyRead, server, [this, client, server] {
            if (server->state() == QAbstractSocket::ConnectedState)
                pass(*client, *server, bytesToServer_);
        });
        QObject::connect(server, &QTcpSocket::readyRead, client,
                         [this, client, server] { pass(*server, *client, bytesToClient_); });
        // Flushes whatever the client sent while the server socket was still connecting.
        QObject::connect(server, &QTcpSocket::connected, server,
                         [this, client, server] { pass(*client, *server, bytesToServer_); });
        QObject::connect(client, &QTcpSocket::disconnected, server,
                         [server] { server->disconnectFromHost(); });
        QObject::connect(server, &QTcpSocket::disconnected, client,
                         [client] { client->disconnectFromHost(); });
        QObject::connect(server, &QAbstractSocket::errorOccurred, client,
                         [client](QAbstractSocket::SocketError) { client->disconnectFromHost(); });
        // Binding to the listen address makes the server see that address as the peer of every
        // relayed connection.
        server->bind(QHostAddress(QString::fromStdString(listen_)));
        server->connectToHost(QString::fromStdString(server_), kPort);
    }
}

}  // namespace pochta::testing
