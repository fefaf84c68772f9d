/*
 * Implements the scripted link and its factory around a registry they share: the factory gives
 * each link an index and a pointer slot, and each link appends its calls to the registry's journal
 * and clears its slot when it is destroyed. Window-side calls (Connect, SendData, Close) check and
 * move the state; test knobs move the state first, then run the stored callback through fire(),
 * which learns whether the link survived from a shared flag rather than from the link.
 */
#include "support/scripted_link.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "protocol/cp1251.h"
#include "protocol/facts.h"

namespace pochta::testing {

namespace detail {
// Owned jointly by the factory and every link it made; both vectors only grow, so an index names
// one link for good.
struct LinkRegistry {
    std::vector<ScriptedLink*> links;  // nullptr once the link is destroyed
    std::vector<LinkCall> journal;
};
}  // namespace detail

namespace {

// Widens each byte to one char16_t as it stands, so it suits ASCII text such as a port number.
std::u16string widen(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

void requireState(bool ok, const char* what) {
    if (!ok)
        throw std::logic_error(what);
}

}  // namespace

ScriptedLink::ScriptedLink() = default;

// Cleared first, so a fire() whose handler destroys this link reads false once the handler
// returns.
ScriptedLink::~ScriptedLink() {
    *alive_ = false;
    if (registry_) {
        registry_->links[index_] = nullptr;
        record(LinkCall::Op::Destroyed, {});
    }
}

void ScriptedLink::record(LinkCall::Op op, std::u16string text) {
    if (registry_)
        registry_->journal.push_back(LinkCall{index_, op, std::move(text)});
}

// Runs the event with the link possibly destroyed by it; reports whether the
// link is still there. Nothing of the link is touched after fireEvent().
template <typename Fire>
bool ScriptedLink::fire(Fire&& fireEvent) {
    // This copy sits on the stack and keeps the flag alive after the link is gone.
    const std::shared_ptr<bool> alive = alive_;
    fireEvent();
    return *alive;
}

void ScriptedLink::setEvents(LinkEvents events) {
    events_ = std::move(events);
}

void ScriptedLink::setRemoteHost(std::u16string host) {
    host_ = std::move(host);
}

void ScriptedLink::setRemotePort(std::int32_t port) {
    port_ = port;
}

void ScriptedLink::setTransport(const Transport& transport) {
    transport_ = transport;
}

void ScriptedLink::Connect() {
    if (host_.empty())
        throw LinkError("Connect: no remote host");
    if (port_ < 1 || port_ > 65535)
        throw LinkError("Connect: remote port out of range");
    if (state_ == State::Connecting || state_ == State::Connected) {
        throw LinkError("Connect: the link is already connecting or connected");
    }
    ++connectCalls_;
    remoteHost_ = host_;
    remotePort_ = port_;
    remoteTransport_ = transport_;
    // Bytes left from an earlier connection are dropped.
    waiting_.clear();
    state_ = State::Connecting;
    record(LinkCall::Op::Connect, host_ + u":" + widen(std::to_string(port_)));
}

void ScriptedLink::SendData(std::u16string_view text) {
    if (state_ != State::Connected)
        throw LinkError("SendData: the link is not connected");
    // Recorded before the check, so a malformed text still shows in sent(), sentBytes() and the
    // journal; the check adds a GoogleTest failure and does not throw.
    sent_.emplace_back(text);
    sentBytes_.push_back(encodeCp1251(text));
    record(LinkCall::Op::SendData, std::u16string(text));
    // A window sends only requests the server can frame: a request code and
    // at least the fields protocol/facts.h gives it (a typed "~" adds more).
    const std::size_t fields = requestFields(replyCode(text));
    // A code for which requestFields gives 0, or a text with fewer fields than it gives, fails the
    // test.
    if (fields == 0 || forEachField(text, [](std::size_t, std::u16string_view) {}) < fields)
        ADD_FAILURE() << "sent a text that is no whole request: "
                      << encodeCp1251(text.substr(0, 80));
}

std::u16string ScriptedLink::GetData() {
    // Returns everything queued and empties the queue; with nothing queued the result is empty.
    std::u16string text = decodeCp1251(waiting_);
    waiting_.clear();
    return text;
}

// Counted and journalled in every state, but only Connecting or Connected become Closed, so Failed
// and NotStarted stay as they are.
void ScriptedLink::Close() noexcept {
    ++closeCalls_;
    if (state_ == State::Connecting || state_ == State::Connected)
        state_ = State::Closed;
    waiting_.clear();
    record(LinkCall::Op::Close, {});
}

bool ScriptedLink::deliverConnect() {
    requireState(state_ == State::Connecting, "deliverConnect: the link is not connecting");
    state_ = State::Connected;
    // The callback is copied into the lambda, so the call never reads events_ of a link that the
    // handler may destroy.
    return fire([callback = events_.Connect] {
        if (callback)
            callback();
    });
}

bool ScriptedLink::deliverArrival(std::u16string_view text) {
    return deliverArrivalBytes(encodeCp1251(text));
}

bool ScriptedLink::deliverArrivalBytes(std::string_view bytes) {
    requireState(state_ == State::Connected, "deliverArrival: the link is not connected");
    requireState(!bytes.empty(), "deliverArrival: an arrival holds at least one byte");
    waiting_.append(bytes);
    // Reports the total queued, not this arrival's size: arrivals of 3 and 4 bytes with no GetData
    // between report 3, then 7.
    const auto count = static_cast<std::int32_t>(waiting_.size());
    return fire([callback = events_.DataArrival, count] {
        if (callback)
            callback(count);
    });
}

bool ScriptedLink::deliverError(std::int32_t number, std::u16string description) {
    requireState(state_ == State::Connecting || state_ == State::Connected,
                 "deliverError: the link is neither connecting nor connected");
    // Set before the callback runs, so a handler that reconnects finds the link no longer
    // connecting.
    state_ = State::Failed;
    return fire([callback = events_.Error, number, description = std::move(description)] {
        if (callback)
            callback(number, description);
    });
}

void ScriptedLink::peerClose() {
    requireState(state_ == State::Connected, "peerClose: the link is not connected");
    // No event fires, and bytes already queued stay readable through GetData.
    state_ = State::Closed;
}

ScriptedLinkFactory::ScriptedLinkFactory() : registry_(std::make_shared<detail::LinkRegistry>()) {}

// Links that outlive the factory keep the registry alive through their own
// reference, so the order of destruction does not matter.
ScriptedLinkFactory::~ScriptedLinkFactory() = default;

// The caller owns the link; the registry keeps only a raw pointer, which the link's destructor
// nulls.
std::unique_ptr<Link> ScriptedLinkFactory::createLink() {
    auto link = std::make_unique<ScriptedLink>();
    link->registry_ = registry_;
    link->index_ = registry_->links.size();
    registry_->links.push_back(link.get());
    return link;
}

std::size_t ScriptedLinkFactory::createdCount() const {
    return registry_->links.size();
}

ScriptedLink* ScriptedLinkFactory::link(std::size_t index) const {
    // An index past the end gives nullptr, like a destroyed link.
    return index < registry_->links.size() ? registry_->links[index] : nullptr;
}

ScriptedLink* ScriptedLinkFactory::last() const {
    // Gives nullptr when the newest link is destroyed, even while older ones live.
    return registry_->links.empty() ? nullptr : registry_->links.back();
}

const std::vector<LinkCall>& ScriptedLinkFactory::journal() const {
    return registry_->journal;
}

std::vector<std::u16string> ScriptedLinkFactory::sentOn(std::size_t index) const {
    std::vector<std::u16string> texts;
    // Reads the journal rather than the link, so texts sent on destroyed links are still returned.
    for (const LinkCall& call : registry_->journal) {
        if (call.link == index && call.op == LinkCall::Op::SendData)
            texts.push_back(call.text);
    }
    return texts;
}

}  // namespace pochta::testing
