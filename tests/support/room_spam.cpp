/*
 * Runs the room-under-spam scenario on one thread. chatOf signs each account up and logs it in;
 * then a loop keeps three deadlines (the next spam round, the next good line, the next poll), acts
 * on each one that has come, and sleeps until the nearest. Each poll's reply is searched for every
 * good line said so far, and a vector of flags counts each line once, however many replies hold
 * it.
 */
#include "support/room_spam.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "support/tcp_client.h"

namespace pochta::server::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Only the exact reply "LOGTrue~1~1~1~" counts as a login; anything else throws with the reply in
// the message.
TcpClient chatOf(const std::string& address, const std::string& nick, const std::string& source) {
    if (!signUp(address, nick, " 1~ 1~ 1~", source))
        throw std::runtime_error("sign-up of " + nick + " failed");
    ChatLink chat = openChat(address, nick, source);
    if (chat.loginReply != "LOGTrue~1~1~1~")
        throw std::runtime_error("login of " + nick + " failed: " + chat.loginReply);
    return std::move(chat.link);
}

std::string goodText(int n) {
    return "good line " + std::to_string(100 + n);
}

}  // namespace

RoomSpamSeen runRoomSpam(const std::string& address, const RoomSpam& spam) {
    std::vector<TcpClient> spammers;
    for (int s = 0; s < spam.spammers; ++s) {
        // Spammers pair on sources: s = 0 and 1 use spamSources[0], s = 4 and 5 use
        // spamSources[2]; too few sources make at() throw std::out_of_range.
        spammers.push_back(chatOf(address, "spam" + std::to_string(s),
                                  spam.spamSources.at(static_cast<std::size_t>(s / 2))));
    }
    TcpClient good = chatOf(address, "good", spam.goodSource);
    TcpClient reader = chatOf(address, "reader", spam.readerSource);

    RoomSpamSeen result;
    std::vector<bool> seen(static_cast<std::size_t>(spam.goodLines), false);
    // At 8 sends a second a round comes every 125000 µs, and each round sends one line from every
    // spammer.
    const auto spamEvery = std::chrono::microseconds(1000000 / spam.spamPerSecond);
    const auto begin = Clock::now();
    // The spam gets going until the room holds 25 lines at the server's 5 a
    // second per account (at least a second), so that every reply holds 20;
    // then the good user speaks, and the poller polls until one poll after
    // the last good line.
    const auto warmUp = std::max<std::chrono::milliseconds>(
        std::chrono::seconds(1),
        std::chrono::milliseconds(25 * 1000 / (5 * std::max(1, spam.spammers))));
    // Warm-up examples: 10 spammers give 25000 / 50 = 500 ms, raised to the 1 s floor; 2 spammers
    // give 25000 / 10 = 2500 ms.
    const auto firstGood = begin + warmUp;
    const auto lastGood = firstGood + (spam.goodLines - 1) * spam.goodEvery;
    // With the defaults the last good line comes 19 × 1500 ms = 28.5 s after the first, and the
    // run ends 5.5 s later, so a poll falls after it.
    const auto end = lastGood + spam.pollEvery + std::chrono::milliseconds(500);
    auto nextSpam = begin;
    auto nextGood = firstGood;
    // The first poll comes 300 ms after the first good line is due.
    auto nextPoll = firstGood + std::chrono::milliseconds(300);
    while (Clock::now() < end) {
        const auto now = Clock::now();
        if (now >= nextSpam) {
            for (std::size_t s = 0; s < spammers.size(); ++s) {
                // The running total numbers each line, so no two spam texts are alike.
                spammers[s].send("RCHspam" + std::to_string(s) + "~spam " +
                                 std::to_string(result.spamSent) + "~");
                ++result.spamSent;
            }
            nextSpam += spamEvery;
        }
        if (result.said < spam.goodLines && now >= nextGood) {
            good.send("RCHgood~" + goodText(result.said) + "~");
            ++result.said;
            // After the last good line the deadline moves to end, so it no longer wakes the loop
            // early.
            nextGood = result.said < spam.goodLines ? nextGood + spam.goodEvery : end;
        }
        if (now >= nextPoll) {
            reader.send("SCH~");
            // A room of 20 lines or more: 20 lines, each ending in "~".
            result.lastReply = reader.receiveTildes(20);
            if (!result.lastReply.starts_with("SCH"))
                throw std::runtime_error("a poll got no reply: " + result.lastReply);
            ++result.polls;
            for (int n = 0; n < result.said; ++n) {
                // The backtick after the text must follow it in the reply; a flag once set stays
                // set.
                if (result.lastReply.find("good: " + goodText(n) + "`") != std::string::npos)
                    seen[static_cast<std::size_t>(n)] = true;
            }
            nextPoll += spam.pollEvery;
        }
        // A deadline already past returns at once; a late round is caught up on the next pass.
        std::this_thread::sleep_until(std::min({nextSpam, nextGood, nextPoll, end}));
    }
    result.seen = static_cast<int>(std::count(seen.begin(), seen.end(), true));
    return result;
}

}  // namespace pochta::server::testing
