#include "server/room/password_hasher.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <thread>

namespace pochta::server {
namespace {
const char* bytes(std::string_view text) {
    return text.empty() ? "" : text.data();
}
}  // namespace

PasswordHasher::PasswordHasher(Cost cost, std::chrono::milliseconds testDelay)
    : opsLimit_(cost == Cost::Interactive ? crypto_pwhash_OPSLIMIT_INTERACTIVE
                                          : crypto_pwhash_OPSLIMIT_MIN),
      memLimit_(cost == Cost::Interactive ? crypto_pwhash_MEMLIMIT_INTERACTIVE
                                          : crypto_pwhash_MEMLIMIT_MIN),
      testDelay_(testDelay) {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot be initialised");
}

void PasswordHasher::waitTestDelay() const {
    if (testDelay_.count() > 0)
        std::this_thread::sleep_for(testDelay_);
}

std::string PasswordHasher::hash(std::string_view password) const {
    waitTestDelay();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, bytes(password), password.size(), opsLimit_, memLimit_,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return {};
    }
    return out;
}

namespace {

// The parts of an argon2id hash string as crypto_pwhash_str writes it:
// "$argon2id$v=19$m=KIB,t=PASSES,p=1$SALT$HASH", salt and hash in base64
// without padding.
struct Argon2idHash {
    unsigned long long passes = 0;
    std::size_t memoryBytes = 0;
    unsigned char salt[crypto_pwhash_SALTBYTES] = {};
    unsigned char hash[64] = {};
    std::size_t hashBytes = 0;
};

bool readNumber(std::string_view& text, std::string_view prefix, unsigned long long& out) {
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end == text.data())
        return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool readBase64(std::string_view& text, unsigned char* out, std::size_t capacity,
                std::size_t& length) {
    const std::size_t end = std::min(text.find('$'), text.size());
    if (sodium_base642bin(out, capacity, text.data(), end, nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0) {
        return false;
    }
    text.remove_prefix(end);
    return true;
}

std::optional<Argon2idHash> parse(std::string_view text) {
    Argon2idHash h;
    unsigned long long kib = 0, lanes = 0;
    std::size_t saltBytes = 0;
    if (!text.starts_with("$argon2id$v=19$"))
        return std::nullopt;
    text.remove_prefix(std::string_view("$argon2id$v=19$").size());
    if (!readNumber(text, "m=", kib) || !readNumber(text, ",t=", h.passes) ||
        !readNumber(text, ",p=", lanes) || lanes != 1 || !text.starts_with('$')) {
        return std::nullopt;
    }
    text.remove_prefix(1);
    if (!readBase64(text, h.salt, sizeof h.salt, saltBytes) || saltBytes != sizeof h.salt ||
        !text.starts_with('$')) {
        return std::nullopt;
    }
    text.remove_prefix(1);
    if (!readBase64(text, h.hash, sizeof h.hash, h.hashBytes) || !text.empty() ||
        h.hashBytes < crypto_pwhash_BYTES_MIN || kib > SIZE_MAX / 1024) {
        return std::nullopt;
    }
    h.memoryBytes = static_cast<std::size_t>(kib) * 1024;
    return h;
}

}  // namespace

// libsodium's crypto_pwhash_str_verify answers -1 with errno EINVAL both for
// a wrong password and for a check it could not do (no memory for argon2's
// blocks), so the server would refuse a right password as wrong. An argon2id
// hash is therefore checked by computing it again with crypto_pwhash, which
// reports a failure as such, and comparing in constant time. Other hash
// strings (no other kind is ever written) go to crypto_pwhash_str_verify.
PasswordHasher::Verification PasswordHasher::verify(const std::string& hash,
                                                    std::string_view password) const {
    waitTestDelay();
    if (hash.empty())
        return {Verdict::Mismatch, 0};
    const std::optional<Argon2idHash> parsed = parse(hash);
    if (!parsed) {
        errno = 0;
        if (crypto_pwhash_str_verify(hash.c_str(), bytes(password), password.size()) == 0)
            return {Verdict::Match, 0};
        return errno == EINVAL ? Verification{Verdict::Mismatch, 0}
                               : Verification{Verdict::Failed, errno};
    }
    unsigned char computed[sizeof parsed->hash];
    errno = 0;
    if (crypto_pwhash(computed, parsed->hashBytes, bytes(password), password.size(), parsed->salt,
                      parsed->passes, parsed->memoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return {Verdict::Failed, errno};
    }
    if (sodium_memcmp(computed, parsed->hash, parsed->hashBytes) != 0)
        return {Verdict::Mismatch, 0};
    return {Verdict::Match, 0};
}

}  // namespace pochta::server
