// The link over a QTcpSocket, or a QSslSocket for TLS: what the program's
// windows use to talk to the server (see link/link.h for the contract), and
// the factory that the real program object hands to its windows.
//
// TLS (Qt's OpenSSL backend): version 1.2 or later, the host as the name to
// verify. Transport::Kind::Tls trusts what Qt's default configuration trusts
// (the system's authorities) and checks the host name; TlsPinned accepts the
// one certificate whose DER SHA-256 is the pin, verification errors and all,
// and refuses every other, trusted or not. The Connect event waits for the
// handshake; a refused certificate or a failed handshake (a server that does
// not speak TLS, or closes) is an Error event with a kTls... number
// (link/link.h) and the reason in Qt's words, and nothing is ever sent in
// clear. A plain link keeps a QTcpSocket, so it never loads the TLS library.
//
// Events come from the socket's signals in the event loop. Connect and Error
// are never delivered inside a member call of the link: if the socket reports
// one synchronously (an immediate refusal inside connectToHost), it is posted
// to the event loop. A handler may destroy the link from inside any event;
// the socket is then disconnected, aborted and deleted later, because Qt must
// not delete a socket inside its own signal. Nothing thrown by a handler
// reaches Qt's event loop: it is caught here, logged (qWarning, with the
// event's name) and counted in the CaughtFailures the link was given.
// An orderly close by the server is not an Error: the link just stops being
// connected and no event follows (see the contract in link/link.h); the chat
// window learns of it at its next send.
// GUI thread only.
#pragma once

#include <QList>
#include <QSslError>
#include <QTcpSocket>
#include <functional>
#include <memory>

#include "link/caught_failures.h"
#include "link/link.h"

namespace pochta {

class QtLink : public Link {
  public:
    // `failures`, when given, counts what a handler lets escape; it must
    // outlive the link.
    explicit QtLink(CaughtFailures* failures = nullptr);
    ~QtLink() override;
    QtLink(const QtLink&) = delete;
    QtLink& operator=(const QtLink&) = delete;

    void setEvents(LinkEvents events) override;
    void setRemoteHost(std::u16string host) override;
    void setRemotePort(std::int32_t port) override;
    void setTransport(const Transport& transport) override;
    void Connect() override;
    void SendData(std::u16string_view text) override;
    std::u16string GetData() override;
    void Close() noexcept override;

  private:
    // Outlives the link while a socket signal or a posted event still runs.
    struct Guard {
        bool alive = true;
        int signalDepth = 0;  // > 0 while one of the socket's signals is being handled
    };
    class MemberCall;

    // A socket of the kind the transport needs, its signals connected.
    void makeSocket(bool tls);
    // Disconnects, aborts and deletes the socket (later, inside its signal).
    void dropSocket() noexcept;
    void startTls();
    void onConnected();
    void onEncrypted();
    void onSslErrors(const QList<QSslError>& errors);
    void onReadyRead();
    void onError(QAbstractSocket::SocketError error);
    // Ends a TLS attempt that has failed with the link's own Error event.
    void refuse(std::int32_t number, const QString& description);
    bool peerIsPinned() const;
    // Runs fire() now, or from the event loop when a member call is running.
    void deliver(std::function<void()> fire);

    QTcpSocket* socket_ = nullptr;  // a QSslSocket when socketTls_
    bool socketTls_ = false;
    CaughtFailures* failures_;
    std::shared_ptr<Guard> guard_ = std::make_shared<Guard>();
    LinkEvents events_;
    std::u16string host_;
    std::int32_t port_ = 0;
    Transport transport_;       // as set
    Transport connecting_;      // as of the last Connect
    bool active_ = false;       // from Connect until Close or Error: events are wanted
    bool connected_ = false;    // the Connect event is due or given: SendData may write
    bool tcpUp_ = false;        // TLS: the TCP connection is made, the handshake runs
    std::int32_t refusal_ = 0;  // TLS: why the certificate was refused, when it was
    QString refusalReason_;
    int memberCalls_ = 0;      // > 0 while a member call runs
    unsigned generation_ = 0;  // changes at each Connect and Close
};

class QtLinkFactory : public LinkFactory {
  public:
    // The links made from now on count what their handlers let escape in
    // `failures` (the program object's), which must outlive them.
    void countFailuresIn(CaughtFailures& failures) { failures_ = &failures; }
    std::unique_ptr<Link> createLink() override;

  private:
    CaughtFailures* failures_ = nullptr;
};

}  // namespace pochta
