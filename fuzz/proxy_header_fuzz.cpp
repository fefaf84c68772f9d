// Fuzz target: the PROXY protocol header on any first bytes of a connection.
// The answer must not depend on how the bytes were cut into reads: the reader
// fed one byte at a time, and in reads of 1 to 7 bytes, ends as the whole
// parse does with the same bytes left over. Once a prefix is Done or
// Malformed every longer input says the same; waiting never holds more than
// the bounds; a header never claims more bytes than came. A client address
// read from a header reads back the same from a v1 line that carries it.
// Besides the input as it is, its first 18 bytes are made into a v2 TCP over
// IPv6 header (address and port), whose address must survive the same trip.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "server/wire/proxy_header.h"

namespace {

using pochta::server::kMaxProxyV1Bytes;
using pochta::server::kMaxProxyV2Bytes;
using pochta::server::parseProxyHeader;
using pochta::server::ProxyHeader;
using pochta::server::ProxyHeaderReader;
using pochta::server::ProxyParse;
using Status = ProxyParse::Status;

bool same(const ProxyParse& a, const ProxyParse& b) {
    return a.status == b.status && a.header.kind == b.header.kind &&
           a.header.address == b.header.address && a.header.port == b.header.port &&
           a.header.length == b.header.length;
}

void checkReader(std::string_view stream, const ProxyParse& whole, bool bytewise) {
    ProxyHeaderReader reader;
    std::size_t fed = 0;
    while (fed < stream.size()) {
        const std::size_t chunk = bytewise ? 1 : 1 + fed % 7;
        const ProxyParse& p = reader.feed(stream.substr(fed, chunk));
        fed += std::min(chunk, stream.size() - fed);
        if (p.status != Status::NeedMore)
            break;
    }
    reader.feed(stream.substr(fed));  // ignored once final
    FUZZ_CHECK(same(reader.feed({}), whole));
    if (whole.status == Status::Done) {
        const std::string_view rest = reader.rest();
        // What the reader keeps past the header is the stream's next bytes.
        FUZZ_CHECK(stream.substr(whole.header.length).starts_with(rest));
        FUZZ_CHECK(whole.header.length + rest.size() <= stream.size());
    }
}

// A client address reads back the same from a v1 line.
void checkAddressTrip(const ProxyHeader& header) {
    const bool six = header.address.find(':') != std::string::npos;
    const std::string port = std::to_string(header.port);
    const std::string line = std::string("PROXY ") + (six ? "TCP6 " : "TCP4 ") + header.address +
                             " " + header.address + " " + port + " 1\r\n";
    const ProxyParse again = parseProxyHeader(line);
    FUZZ_CHECK(again.status == Status::Done);
    FUZZ_CHECK(again.header.kind == ProxyHeader::Kind::Proxied);
    FUZZ_CHECK(again.header.address == header.address);
    FUZZ_CHECK(again.header.port == header.port);
    FUZZ_CHECK(again.header.length == line.size());
}

void check(std::string_view stream) {
    const ProxyParse whole = parseProxyHeader(stream);
    switch (whole.status) {
        case Status::NeedMore:
            FUZZ_CHECK(stream.size() < std::max(kMaxProxyV1Bytes, kMaxProxyV2Bytes));
            if (!stream.empty() && stream[0] == 'P')
                FUZZ_CHECK(stream.size() < kMaxProxyV1Bytes);
            break;
        case Status::Malformed:
            FUZZ_CHECK(!whole.problem.empty());
            break;
        case Status::Done:
            FUZZ_CHECK(whole.header.length > 0 && whole.header.length <= stream.size());
            FUZZ_CHECK(whole.header.length <= std::max(kMaxProxyV1Bytes, kMaxProxyV2Bytes));
            if (whole.header.kind == ProxyHeader::Kind::Proxied)
                checkAddressTrip(whole.header);
            else
                FUZZ_CHECK(whole.header.address.empty());
            break;
    }
    // A final answer at a prefix stays: later bytes never change it.
    const std::size_t limit = std::min(stream.size(), kMaxProxyV2Bytes + 2);
    for (std::size_t cut = 0; cut <= limit; ++cut) {
        const ProxyParse p = parseProxyHeader(stream.substr(0, cut));
        if (p.status != Status::NeedMore) {
            FUZZ_CHECK(same(p, whole));
            break;
        }
    }
    checkReader(stream, whole, true);
    checkReader(stream, whole, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    check(stream);
    if (size >= 18) {
        // A v2 TCP over IPv6 header around 16 bytes of address and a port.
        std::string header("\r\n\r\n\0\r\nQUIT\n\x21\x21\x00\x24", 16);
        header.append(stream.substr(0, 16));
        header.append(16, '\0');
        header.append(stream.substr(16, 2));
        header.append(2, '\0');
        const ProxyParse p = parseProxyHeader(header);
        FUZZ_CHECK(p.status == Status::Done && p.header.kind == ProxyHeader::Kind::Proxied);
        FUZZ_CHECK(p.header.length == header.size());
        checkAddressTrip(p.header);
        check(header);
    }
    return 0;
}
