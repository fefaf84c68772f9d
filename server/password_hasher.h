// Password hashing with libsodium's argon2id (crypto_pwhash_str). The server
// stores only the hash string, which carries its own salt and cost, so
// verify() works for hashes of any cost.
//
// Cost::Interactive is libsodium's interactive level (64 MiB, about 50-100 ms
// on this class of machine) and is the default everywhere. Cost::Minimal is
// for tests only (the hidden --weak-password-hash option), where hundreds of
// sign-ups would otherwise take minutes.
//
// Both calls are CPU-heavy and thread-safe; the server runs them on a worker
// thread, never on its network loop. The constructor throws when libsodium
// cannot start; the calls never throw: hash() returns an empty string when
// memory for the hash cannot be had, and verify() is false for it.
#pragma once

#include <string>
#include <string_view>

namespace pochta::server {

class PasswordHasher {
  public:
    enum class Cost { Interactive, Minimal };

    explicit PasswordHasher(Cost cost = Cost::Interactive);

    std::string hash(std::string_view password) const;
    bool verify(const std::string& hash, std::string_view password) const;

  private:
    unsigned long long opsLimit_;
    std::size_t memLimit_;
};

}  // namespace pochta::server
