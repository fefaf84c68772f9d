/*
 * Builds a key by appending each part to `kind` after a colon, escaping bytes within the parts so
 * that a part's content can never pass for a separator.
 */
#include "server/store/database_identity.h"

namespace pochta::server {

std::string identityKey(std::string_view kind, std::initializer_list<std::string_view> parts) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string key(kind);
    for (const std::string_view part : parts) {
        key += ':';
        for (const char c : part) {
            const auto byte = static_cast<unsigned char>(c);
            // Escaping ':' and '%' keeps the joins unambiguous: ':' is byte 0x3A, so it becomes
            // '%', kHex[3] and kHex[10], that is "%3A".
            if (byte < 0x20 || byte == 0x7F || c == '%' || c == ':') {
                key += '%';
                key += kHex[byte >> 4];
                key += kHex[byte & 0x0F];
            } else {
                key += c;
            }
        }
    }
    return key;
}

}  // namespace pochta::server
