// The link: one TCP client connection to the server, with the members of the
// TCP client control that the windows use. Each window that talks to the
// server owns one (`tcpClient`). The program uses the Qt implementation
// (link/qt/qt_link.h); window tests use the scripted link (tests/support).
//
// Contract, shared by every implementation:
// - setRemoteHost / setRemotePort / setTransport take effect at the next
//   Connect. The transport is plain TCP until one is set (link/transport.h).
// - Connect returns at once. An empty host, a port outside 1..65535, or a
//   link that is already connecting or connected is refused at once with
//   LinkError. Success is reported later by the Connect event, failure
//   (refused, host not found, lost) by the Error event. After Close, an
//   Error event or the server's close, Connect may be called again.
// - Over TLS the link is connected only once the handshake is done and the
//   certificate accepted: the Connect event comes then, and SendData raises
//   until then. A certificate refused or a handshake that fails is an Error
//   event with one of the kTls... numbers below, never a plain connection.
// - The server closing the connection in an orderly way raises no event: the
//   link is simply no longer connected.
// - SendData encodes the text to code page 1251 and queues all of it; it
//   returns without waiting. It throws LinkError when the link is not
//   connected.
// - DataArrival fires once for each chunk that a read returns; GetData then
//   hands over every byte waiting, decoded, and leaves nothing waiting. The
//   link does no framing: a reply may come in several arrivals, and the chat
//   window joins them with the reply assembler (link/reply_assembler.h).
// - Close ends the connection; no event follows it.
// - Events are delivered from the event loop, never from inside a member
//   call, and a handler may destroy the link (by unloading its window).
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "link/transport.h"
#include "protocol/facts.h"  // kServerPort, the port every link connects to

namespace pochta {

class LinkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The Error event's numbers for a TLS attempt that did not come about; any
// other number is the link's own for the socket's failure, and these stand
// well above every socket error number. The description says why, in the
// TLS library's words.
// The certificate did not verify: untrusted, expired, made for another name.
inline constexpr std::int32_t kTlsCertificateNotVerified = 20001;
// The certificate is not the pinned one.
inline constexpr std::int32_t kTlsCertificateNotPinned = 20002;
// The handshake failed: the server speaks no TLS (1.2 or later), or closed.
inline constexpr std::int32_t kTlsHandshakeFailed = 20003;
// This machine has no TLS library for the link.
inline constexpr std::int32_t kTlsUnavailable = 20004;

struct LinkEvents {
    std::function<void()> Connect;
    std::function<void(std::int32_t bytesTotal)> DataArrival;
    std::function<void(std::int32_t number, const std::u16string& description)> Error;
};

class Link {
  public:
    virtual ~Link() = default;

    virtual void setEvents(LinkEvents events) = 0;
    virtual void setRemoteHost(std::u16string host) = 0;
    virtual void setRemotePort(std::int32_t port) = 0;
    virtual void setTransport(const Transport& transport) = 0;
    virtual void Connect() = 0;
    virtual void SendData(std::u16string_view text) = 0;
    virtual std::u16string GetData() = 0;
    virtual void Close() noexcept = 0;  // never fails: closing a closed link does nothing
};

// Makes the links the windows own; the program object holds one.
class LinkFactory {
  public:
    virtual ~LinkFactory() = default;
    virtual std::unique_ptr<Link> createLink() = 0;
};

}  // namespace pochta
