// The PROXY protocol header: v1 lines and v2 binary headers as balancers send
// them, LOCAL and UNKNOWN, every cut of a valid header, malformed and
// oversized headers, and the bytes that follow a header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/wire/proxy_header.h"

namespace pochta::server {
namespace {

using Status = ProxyParse::Status;
using Kind = ProxyHeader::Kind;

// "more", "malformed", or the kind with the client's address and port and
// "+N": the bytes left after the header.
std::string render(const ProxyParse& p, std::size_t received) {
    switch (p.status) {
        case Status::NeedMore:
            return "more";
        case Status::Malformed:
            return "malformed";
        case Status::Done:
            break;
    }
    const std::string left = " +" + std::to_string(received - p.header.length);
    switch (p.header.kind) {
        case Kind::Proxied:
            return "proxied " + p.header.address + " " + std::to_string(p.header.port) +
                   (p.header.tls ? " tls" : "") + left;
        case Kind::Local:
            return "local" + left;
        case Kind::Unknown:
            return "unknown" + left;
    }
    return "?";
}

std::string parse(const std::string& bytes) {
    return render(parseProxyHeader(bytes), bytes.size());
}

// A v2 header: signature, version and command, family and transport, the
// block's length and the block.
std::string v2(unsigned versionCommand, unsigned family, const std::vector<unsigned>& block,
               std::size_t extra = 0) {
    std::string out("\r\n\r\n\0\r\nQUIT\n", 12);
    const std::size_t length = block.size() + extra;
    out += static_cast<char>(versionCommand);
    out += static_cast<char>(family);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xff);
    for (unsigned b : block)
        out += static_cast<char>(b);
    out.append(extra, '\x04');
    return out;
}

const std::vector<unsigned> kTcp4Block{192, 0, 2, 7, 192, 0, 2, 1, 0x9c, 0x40, 0x30, 0x39};
// 2001:db8::7 to 2001:db8::1, port 40000 to 12345.
const std::vector<unsigned> kTcp6Block{0x20, 0x01, 0x0d, 0xb8, 0,    0,   0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       7,    0x20, 0x01, 0x0d, 0xb8, 0,   0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0,    1,    0x9c, 0x40, 0x30, 0x39};
const std::vector<unsigned> kMappedBlock{0,   0,  0,    0,    0,   0,  0,   0, 0, 0,  0xff, 0xff,
                                         198, 51, 100,  9,    0,   0,  0,   0, 0, 0,  0,    0,
                                         0,   0,  0xff, 0xff, 198, 51, 100, 1, 0, 80, 0,    81};

struct Case {
    std::string bytes;
    std::string expected;
};

// Valid headers, each alone: every shorter cut of them must wait for more.
const std::vector<Case>& validHeaders() {
    static const std::vector<Case> cases{
        {"PROXY TCP4 192.0.2.7 192.0.2.1 40000 12345\r\n", "proxied 192.0.2.7 40000 +0"},
        {"PROXY TCP4 255.255.255.255 255.255.255.255 65535 65535\r\n",
         "proxied 255.255.255.255 65535 +0"},
        {"PROXY TCP4 0.0.0.0 10.0.0.1 0 1\r\n", "proxied 0.0.0.0 0 +0"},
        {"PROXY TCP6 2001:DB8::7 2001:db8::1 40000 12345\r\n", "proxied 2001:db8::7 40000 +0"},
        {"PROXY TCP6 0:0:0:0:0:0:0:1 ::1 1 2\r\n", "proxied ::1 1 +0"},
        {"PROXY TCP6 :: :: 1 2\r\n", "proxied :: 1 +0"},
        {"PROXY TCP6 1:0:0:2:0:0:0:3 ::1 1 2\r\n", "proxied 1:0:0:2::3 1 +0"},
        {"PROXY TCP6 2001:db8:0:1:1:1:1:1 ::1 1 2\r\n", "proxied 2001:db8:0:1:1:1:1:1 1 +0"},
        {"PROXY TCP6 1:2:3:4:5:6:7:: ::1 1 2\r\n", "proxied 1:2:3:4:5:6:7:0 1 +0"},
        {"PROXY TCP6 ::ffff:198.51.100.9 ::ffff:198.51.100.1 80 81\r\n",
         "proxied 198.51.100.9 80 +0"},
        {"PROXY TCP6 ::FFFF:C633:6409 ::1 80 81\r\n", "proxied 198.51.100.9 80 +0"},
        {"PROXY TCP6 64:ff9b::198.51.100.9 ::1 80 81\r\n", "proxied 64:ff9b::c633:6409 80 +0"},
        // The longest line there can be: 104 bytes.
        {"PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
         "65535 65535\r\n",
         "proxied ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 +0"},
        {"PROXY UNKNOWN\r\n", "unknown +0"},
        {"PROXY UNKNOWN 192.0.2.7 192.0.2.1 40000 12345\r\n", "unknown +0"},
        // UNKNOWN with anything before the CRLF, 107 bytes in all.
        {"PROXY UNKNOWN " + std::string(91, 'x') + "\r\n", "unknown +0"},
        {v2(0x21, 0x11, kTcp4Block), "proxied 192.0.2.7 40000 +0"},
        {v2(0x21, 0x21, kTcp6Block), "proxied 2001:db8::7 40000 +0"},
        {v2(0x21, 0x21, kMappedBlock), "proxied 198.51.100.9 80 +0"},
        // TLVs after the addresses are skipped.
        {v2(0x21, 0x11, kTcp4Block, 7), "proxied 192.0.2.7 40000 +0"},
        {v2(0x21, 0x11, kTcp4Block, kMaxProxyV2Bytes - 16 - 12), "proxied 192.0.2.7 40000 +0"},
        // LOCAL: the balancer's health check; whatever follows the length is ignored.
        {v2(0x20, 0x00, {}), "local +0"},
        {v2(0x20, 0x11, kTcp4Block), "local +0"},
        {v2(0x20, 0xff, {1, 2, 3}), "local +0"},
        // PROXY for what has no usable address: UNSPEC, UDP, UNIX.
        {v2(0x21, 0x00, {}), "unknown +0"},
        {v2(0x21, 0x12, kTcp4Block), "unknown +0"},
        {v2(0x21, 0x22, kTcp6Block), "unknown +0"},
        {v2(0x21, 0x31, {}, 216), "unknown +0"},
    };
    return cases;
}

TEST(ProxyHeader, ReadsValidHeadersAndWaitsOnEveryCut) {
    for (const Case& c : validHeaders()) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(parse(c.bytes), c.expected);
        for (std::size_t cut = 0; cut < c.bytes.size(); ++cut)
            ASSERT_EQ(parse(c.bytes.substr(0, cut)), "more") << "cut at " << cut;
    }
}

TEST(ProxyHeader, LeavesTheBytesAfterTheHeader) {
    const Case cases[] = {
        {"PROXY TCP4 192.0.2.7 192.0.2.1 40000 12345\r\nLOGanna~pw~",
         "proxied 192.0.2.7 40000 +11"},
        {"PROXY UNKNOWN\r\nSCH~", "unknown +4"},
        {"PROXY UNKNOWN\r\n\r\n", "unknown +2"},
        {v2(0x21, 0x11, kTcp4Block) + "SCH~", "proxied 192.0.2.7 40000 +4"},
        {v2(0x20, 0x00, {}) + "PROXY UNKNOWN\r\n", "local +15"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

// haproxy's send-proxy-v2-ssl: an SSL TLV after the addresses whose client
// flag is set says the client's connection was TLS. Any other TLV, a clear
// flag or a TLV list that runs past the block says nothing.
TEST(ProxyHeader, AnSslFieldWithItsClientFlagMarksTheClientsTls) {
    const auto with = [](std::vector<unsigned> block, const std::vector<unsigned>& tlvs) {
        const unsigned family = block == kTcp4Block ? 0x11 : 0x21;
        block.insert(block.end(), tlvs.begin(), tlvs.end());
        return v2(0x21, family, block);
    };
    const std::vector<unsigned> ssl{0x20, 0, 5, 0x01, 0, 0, 0, 0};
    const Case cases[] = {
        {with(kTcp4Block, ssl), "proxied 192.0.2.7 40000 tls +0"},
        {with(kTcp6Block, ssl), "proxied 2001:db8::7 40000 tls +0"},
        {with(kTcp4Block, {0x04, 0, 2, 1, 2, 0x20, 0, 1, 0x05}), "proxied 192.0.2.7 40000 tls +0"},
        {with(kTcp4Block, {0x20, 0, 5, 0x06, 0, 0, 0, 0}), "proxied 192.0.2.7 40000 +0"},
        {with(kTcp4Block, {0x20, 0, 0}), "proxied 192.0.2.7 40000 +0"},
        {with(kTcp4Block, {0x04, 0, 9, 0x20, 0, 1, 0x01}), "proxied 192.0.2.7 40000 +0"},
        {with(kTcp4Block, {0x20, 0}), "proxied 192.0.2.7 40000 +0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

TEST(ProxyHeader, RefusesMalformedAndOversizedHeaders) {
    const std::string ffff = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    const std::vector<std::string> cases{
        // No header at all: a request, another protocol, a lower-case line.
        "LOGanna~pw~",
        "SCH~",
        "GET / HTTP/1.0\r\n\r\n",
        "proxy TCP4 192.0.2.7 192.0.2.1 1 2\r\n",
        "PROXYTCP4",
        "PROXY  TCP4",
        std::string("\r\n\r\n\0\r\nQUIZ\n", 12),
        // v1 fields.
        "PROXY TCP4 192.0.2.07 192.0.2.1 1 2\r\n",
        "PROXY TCP4 256.0.2.7 192.0.2.1 1 2\r\n",
        "PROXY TCP4 192.0.2 192.0.2.1 1 2\r\n",
        "PROXY TCP4 192.0.2.7. 192.0.2.1 1 2\r\n",
        "PROXY TCP4 192.0.2.7 192.0.2.1 65536 2\r\n",
        "PROXY TCP4 192.0.2.7 192.0.2.1 1 02\r\n",
        "PROXY TCP4 192.0.2.7 192.0.2.1 1\r\n",
        "PROXY TCP4 192.0.2.7 192.0.2.1 1 2 3\r\n",
        "PROXY TCP4 192.0.2.7  192.0.2.1 1 2\r\n",
        "PROXY TCP4 ::1 ::1 1 2\r\n",
        "PROXY TCP4 192.0.2.7 192.0.2.1 -1 2\r\n",
        "PROXY TCP6 192.0.2.7 ::1 1 2\r\n",
        "PROXY TCP6 1::2::3 ::1 1 2\r\n",
        "PROXY TCP6 1:2:3:4:5:6:7:8:9 ::1 1 2\r\n",
        "PROXY TCP6 1:2:3:4:5:6:7 ::1 1 2\r\n",
        "PROXY TCP6 1::2:3:4:5:6:7:8 ::1 1 2\r\n",
        "PROXY TCP6 12345::1 ::1 1 2\r\n",
        "PROXY TCP6 :1::2 ::1 1 2\r\n",
        "PROXY TCP6 1::2: ::1 1 2\r\n",
        "PROXY TCP6 ::1.2.3.4:5 ::1 1 2\r\n",
        "PROXY UDP4 192.0.2.7 192.0.2.1 1 2\r\n",
        "PROXY UNKNOWNX\r\n",
        "PROXY \r\n",
        // v1 line ends.
        "PROXY UNKNOWN\n",
        "PROXY UNKNOWN\rX",
        "PROXY TCP4 192.0.2.7\r\n",
        // Too long: no CRLF within 107 bytes.
        "PROXY UNKNOWN " + std::string(92, 'x') + "\r\n",
        "PROXY TCP6 " + ffff + " " + ffff + " 65535 6553500000",
        // v2: version, command, family, transport, short address blocks.
        v2(0x11, 0x11, kTcp4Block),
        v2(0x22, 0x11, kTcp4Block),
        v2(0x2f, 0x11, kTcp4Block),
        v2(0x21, 0x41, kTcp4Block),
        v2(0x21, 0x13, kTcp4Block),
        v2(0x21, 0x11, {192, 0, 2, 7, 192, 0, 2, 1, 0x9c, 0x40, 0x30}),
        v2(0x21, 0x21, kTcp4Block),
        // v2 over the bound.
        v2(0x21, 0x11, kTcp4Block, kMaxProxyV2Bytes - 16 - 12 + 1),
        v2(0x20, 0x00, {}, 0xffff),
    };
    for (const std::string& c : cases)
        EXPECT_EQ(parse(c), "malformed") << testing::PrintToString(c);
}

// A stray sender is turned away at its first wrong byte, before the line or
// the block could be complete, and its reason is given for the log.
TEST(ProxyHeader, RefusesAsSoonAsTheBytesCannotBeAHeader) {
    const Case cases[] = {
        {"L", "not a PROXY header"},
        {"PROXY TCP5", "PROXY line that does not follow the format"},
        {"PROXY TCP4 192.0.2.7 x", "PROXY line that does not follow the format"},
        {"PROXY TCP4 1 2 3 4 5", "PROXY line that does not follow the format"},
        {std::string("\r\n\r\n\0\r\nQUIT\n\x31", 13), "PROXY v2 header of another version"},
        {std::string("\r\n\r\n\0\r\nQUIT\n\x23", 13), "PROXY v2 header with an unknown command"},
        {std::string("\r\n\r\n\0\r\nQUIT\n\x21\x51", 14),
         "PROXY v2 header with an unknown family or transport"},
        {v2(0x21, 0x11, {}, kMaxProxyV2Bytes).substr(0, 16), "PROXY v2 header too long"},
        {v2(0x21, 0x11, {1, 2, 3}).substr(0, 16), "PROXY v2 header with a short address block"},
    };
    for (const Case& c : cases) {
        const ProxyParse p = parseProxyHeader(c.bytes);
        EXPECT_EQ(p.status, Status::Malformed) << testing::PrintToString(c.bytes);
        EXPECT_EQ(p.problem, c.expected) << testing::PrintToString(c.bytes);
    }
}

// The reader gets the connection's reads as they come: the same result
// whether the header comes whole, byte by byte or with the first request,
// the bytes after it kept, and a final answer that later bytes do not move.
TEST(ProxyHeaderReader, ReadsAHeaderOverAnyReadsAndKeepsWhatFollows) {
    const std::string stream = v2(0x21, 0x21, kTcp6Block, 5) + "LOGanna~pw~";
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{16}, stream.size()}) {
        SCOPED_TRACE(piece);
        ProxyHeaderReader reader;
        std::string rest;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const ProxyParse& p = reader.feed(stream.substr(at, piece));
            if (p.status == Status::Done && rest.empty()) {
                rest = std::string(reader.rest());
                // What follows in later reads goes to the requests directly.
                rest += stream.substr(at + piece);
                EXPECT_EQ(p.header.address, "2001:db8::7");
                EXPECT_EQ(p.header.port, 40000);
                break;
            }
            ASSERT_EQ(p.status, Status::NeedMore);
        }
        EXPECT_EQ(rest, "LOGanna~pw~");
    }

    ProxyHeaderReader refused;
    EXPECT_EQ(refused.feed("PROXY TCP4 1.2.3.4 ").status, Status::NeedMore);
    EXPECT_EQ(refused.feed("x").status, Status::Malformed);
    EXPECT_EQ(refused.feed(" 1 2\r\n").status, Status::Malformed);
    EXPECT_EQ(refused.rest(), "");

    ProxyHeaderReader local;
    EXPECT_EQ(local.feed(v2(0x20, 0x00, {})).header.kind, Kind::Local);
    EXPECT_EQ(local.feed("PROXY UNKNOWN\r\n").header.kind, Kind::Local);
    EXPECT_EQ(local.rest(), "");
}

}  // namespace
}  // namespace pochta::server
