// Password hashing with libsodium's argon2id (crypto_pwhash_str). The server
// stores only the hash string, which carries its own salt and cost, so
// verify() works for hashes of any cost.
//
// Cost::Interactive is libsodium's interactive level (64 MiB, about 50-160 ms
// on this class of machine) and is the default everywhere. Cost::Minimal is
// for tests only (the hidden --weak-password-hash option), where hundreds of
// sign-ups would otherwise take minutes. A test delay makes every call wait
// that long first, so tests get checks of a known length without the CPU.
//
// Both calls are CPU-heavy and thread-safe; the server runs them on its
// hashing threads, never on its network loop. The constructor throws when
// libsodium cannot start; the calls never throw. hash() returns an empty
// string when it fails (memory for the hash cannot be had). verify() tells a
// wrong password from a check that could not be done (no memory, a damaged
// hash): the latter is the server's failure, never the user's.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace pochta::server {

class PasswordHasher {
  public:
    enum class Cost { Interactive, Minimal };
    enum class Verdict { Match, Mismatch, Failed };
    struct Verification {
        Verdict verdict = Verdict::Failed;
        int error = 0;  // errno of a failed check
    };

    explicit PasswordHasher(Cost cost = Cost::Interactive,
                            std::chrono::milliseconds testDelay = std::chrono::milliseconds(0));

    std::string hash(std::string_view password) const;
    Verification verify(const std::string& hash, std::string_view password) const;

  private:
    void waitTestDelay() const;

    unsigned long long opsLimit_;
    std::size_t memLimit_;
    std::chrono::milliseconds testDelay_;
};

}  // namespace pochta::server
