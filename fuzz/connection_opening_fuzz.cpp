// Fuzz target: what a connection is, from any first bytes, under each of the
// four settings (a PROXY header expected or not, TLS served or not). The
// decision must not depend on how the bytes were cut into reads: fed whole,
// in two reads cut at every place, and a byte at a time, it ends the same
// (status, header, the bytes kept past the header), and the bytes kept past
// the header followed by the bytes not yet fed are exactly the stream after
// the header: nothing is lost or read twice, whichever read decided. The
// decision is the header parser's where it judges, then the first byte's:
// TLS only when TLS is served and that byte begins a handshake record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "server/wire/connection_opening.h"
#include "server/wire/proxy_header.h"

namespace {

using pochta::server::ConnectionOpening;
using pochta::server::kTlsHandshakeRecord;
using pochta::server::parseProxyHeader;
using pochta::server::ProxyHeader;
using pochta::server::ProxyParse;
using Status = ConnectionOpening::Status;

struct Outcome {
    Status status = Status::NeedMore;
    std::optional<ProxyHeader> header;
    std::string rest;     // kept past the header
    std::size_t fed = 0;  // bytes of the stream fed until the decision
};

bool same(const Outcome& a, const Outcome& b) {
    if (a.status != b.status || a.header.has_value() != b.header.has_value())
        return false;
    if (a.header) {
        const ProxyHeader& x = *a.header;
        const ProxyHeader& y = *b.header;
        if (x.kind != y.kind || x.address != y.address || x.port != y.port ||
            x.length != y.length || x.tls != y.tls)
            return false;
    }
    return true;
}

// Feeds `stream` in reads of the sizes `next` gives until a decision.
template <typename Next>
Outcome feed(ConnectionOpening::Settings settings, std::string_view stream, Next next) {
    ConnectionOpening opening(settings);
    Outcome out;
    out.status = opening.feed({}).status;
    while (out.status == Status::NeedMore && out.fed < stream.size()) {
        const std::size_t n = std::min(next(out.fed), stream.size() - out.fed);
        const ConnectionOpening::Decision& d = opening.feed(stream.substr(out.fed, n));
        out.fed += n;
        out.status = d.status;
    }
    const ConnectionOpening::Decision& d =
        opening.feed(out.status == Status::NeedMore ? "" : "more bytes, ignored once decided");
    FUZZ_CHECK(d.status == out.status);
    out.header = d.header;
    out.rest = std::string(opening.rest());
    return out;
}

void check(ConnectionOpening::Settings settings, std::string_view stream) {
    const Outcome whole = feed(settings, stream, [&](std::size_t) { return stream.size(); });
    // The parser's and the first byte's judgement.
    std::size_t headerLength = 0;
    if (settings.proxyHeader) {
        const ProxyParse parse = parseProxyHeader(stream);
        if (parse.status == ProxyParse::Status::Malformed) {
            FUZZ_CHECK(whole.status == Status::Malformed);
            return;
        }
        if (parse.status == ProxyParse::Status::NeedMore) {
            FUZZ_CHECK(whole.status == Status::NeedMore && !whole.header);
            return;
        }
        // A whole header and nothing after it: undecided, where TLS is served.
        if (whole.status == Status::NeedMore) {
            FUZZ_CHECK(settings.tls && parse.header.length == stream.size());
            return;
        }
        FUZZ_CHECK(whole.header && whole.header->length == parse.header.length);
        headerLength = parse.header.length;
    } else {
        FUZZ_CHECK(!whole.header);
    }
    const std::string_view after = stream.substr(headerLength);
    const bool local = whole.header && whole.header->kind == ProxyHeader::Kind::Local;
    if (!settings.tls || local) {
        FUZZ_CHECK(whole.status == Status::Plain);
    } else if (after.empty()) {
        FUZZ_CHECK(whole.status == Status::NeedMore);
    } else {
        FUZZ_CHECK(whole.status == (after[0] == kTlsHandshakeRecord ? Status::Tls : Status::Plain));
    }
    if (whole.status != Status::NeedMore && (settings.proxyHeader || settings.tls))
        FUZZ_CHECK(whole.rest == after);

    // Every cut into two reads, and a byte at a time, decide the same and
    // lose nothing.
    const auto agrees = [&](const Outcome& cut) {
        FUZZ_CHECK(same(cut, whole));
        if (cut.status == Status::Plain || cut.status == Status::Tls) {
            if (settings.proxyHeader || settings.tls)
                FUZZ_CHECK(cut.rest + std::string(stream.substr(cut.fed)) == after);
        }
    };
    const std::size_t limit = std::min<std::size_t>(stream.size(), 64);
    for (std::size_t at = 1; at < limit; ++at)
        agrees(
            feed(settings, stream, [&](std::size_t fed) { return fed == 0 ? at : stream.size(); }));
    agrees(feed(settings, stream, [](std::size_t) { return std::size_t{1}; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    for (const bool proxy : {false, true})
        for (const bool tls : {false, true})
            check({proxy, tls}, stream);
    return 0;
}
