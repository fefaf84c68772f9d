/*
 * Turns a peer address text into the key the server's limits count by. parse() tries IPv4 then
 * IPv6 with inet_pton and folds an IPv4-mapped IPv6 address into IPv4. key() then formats the
 * parsed bytes back as text, masked to the chosen width. Text that parses as neither comes back
 * unchanged.
 */
#include "server/base/address_prefix.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace pochta::server {
namespace {

struct Parsed {
    enum class Kind { None, V4, V6 } kind = Kind::None;
    std::array<std::uint8_t, 16> bytes{};  // V4 in the first four
};

Parsed parse(std::string_view address) {
    Parsed parsed;
    // Text this long cannot be an address and stays None; shorter text is copied into a zeroed
    // buffer, so inet_pton gets a terminated string.
    if (address.size() >= INET6_ADDRSTRLEN)
        return parsed;
    char text[INET6_ADDRSTRLEN] = {};
    std::memcpy(text, address.data(), address.size());
    if (inet_pton(AF_INET, text, parsed.bytes.data()) == 1) {
        parsed.kind = Parsed::Kind::V4;
    } else if (inet_pton(AF_INET6, text, parsed.bytes.data()) == 1) {
        static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(parsed.bytes.data(), kMapped, sizeof kMapped) == 0) {
            std::memmove(parsed.bytes.data(), parsed.bytes.data() + 12, 4);
            parsed.kind = Parsed::Kind::V4;
        } else {
            parsed.kind = Parsed::Kind::V6;
        }
    }
    return parsed;
}

std::string v4(const Parsed& parsed, int bits) {
    std::array<std::uint8_t, 4> b{};
    std::memcpy(b.data(), parsed.bytes.data(), 4);
    if (bits == 24)
        b[3] = 0;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, b.data(), text, sizeof text);
    return bits == 24 ? std::string(text) + "/24" : std::string(text);
}

std::string v6Network(const Parsed& parsed) {
    std::array<std::uint8_t, 16> b{};
    // Only the first eight bytes are kept, which zeroes the host half: 2001:db8:1:2:aa::1 becomes
    // 2001:db8:1:2::/64.
    std::memcpy(b.data(), parsed.bytes.data(), 8);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, b.data(), text, sizeof text);
    return std::string(text) + "/64";
}

// IPv4 kept to `v4Bits` (32 or 24), IPv6 always by its /64; any other text
// as it is.
std::string key(std::string_view address, int v4Bits) {
    const Parsed parsed = parse(address);
    switch (parsed.kind) {
        case Parsed::Kind::V4:
            return v4(parsed, v4Bits);
        case Parsed::Kind::V6:
            return v6Network(parsed);
        case Parsed::Kind::None:
            break;
    }
    return std::string(address);
}

}  // namespace

std::string addressKey(std::string_view address) {
    return key(address, 32);
}

std::string prefixKey(std::string_view address) {
    return key(address, 24);
}

}  // namespace pochta::server
