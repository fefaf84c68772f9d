// The link over a QTcpSocket: what the program's windows use to talk to the
// server (see link/link.h for the contract), and the factory that the real
// program object hands to its windows.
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

    void onConnected();
    void onReadyRead();
    void onError(QAbstractSocket::SocketError error);
    // Runs fire() now, or from the event loop when a member call is running.
    void deliver(std::function<void()> fire);

    QTcpSocket* socket_;
    CaughtFailures* failures_;
    std::shared_ptr<Guard> guard_ = std::make_shared<Guard>();
    LinkEvents events_;
    std::u16string host_;
    std::int32_t port_ = 0;
    bool active_ = false;      // from Connect until Close or Error: events are wanted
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
