// Request framing: turns the byte stream of one connection into whole
// requests. The protocol has no length prefix and no terminator, so a request
// is recognised by its code and the number of "~" that code takes, as the
// table of requests in protocol/facts.h says ("RCH": see below).
// Two requests in one read and one request over several reads both work.
//
// "RCH" carries the typed line unescaped, so a typed "~" adds fields
// ("RCHanna~a~b~"). After the nick field the line runs to the first "~" that
// is either the last byte waiting or followed by the start of another request
// (one of the eight codes); a "~" followed by one or two bytes that could
// still begin a code waits for more bytes. So "RCHanna~a~b~" is one line
// "a~b", and "RCHanna~hi~SCH~" is a line "hi" and then an "SCH". A typed "~"
// directly followed by a code ("a~SCHool") ends the line there.
//
// When the bytes received so far stop right after a "~" of the line, that
// "~" may end the line or be a typed one that TCP cut the request after:
// next() answers LineMayEnd and the framer decides with the next bytes as
// above (a code: the line ends there; anything else: the line goes on). The
// connection waits a short time for them; when none came, it calls
// endLine() and the line ends at that "~". The framer keeps no clock: the
// wait is the caller's.
//
// Bytes that cannot begin a request, or a request longer than the cap, are a
// protocol error: the caller closes the connection. Bytes are code page 1251;
// framing needs only ASCII and never decodes.
//
// Each byte of a request is looked at about once however the request is cut
// into reads: the framer remembers how far it has looked (and the "~"s it
// has counted) and goes on from there, so a request dribbled a byte at a time
// costs what it costs whole.
// One instance per connection; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pochta::server {

inline constexpr std::size_t kMaxRequestBytes = 16 * 1024;

class RequestFramer {
  public:
    // LineMayEnd: nothing complete yet, and a chat line's bytes stop at a
    // "~" that ends it unless more bytes continue it (see above).
    enum class Status { Request, NeedMore, LineMayEnd, Invalid, TooLong };
    struct Next {
        Status status;
        std::string request;  // the whole request, code and last "~" included
    };

    explicit RequestFramer(std::size_t maxRequestBytes = kMaxRequestBytes);

    // Adds bytes read from the connection.
    void append(std::string_view bytes);

    // Takes the next whole request off the front. NeedMore: nothing complete
    // yet. Invalid and TooLong are final: the framer keeps answering them.
    Next next();

    // The wait after LineMayEnd is over: the line ends at that "~", and
    // next() returns it whatever was appended since. Does nothing unless the
    // last next() answered LineMayEnd.
    void endLine();

    // Bytes held in memory: at most one partial request plus the last read.
    std::size_t held() const { return buffer_.size(); }
    // Bytes of the request under way (after LineMayEnd: the line so far).
    std::size_t pending() const { return buffer_.size() - start_; }

  private:
    static constexpr std::size_t kNotFound = std::string_view::npos;

    std::size_t endOfFields(std::string_view waiting, std::size_t fields);
    std::size_t endOfRch(std::string_view waiting);

    std::string buffer_;
    std::size_t start_ = 0;
    // The request that starts at start_, as far as it has been looked at
    // (offsets from start_): the next byte to look at, the "~"s counted
    // before it, and for "RCH" the "~" that ends the nick.
    std::size_t scan_ = 3;
    std::size_t nickEnd_ = kNotFound;
    // Small fields together: one framer per connection.
    std::uint32_t maxRequestBytes_;
    std::uint32_t tildes_ = 0;
    Status failed_ = Status::NeedMore;
    // The "~" at scan_ ends the received bytes of a line (MayEnd), or its
    // wait is over (Ends).
    enum class LineEnd : std::uint8_t { Open, MayEnd, Ends } lineEnd_ = LineEnd::Open;
};

}  // namespace pochta::server
