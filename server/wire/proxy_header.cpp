/*
 * Parses a PROXY header of either version from the bytes received so far, letting the first byte
 * choose which reader runs. Each call parses from the start of the buffer, so ProxyHeaderReader,
 * which appends each read and parses again, reaches the same answer however the bytes were split.
 * The v1 reader checks the growing line with couldBeV1 so it can refuse early, then splits the
 * whole line into fields and checks the addresses and ports. The v2 reader checks the fixed 16
 * bytes piece by piece as they arrive, then reads the source address and the SSL TLV.
 */
#include "server/wire/proxy_header.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "protocol/number_reading.h"

namespace pochta::server {
namespace {

using Status = ProxyParse::Status;
using Kind = ProxyHeader::Kind;

constexpr std::string_view kV1Start = "PROXY ";
constexpr std::string_view kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);
// Bytes 0 to 11 are the signature, 12 is version and command, 13 is family and transport, and 14
// and 15 hold the big-endian length of what follows; a v2 header is these 16 bytes plus that
// length.
constexpr std::size_t kV2Fixed = 16;  // signature, version and command, family, length

// The v2 family and transport byte for TCP over IPv4 and IPv6, and the
// address block each needs (two addresses, two ports).
constexpr unsigned kTcp4 = 0x11;
constexpr unsigned kTcp6 = 0x21;
// IPv4 needs two 4-byte addresses and two 2-byte ports (12 bytes); IPv6 needs two 16-byte
// addresses and two ports (36 bytes).
constexpr std::size_t kTcp4Block = 12;
constexpr std::size_t kTcp6Block = 36;

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

ProxyParse needMore() {
    return {};
}

ProxyParse malformed(std::string_view problem) {
    return {Status::Malformed, {}, problem};
}

// tls starts false; only readV2 sets it, after this returns.
ProxyParse done(Kind kind, std::size_t length, std::string address = {}, std::uint16_t port = 0) {
    return {Status::Done, {kind, std::move(address), port, length, false}, {}};
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number without leading zeros, at most `max`.
std::optional<unsigned> decimal(std::string_view s, unsigned max) {
    // At most five digits keeps the value below 100000, so the loop cannot overflow before the max
    // check; "0" passes but "07" does not.
    if (s.empty() || s.size() > 5 || (s.size() > 1 && s[0] == '0'))
        return std::nullopt;
    unsigned value = 0;
    for (char c : s) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

std::optional<Ipv4> parseIpv4(std::string_view s) {
    Ipv4 out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t dot = s.find('.');
        // A dot must follow each of the first three numbers and none may follow the fourth:
        // "1.2.3" fails at the third number, "1.2.3.4.5" at the fourth.
        if ((dot == std::string_view::npos) != (i == out.size() - 1))
            return std::nullopt;
        const auto part = decimal(s.substr(0, dot), 255);
        if (!part)
            return std::nullopt;
        out[i] = static_cast<std::uint8_t>(*part);
        s.remove_prefix(dot == std::string_view::npos ? s.size() : dot + 1);
    }
    return out;
}

// Hex groups separated by ":", at most one "::" standing for one or more
// zero groups, and the last 32 bits may be written as IPv4.
std::optional<Ipv6> parseIpv6(std::string_view s) {
    std::array<std::uint16_t, 8> groups{};
    std::size_t count = 0;
    std::optional<std::size_t> gap;  // where "::" stands, in groups
    // A leading "::" puts the gap before any group; a single leading ":" cannot start an address.
    if (s.starts_with("::")) {
        gap = 0;
        s.remove_prefix(2);
    } else if (s.starts_with(":")) {
        return std::nullopt;
    }
    while (!s.empty()) {
        const std::size_t colon = s.find(':');
        const std::string_view piece = s.substr(0, colon);
        // A piece with a dot is the IPv4 tail. It must be last (no colon after it) and fills two
        // groups, so at most six groups may come before it.
        if (piece.find('.') != std::string_view::npos) {
            const auto v4 = parseIpv4(piece);
            if (colon != std::string_view::npos || !v4 || count > 6)
                return std::nullopt;
            groups[count++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
            groups[count++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
            break;
        }
        // An empty piece (three colons in a row), more than four hex digits, or a ninth group is
        // refused.
        if (piece.empty() || piece.size() > 4 || count == groups.size())
            return std::nullopt;
        unsigned value = 0;
        for (char c : piece) {
            const int digit = hexDigitValue(c);
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups[count++] = static_cast<std::uint16_t>(value);
        if (colon == std::string_view::npos)
            break;
        s.remove_prefix(colon + 1);
        // A colon right after the one just removed makes "::". gap records how many groups came
        // before it, and only one gap is allowed.
        if (s.starts_with(":")) {
            if (gap)
                return std::nullopt;
            gap = count;
            s.remove_prefix(1);
        } else if (s.empty()) {
            return std::nullopt;  // a single ":" at the end
        }
    }
    // With a gap, at least one zero group must be filled in, so at most seven groups may be read.
    // For "2001:db8::1" the groups are 2001, db8 and 1 with gap 2: the 1 moves to index 7 and
    // indexes 2 to 6 become 0.
    if (gap) {
        if (count > groups.size() - 1)
            return std::nullopt;
        std::copy_backward(groups.begin() + static_cast<std::ptrdiff_t>(*gap),
                           groups.begin() + static_cast<std::ptrdiff_t>(count), groups.end());
        std::fill_n(groups.begin() + static_cast<std::ptrdiff_t>(*gap), groups.size() - count, 0);
    } else if (count != groups.size()) {
        return std::nullopt;
    }
    Ipv6 out{};
    // Each group is written high byte first.
    for (std::size_t i = 0; i < groups.size(); ++i) {
        out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
    }
    return out;
}

std::string ipv4Text(const std::uint8_t* bytes) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            text += '.';
        text += std::to_string(bytes[i]);
    }
    return text;
}

// The canonical short form; an IPv4-mapped address as IPv4.
std::string ipv6Text(const Ipv6& a) {
    // Ten zero bytes followed by two 0xff bytes mark an IPv4-mapped address, whose last four bytes
    // are the IPv4 address.
    constexpr std::array<std::uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(kMapped.begin(), kMapped.end(), a.begin()))
        return ipv4Text(a.data() + 12);
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < groups.size(); ++i)
        groups[i] = static_cast<unsigned>(a[2 * i] << 8 | a[2 * i + 1]);
    // The longest run of two or more zero groups (the first of equals).
    std::size_t bestStart = groups.size(), bestLength = 1;
    for (std::size_t i = 0; i < groups.size();) {
        std::size_t j = i;
        while (j < groups.size() && groups[j] == 0)
            ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        // Steps past a whole zero run at once, or past one group when there was none, so each
        // group is looked at once.
        i = j == i ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // The run is printed as "::" and skipped, and the next group needs no colon because the
        // text already ends with one: 2001:db8:0:0:0:0:0:7 becomes "2001:db8::7".
        if (i == bestStart) {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && !text.ends_with(':'))
            text += ':';
        bool started = false;
        // Leading zeros of a group are dropped, but its last digit is always written, so a zero
        // group outside the run reads "0".
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (groups[i] >> shift) & 0xf;
            if (digit != 0 || started || shift == 0) {
                text += kHex[digit];
                started = true;
            }
        }
    }
    return text;
}

// Whether `line`, a v1 line so far without its CRLF, can still begin a valid
// one. Prefix-closed: every prefix of a line that passes passes too.
bool couldBeV1(std::string_view line) {
    // The line is compared with "PROXY " only as far as either of them goes, so "PRO" still
    // passes.
    const std::size_t start = std::min(line.size(), kV1Start.size());
    if (line.substr(0, start) != kV1Start.substr(0, start))
        return false;
    const std::string_view rest = line.substr(start);
    for (const std::string_view protocol : {"TCP4 ", "TCP6 ", "UNKNOWN"}) {
        // A rest no longer than a protocol passes if it is that protocol's beginning ("TC" passes
        // for both TCP ones); a longer rest must start with the whole protocol.
        if (rest.size() <= protocol.size()) {
            if (protocol.starts_with(rest))
                return true;
            continue;
        }
        if (!rest.starts_with(protocol))
            continue;
        const std::string_view fields = rest.substr(protocol.size());
        // After UNKNOWN only a blank may come; what follows the blank is not checked.
        if (protocol == "UNKNOWN")
            return fields[0] == ' ';
        // Source, destination and the two ports: three blanks between them,
        // one each, in the characters of the family's addresses.
        const std::string_view allowed =
            protocol == "TCP4 " ? "0123456789." : "0123456789abcdefABCDEF:.";
        std::size_t blanks = 0;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i] == ' ') {
                if (i == 0 || fields[i - 1] == ' ' || ++blanks > 3)
                    return false;
            } else if (allowed.find(fields[i]) == std::string_view::npos) {
                return false;
            }
        }
        return true;
    }
    return false;
}

// A whole v1 line without its CRLF.
ProxyParse readV1Line(std::string_view line, std::size_t length) {
    // readV1 calls this only after couldBeV1 passed and the line is longer than "PROXY ", so the
    // prefix is there to drop.
    const std::string_view rest = line.substr(kV1Start.size());
    // UNKNOWN alone, or followed by a blank and anything: Done without an address.
    if (rest == "UNKNOWN" || rest.starts_with("UNKNOWN "))
        return done(Kind::Unknown, length);
    std::array<std::string_view, 5> fields;  // protocol, source, destination, ports
    std::string_view left = rest;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t blank = left.find(' ');
        // Exactly four blanks make five fields, and the last field has no blank after it.
        if ((blank == std::string_view::npos) != (i == fields.size() - 1))
            return malformed("PROXY line with a wrong number of fields");
        fields[i] = left.substr(0, blank);
        left.remove_prefix(blank == std::string_view::npos ? left.size() : blank + 1);
    }
    // Both ports and both addresses must be valid, though only the source ones are kept.
    const auto sourcePort = decimal(fields[3], 65535);
    if (!sourcePort || !decimal(fields[4], 65535))
        return malformed("PROXY line with a bad port");
    if (fields[0] == "TCP4") {
        const auto source = parseIpv4(fields[1]);
        if (!source || !parseIpv4(fields[2]))
            return malformed("PROXY line with a bad IPv4 address");
        return done(Kind::Proxied, length, ipv4Text(source->data()),
                    static_cast<std::uint16_t>(*sourcePort));
    }
    if (fields[0] == "TCP6") {
        const auto source = parseIpv6(fields[1]);
        if (!source || !parseIpv6(fields[2]))
            return malformed("PROXY line with a bad IPv6 address");
        return done(Kind::Proxied, length, ipv6Text(*source),
                    static_cast<std::uint16_t>(*sourcePort));
    }
    return malformed("PROXY line with an unknown protocol");
}

ProxyParse readV1(std::string_view r) {
    // Only the first 107 bytes are searched, so a line with no end within the bound is refused
    // instead of waited for.
    const std::string_view window = r.substr(0, kMaxProxyV1Bytes);
    // Stopping at either CR or LF lets a bare LF be reported as such rather than read as part of
    // the line.
    const std::size_t stop = window.find_first_of("\r\n");
    const std::string_view line = window.substr(0, stop);
    if (!couldBeV1(line)) {
        return malformed(line.starts_with(kV1Start) ? "PROXY line that does not follow the format"
                                                    : "not a PROXY header");
    }
    if (stop == std::string_view::npos) {
        if (r.size() >= kMaxProxyV1Bytes)
            return malformed("PROXY line without CRLF in 107 bytes");
        return needMore();
    }
    // The end came at or before the blank after PROXY, so no protocol follows.
    if (stop <= kV1Start.size())
        return malformed("PROXY line that does not follow the format");
    if (r[stop] == '\n')
        return malformed("PROXY line ended by LF without CR");
    // The LF would be at index 107 or later, beyond the 107-byte bound: stop 105 gives a 107-byte
    // header, while stop 106 is refused.
    if (stop + 1 >= kMaxProxyV1Bytes)
        return malformed("PROXY line without CRLF in 107 bytes");
    // Only the CR has arrived; the next read decides.
    if (stop + 1 == r.size())
        return needMore();
    if (r[stop + 1] != '\n')
        return malformed("PROXY line ended by CR without LF");
    // The header's length counts the CRLF.
    return readV1Line(line, stop + 2);
}

// Whether the TLVs after a v2 address block hold an SSL one whose client
// flag says the client's connection to the balancer used TLS (haproxy's
// send-proxy-v2-ssl). A TLV that runs past the block ends the reading: the
// TLVs are the balancer's extras, and a broken one only loses that flag.
bool tlsNamed(std::string_view tlvs) {
    constexpr std::uint8_t kSslType = 0x20;
    constexpr std::uint8_t kClientSsl = 0x01;
    // Each TLV is a type byte, a two-byte big-endian length and that many value bytes, so fewer
    // than three bytes left cannot hold another one.
    while (tlvs.size() >= 3) {
        const auto type = static_cast<std::uint8_t>(tlvs[0]);
        const std::size_t length = static_cast<std::size_t>(
            static_cast<std::uint8_t>(tlvs[1]) << 8 | static_cast<std::uint8_t>(tlvs[2]));
        if (3 + length > tlvs.size())
            return false;
        // The SSL TLV's first value byte holds the client flags.
        if (type == kSslType && length >= 1 && (static_cast<std::uint8_t>(tlvs[3]) & kClientSsl))
            return true;
        tlvs.remove_prefix(3 + length);
    }
    return false;
}

ProxyParse readV2(std::string_view r) {
    // The bytes are compared with the signature only as far as they go, so a wrong byte fails at
    // once.
    const std::size_t start = std::min(r.size(), kV2Signature.size());
    if (r.substr(0, start) != kV2Signature.substr(0, start))
        return malformed("not a PROXY header");
    // Byte 12 has not arrived yet.
    if (r.size() <= kV2Signature.size())
        return needMore();
    const auto versionCommand = static_cast<std::uint8_t>(r[12]);
    // The high nibble is the version and the low nibble the command, 0 being LOCAL and 1 PROXY.
    if (versionCommand >> 4 != 2)
        return malformed("PROXY v2 header of another version");
    const unsigned command = versionCommand & 0xf;
    if (command > 1)
        return malformed("PROXY v2 header with an unknown command");
    const bool local = command == 0;
    if (r.size() < 14)
        return needMore();
    // A LOCAL header's family is ignored, whatever it says.
    const auto family = static_cast<std::uint8_t>(r[13]);
    // The high nibble is the address family, refused above 3, and the low nibble the transport,
    // refused above 2. Accepted pairs other than kTcp4 and kTcp6 end as Unknown.
    if (!local && (family >> 4 > 3 || (family & 0xf) > 2))
        return malformed("PROXY v2 header with an unknown family or transport");
    if (r.size() < kV2Fixed)
        return needMore();
    const std::size_t block = static_cast<std::size_t>(static_cast<std::uint8_t>(r[14]) << 8 |
                                                       static_cast<std::uint8_t>(r[15]));
    const std::size_t length = kV2Fixed + block;
    // The bound is checked from the length field alone, so a header that claims more is refused at
    // its 16th byte without waiting for the block.
    if (length > kMaxProxyV2Bytes)
        return malformed("PROXY v2 header too long");
    // A block too short for the family's addresses is refused before waiting for it; any bytes
    // past the addresses are read as TLVs.
    if (!local &&
        ((family == kTcp4 && block < kTcp4Block) || (family == kTcp6 && block < kTcp6Block)))
        return malformed("PROXY v2 header with a short address block");
    if (r.size() < length)
        return needMore();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.data());
    const auto portAt = [&](std::size_t at) {
        return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
    };
    // A LOCAL header's block is ignored, but its bytes count in length, so they are still dropped
    // from the stream.
    if (local)
        return done(Kind::Local, length);
    ProxyParse parse;
    if (family == kTcp4) {
        // The source address starts at byte 16, and the source port follows both addresses at byte
        // 24.
        parse = done(Kind::Proxied, length, ipv4Text(bytes + kV2Fixed), portAt(kV2Fixed + 8));
        parse.header.tls = tlsNamed(r.substr(kV2Fixed + kTcp4Block, block - kTcp4Block));
    } else if (family == kTcp6) {
        Ipv6 source;
        std::copy_n(bytes + kV2Fixed, source.size(), source.begin());
        // The source address takes bytes 16 to 31, and the source port follows both addresses at
        // byte 48.
        parse = done(Kind::Proxied, length, ipv6Text(source), portAt(kV2Fixed + 32));
        parse.header.tls = tlsNamed(r.substr(kV2Fixed + kTcp6Block, block - kTcp6Block));
    } else {
        // Any other accepted family and transport: Done, without an address.
        parse = done(Kind::Unknown, length);
    }
    return parse;
}

}  // namespace

ProxyParse parseProxyHeader(std::string_view received) {
    if (received.empty())
        return needMore();
    // The first byte chooses the reader: "P" can begin only v1, and the signature's first byte can
    // begin only v2.
    if (received[0] == kV1Start[0])
        return readV1(received);
    if (received[0] == kV2Signature[0])
        return readV2(received);
    return malformed("not a PROXY header");
}

const ProxyParse& ProxyHeaderReader::feed(std::string_view bytes) {
    if (result_.status != Status::NeedMore)
        return result_;
    received_.append(bytes);
    // received_ grows until a final result; the readers turn NeedMore into Malformed at 107 bytes
    // for v1 and for a v2 length above 1024, so the buffer's growth is bounded.
    result_ = parseProxyHeader(received_);
    return result_;
}

std::string_view ProxyHeaderReader::rest() const {
    // Empty until Done; after that, all bytes past header.length, which is empty when the last
    // read ended with the header.
    if (result_.status != Status::Done)
        return {};
    return std::string_view(received_).substr(result_.header.length);
}

}  // namespace pochta::server
