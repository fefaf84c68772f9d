/*
 * Builds a reply by encoding text to code page 1251 once into a shared, unchangeable string, or by
 * wrapping bytes already encoded.
 */
#include "server/wire/reply.h"

#include "protocol/cp1251.h"

namespace pochta::server {

Reply::Reply(std::u16string_view text)
    : bytes_(std::make_shared<const std::string>(encodeCp1251(text))) {}

Reply Reply::fromBytes(std::string bytes) {
    return Reply(std::make_shared<const std::string>(std::move(bytes)));
}

std::u16string Reply::text() const {
    return decodeCp1251(*bytes_);
}

}  // namespace pochta::server
