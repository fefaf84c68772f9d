/*
 * Wraps libsodium's argon2id string hashing at a cost chosen once in the constructor; the hash
 * strings it makes hold their own salt and cost parameters.
 */
#include "server/password_hasher.h"

#include <sodium.h>

#include <stdexcept>

namespace pochta::server {
namespace {
// The data() of an empty view may be null, so libsodium always gets a valid pointer.
const char* bytes(std::string_view text) {
    return text.empty() ? "" : text.data();
}
}  // namespace

PasswordHasher::PasswordHasher(Cost cost)
    : opsLimit_(cost == Cost::Interactive ? crypto_pwhash_OPSLIMIT_INTERACTIVE
                                          : crypto_pwhash_OPSLIMIT_MIN),
      memLimit_(cost == Cost::Interactive ? crypto_pwhash_MEMLIMIT_INTERACTIVE
                                          : crypto_pwhash_MEMLIMIT_MIN) {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot be initialised");
}

// On success, `out` holds a NUL-terminated hash string, which is copied into the returned
// std::string.
std::string PasswordHasher::hash(std::string_view password) const {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, bytes(password), password.size(), opsLimit_, memLimit_,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return {};
    }
    return out;
}

bool PasswordHasher::verify(const std::string& hash, std::string_view password) const {
    // An empty hash (a failed hash()) is rejected without calling libsodium.
    return !hash.empty() &&
           crypto_pwhash_str_verify(hash.c_str(), bytes(password), password.size()) == 0;
}

}  // namespace pochta::server
