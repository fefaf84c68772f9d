// The scripted link: an honest in-memory Link for window tests. It records
// every send in order, delivers events only when the test says so (one knob
// per event), and enforces the same contract as the real link: an empty host
// is refused at Connect, a send on a link that is not connected throws
// LinkError, no event follows Close. A send that is no whole request (a
// request code and its fields as protocol/facts.h gives them) fails the
// test that made it.
//
// Windows create their links through ScriptedLinkFactory; the window owns
// each link, the factory only watches them, so a test can reach the links a
// window made and learn when the window destroyed one. The factory's journal
// keeps the order of Connect, SendData and Close across all links, and
// outlives the links.
//
// A knob invokes the window's handler directly; the handler may destroy the
// link (by unloading its window), after which the knob touches nothing of
// it. Knobs called in a state where the real link could not produce the
// event (an arrival before the connection) throw std::logic_error, since
// that is a fault of the test.
// GUI thread only (like the windows that use it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/link.h"

namespace pochta::testing {

namespace detail {
struct LinkRegistry;  // the factory's view of its links, shared with them
}

// One member call on one of the factory's links, in the order they happened.
struct LinkCall {
    enum class Op { Connect, SendData, Close, Destroyed };
    std::size_t link = 0;  // index in the factory, from 0
    Op op = Op::Connect;
    std::u16string text;  // SendData: the text; Connect: "host:port"
    friend bool operator==(const LinkCall&, const LinkCall&) = default;
};

class ScriptedLink : public Link {
  public:
    enum class State { NotStarted, Connecting, Connected, Closed, Failed };

    ScriptedLink();
    ~ScriptedLink() override;
    ScriptedLink(const ScriptedLink&) = delete;
    ScriptedLink& operator=(const ScriptedLink&) = delete;

    // Link
    void setEvents(LinkEvents events) override;
    void setRemoteHost(std::u16string host) override;
    void setRemotePort(std::int32_t port) override;
    void setTransport(const Transport& transport) override;
    void Connect() override;
    void SendData(std::u16string_view text) override;
    std::u16string GetData() override;
    void Close() noexcept override;

    // Knobs. Each fires at most one event and returns whether the link still
    // exists afterwards (false when the handler destroyed it).
    bool deliverConnect();                             // Connecting -> Connected, Connect event
    bool deliverArrival(std::u16string_view text);     // queued cp1251-encoded, one DataArrival
    bool deliverArrivalBytes(std::string_view bytes);  // raw bytes, one DataArrival
    bool deliverError(std::int32_t number = 10061,
                      std::u16string description = u"Connection refused");  // -> Failed
    void peerClose();  // the server closes in an orderly way: not connected, no event

    // What the test inspects.
    State state() const { return state_; }
    bool isConnected() const { return state_ == State::Connected; }
    const std::u16string& remoteHost() const { return remoteHost_; }  // as of the last Connect
    std::int32_t remotePort() const { return remotePort_; }
    const Transport& transport() const { return remoteTransport_; }  // as of the last Connect
    int connectCalls() const { return connectCalls_; }
    int closeCalls() const { return closeCalls_; }
    const std::vector<std::u16string>& sent() const { return sent_; }
    const std::vector<std::string>& sentBytes() const { return sentBytes_; }  // code page 1251
    std::size_t bytesWaiting() const { return waiting_.size(); }

  private:
    friend class ScriptedLinkFactory;

    void record(LinkCall::Op op, std::u16string text);
    template <typename Fire>
    bool fire(Fire&& fireEvent);

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<detail::LinkRegistry> registry_;  // null when made without a factory
    std::size_t index_ = 0;
    LinkEvents events_;
    std::u16string host_;
    std::int32_t port_ = 0;
    std::u16string remoteHost_;
    std::int32_t remotePort_ = 0;
    Transport transport_;
    Transport remoteTransport_;
    State state_ = State::NotStarted;
    int connectCalls_ = 0;
    int closeCalls_ = 0;
    std::vector<std::u16string> sent_;
    std::vector<std::string> sentBytes_;
    std::string waiting_;
};

class ScriptedLinkFactory : public LinkFactory {
  public:
    ScriptedLinkFactory();
    ~ScriptedLinkFactory() override;

    std::unique_ptr<Link> createLink() override;

    std::size_t createdCount() const;
    // The link created as number `index` (from 0), or nullptr when it was
    // destroyed or never created.
    ScriptedLink* link(std::size_t index) const;
    // The most recently created link, or nullptr when it is gone or none was made.
    ScriptedLink* last() const;
    // Every member call on every link, in order.
    const std::vector<LinkCall>& journal() const;
    // Every text sent on link `index`, even after the link was destroyed.
    std::vector<std::u16string> sentOn(std::size_t index) const;

  private:
    std::shared_ptr<detail::LinkRegistry> registry_;
};

}  // namespace pochta::testing
