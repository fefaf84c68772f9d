// Password hashing with argon2id: the default cost, the three verdicts of a
// check, and a check without memory reported as a failure, never as a wrong
// password (libsodium's own check answers both alike).
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "server/room/password_hasher.h"

namespace pochta::server {
namespace {

using Verdict = PasswordHasher::Verdict;

// Only a Failed verdict carries an error number, which is shown after "failed". The return after
// the switch covers a value outside the three enumerators.
std::string show(PasswordHasher::Verification v) {
    switch (v.verdict) {
        case Verdict::Match:
            return "match";
        case Verdict::Mismatch:
            return "mismatch";
        case Verdict::Failed:
            return "failed " + std::to_string(v.error);
    }
    return "?";
}

TEST(PasswordHasher, DefaultsToArgon2idAtTheInteractiveCost) {
    const PasswordHasher hasher;
    const std::string hash = hasher.hash("correct horse");
    // The prefix pins the algorithm, its version and the memory, time and lane parameters of the
    // default cost.
    EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=65536,t=2,p=1$")) << hash;
    EXPECT_EQ(show(hasher.verify(hash, "correct horse")), "match");
    EXPECT_EQ(show(hasher.verify(hash, "correct horsE")), "mismatch");
    EXPECT_NE(hasher.hash("correct horse"), hash) << "every hash has its own salt";
}

TEST(PasswordHasher, TellsAMatchAMismatchAndACheckThatCannotBeDone) {
    // The minimal cost keeps these many checks fast.
    const PasswordHasher hasher(PasswordHasher::Cost::Minimal);
    const std::string hash = hasher.hash("pw");
    char argon2i[crypto_pwhash_STRBYTES];
    // libsodium builds an argon2i string directly at its minimum limits, to show that verify
    // accepts a hash of another kind.
    ASSERT_EQ(crypto_pwhash_argon2i_str(argon2i, "pw", 2, crypto_pwhash_argon2i_OPSLIMIT_MIN,
                                        crypto_pwhash_argon2i_MEMLIMIT_MIN),
              0);
    std::string damaged = hash;
    // The four characters after the last '$' are replaced with '!', which is not base64, so the
    // string cannot be decoded. Like the hash cut to 40 characters, it yields "failed 0", not a
    // mismatch.
    damaged.replace(damaged.rfind('$') + 1, 4, "!!!!");
    std::string otherSalt = hash;
    // Another salt (one base64 character changed for another): no match.
    char& saltCharacter = otherSalt[otherSalt.rfind('$') - 2];
    // Swapping 'A' and 'B' keeps the text valid base64, so the check runs and reaches a mismatch
    // instead of a failure.
    saltCharacter = saltCharacter == 'A' ? 'B' : 'A';
    struct Case {
        std::string hash, password, expected;
    };
    const Case cases[] = {
        {hash, "pw", "match"},       {hash, "pW", "mismatch"},
        {hash, "", "mismatch"},      {hash, std::string(16 * 1024, 'x'), "mismatch"},
        {"", "pw", "mismatch"},      {otherSalt, "pw", "mismatch"},
        {argon2i, "pw", "match"},  // another kind goes to libsodium's own check
        {argon2i, "px", "mismatch"}, {"$2y$10$not-ours", "pw", "mismatch"},
        {damaged, "pw", "failed 0"}, {hash.substr(0, 40), "pw", "failed 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(show(hasher.verify(c.hash, c.password)), c.expected) << c.hash;
}

// VmSize is given in kB, hence the factor of 1024. If the line is absent, the function returns 0
// and the limit would be 16 MiB alone.
std::size_t addressSpaceBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:"))
            return std::stoul(line.substr(7)) * 1024;
    }
    return 0;
}

TEST(PasswordHasher, ACheckWithoutMemoryFailsAndDoesNotRefuseTheRightPassword) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit";
#endif
    const PasswordHasher hasher;  // 64 MiB a check
    const std::string hash = hasher.hash("pw");
    ASSERT_FALSE(hash.empty());
    // A child under an address-space limit 16 MiB above what it uses now.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The soft limit is the current size plus 16 MiB, less than the 64 MiB one check needs;
        // the hard limit stays unlimited.
        const rlimit limit{addressSpaceBytes() + (16 << 20), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(10);
        const PasswordHasher::Verification v = hasher.verify(hash, "pw");
        // The exit code tells the parent which verdict the child got; only a failure with ENOMEM
        // counts as a pass.
        _exit(v.verdict == Verdict::Failed && v.error == ENOMEM ? 0
              : v.verdict == Verdict::Match                     ? 1
              : v.verdict == Verdict::Mismatch                  ? 2
                                                                : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: match, 2: mismatch, 3: failed without ENOMEM";
    // The parent has no limit, so the same hash and password still match there.
    EXPECT_EQ(show(hasher.verify(hash, "pw")), "match") << "with memory";
}

}  // namespace
}  // namespace pochta::server
