// The server's request framing: requests by code and field count, split and
// coalesced reads, chat lines that hold "~" (also when a read stops right
// after one), bad bytes and the size cap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/wire/request_framer.h"

namespace pochta::server {
namespace {

using Status = RequestFramer::Status;

// In a list of reads: the connection's wait for the bytes after a chat
// line's "~" is over (endLine()).
const std::string kWaitOver = "<wait over>";

// Feeds the reads one by one, taking every request after each, and renders
// the result as "[req][req]" followed by the final status.
std::string frame(const std::vector<std::string>& reads, std::size_t cap = kMaxRequestBytes) {
    RequestFramer framer(cap);
    std::string out;
    Status last = Status::NeedMore;
    for (const std::string& read : reads) {
        if (read == kWaitOver)
            framer.endLine();
        else
            framer.append(read);
        for (auto next = framer.next();; next = framer.next()) {
            last = next.status;
            if (last != Status::Request)
                break;
            out += "[" + next.request + "]";
        }
    }
    switch (last) {
        case Status::NeedMore:
            return out + " more";
        case Status::LineMayEnd:
            return out + " line may end";
        case Status::Invalid:
            return out + " invalid";
        case Status::TooLong:
            return out + " too long";
        case Status::Request:
            break;
    }
    return out + " ?";
}

std::string joined(const std::vector<std::string>& reads) {
    std::string text;
    for (const std::string& r : reads)
        text += r + "|";
    return text;
}

TEST(RequestFramer, TakesRequestsByCodeAndFieldCount) {
    struct Case {
        std::vector<std::string> reads;
        std::string expected;
    };
    const Case cases[] = {
        {{"SCH~"}, "[SCH~] more"},
        {{"SCH~AUS~"}, "[SCH~][AUS~] more"},
        {{"LO", "Ganna~p", "w~"}, "[LOGanna~pw~] more"},
        {{"LOGanna~~"}, "[LOGanna~~] more"},
        {{"LOGanna~pw"}, " more"},
        {{"REGanna~pw~Anna~25~~~~ 1~ 1~ 1~LUSanna~"},
         "[REGanna~pw~Anna~25~~~~ 1~ 1~ 1~][LUSanna~] more"},
        {{"REGanna~pw~Anna~25~~~~ 1~ 1~"}, " more"},
        {{"EUSanna~Anna~26~~~~ 200~ 0~ 64~IUSboris~"},
         "[EUSanna~Anna~26~~~~ 200~ 0~ 64~][IUSboris~] more"},
        {{"IUS", "boris~", "AUS~"}, "[IUSboris~][AUS~] more"},
        {{"S", "C", "H", "~"}, "[SCH~] more"},
        // A chat line with typed "~" is one request.
        {{"RCHanna~a~b~", kWaitOver}, "[RCHanna~a~b~] more"},
        {{"RCHanna~hello all~", kWaitOver}, "[RCHanna~hello all~] more"},
        {{"RCHanna~~", kWaitOver}, "[RCHanna~~] more"},
        {{"RCHanna~hi"}, " more"},
        {{"RCHanna~hi~SCH~"}, "[RCHanna~hi~][SCH~] more"},
        {{"RCHanna~a~b~AUS~"}, "[RCHanna~a~b~][AUS~] more"},
        {{"RCHanna~x`1`2`3`~", kWaitOver}, "[RCHanna~x`1`2`3`~] more"},
        // A "~" followed by bytes that may still begin a code waits for them.
        {{"RCHanna~a~S", "CH~"}, "[RCHanna~a~][SCH~] more"},
        {{"RCHanna~a~S", "ee~", kWaitOver}, "[RCHanna~a~See~] more"},
        {{"RCHanna~a~b", "~", kWaitOver}, "[RCHanna~a~b~] more"},
        // A typed "~" right before a code ends the line there.
        {{"RCHanna~x~AUSy~"}, "[RCHanna~x~][AUSy~] more"},
        // Bytes that stop at a line's "~": the next bytes decide, and once
        // the wait is over the line ends there whatever comes.
        {{"RCHanna~a~"}, " line may end"},
        {{"RCHanna~", "~"}, " line may end"},
        {{"RCHanna~a~", "b~"}, " line may end"},
        {{"RCHanna~a~", "b~", kWaitOver}, "[RCHanna~a~b~] more"},
        {{"RCHanna~a~", "~", kWaitOver}, "[RCHanna~a~~] more"},
        {{"RCHanna~a~", "SCH~"}, "[RCHanna~a~][SCH~] more"},
        {{"RCHanna~a~", "S"}, " more"},
        {{"RCHanna~a~", "S", "CH~"}, "[RCHanna~a~][SCH~] more"},
        {{"RCHanna~a~", kWaitOver}, "[RCHanna~a~] more"},
        {{"RCHanna~a~", kWaitOver, "SCH~"}, "[RCHanna~a~][SCH~] more"},
        {{"RCHanna~a~", kWaitOver, "b~"}, "[RCHanna~a~] invalid"},
        {{"RCHanna~a~", kWaitOver, kWaitOver, "SCH~"}, "[RCHanna~a~][SCH~] more"},
        // The wait's end counts only for a line that waits for it.
        {{"RCHanna~a", kWaitOver, "~b~"}, " line may end"},
        {{"RCHanna~a~", "S", kWaitOver, "ee~"}, " line may end"},
        {{"SCH~", kWaitOver, "AUS~"}, "[SCH~][AUS~] more"},
        // Bytes that cannot start a request.
        {{"XYZ~"}, " invalid"},
        {{"sch~"}, " invalid"},
        {{"\r\n"}, " invalid"},
        {{"S", "X"}, " invalid"},
        {{"SC"}, " more"},
        {{"SCH~junk~"}, "[SCH~] invalid"},
        {{"SCH~", "MSGhello"}, "[SCH~] invalid"},
        {{"REGa~b~c~d~e~f~g~ 1~ 1~ 1~ 1~"}, "[REGa~b~c~d~e~f~g~ 1~ 1~ 1~] invalid"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame(c.reads), c.expected) << "reads: " << joined(c.reads);
    }
}

// A chat line with typed "~", and the request after it, cut into two reads
// at every byte (the second read coming within the wait): the same requests
// whatever the cut.
TEST(RequestFramer, AChatLineCutAtAnyByteComesOutWhole) {
    struct Case {
        std::string stream;
        std::string expected;
    };
    const Case cases[] = {
        {"RCHanna~a~b~~c~SCH~", "[RCHanna~a~b~~c~][SCH~] more"},
        {"RCHanna~~~AUS~", "[RCHanna~~~][AUS~] more"},
        {"RCHanna~x~Sx~S~y~IUSb~", "[RCHanna~x~Sx~S~y~][IUSb~] more"},
        // A typed "~" right before a code ends the line, wherever the cut.
        {"RCHanna~a~SCHool~", "[RCHanna~a~][SCHool~] more"},
    };
    for (const Case& c : cases) {
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
            EXPECT_EQ(frame({c.stream.substr(0, cut), c.stream.substr(cut)}), c.expected)
                << c.stream << " cut after " << c.stream.substr(0, cut);
        }
    }
}

TEST(RequestFramer, ARequestOverTheCapIsRefusedAtTheCap) {
    const std::string nick = "RCHanna~";
    const std::string fits = nick + std::string(64 - nick.size() - 1, 'a') + "~";
    ASSERT_EQ(fits.size(), 64u);
    EXPECT_EQ(frame({fits, kWaitOver}, 64), "[" + fits + "] more");
    EXPECT_EQ(frame({nick + std::string(64 - nick.size(), 'a') + "~"}, 64), " too long");
    EXPECT_EQ(frame({"LOG" + std::string(40, 'x'), std::string(40, 'x')}, 64), " too long");
    EXPECT_EQ(frame({"LOG" + std::string(59, 'x') + "~~"}, 64),
              "[LOG" + std::string(59, 'x') + "~~] more");
    // A "~" at the cap that is not the last byte waiting does not end a line early.
    EXPECT_EQ(frame({nick + std::string(63 - nick.size(), 'a') + "~b~"}, 64), " too long");
    // The cap applies per request, not per stream.
    std::vector<std::string> many(100, "SCH~AUS~");
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += "[SCH~][AUS~]";
    EXPECT_EQ(frame(many, 64), expected + " more");
}

TEST(RequestFramer, AStreamWithoutTildeFailsOnceItPassesTheCapAndStaysFailed) {
    RequestFramer framer;
    framer.append("LOG");
    std::size_t fed = 3;
    const std::string chunk(4096, 'x');
    Status status = Status::NeedMore;
    while (status == Status::NeedMore && fed < 1024 * 1024) {
        framer.append(chunk);
        fed += chunk.size();
        status = framer.next().status;
    }
    EXPECT_EQ(status, Status::TooLong);
    EXPECT_LE(fed, kMaxRequestBytes + chunk.size());
    framer.append("SCH~");
    EXPECT_EQ(framer.next().status, Status::TooLong);
}

// The framer goes on from where it stopped looking; cut into reads of one
// byte, long requests full of "~" must come out as they do whole.
TEST(RequestFramer, RequestsDribbledInTinyReadsComeOutAsWhole) {
    const auto inReadsOf = [](const std::string& stream, std::size_t size) {
        std::vector<std::string> reads;
        for (std::size_t at = 0; at < stream.size(); at += size)
            reads.push_back(stream.substr(at, size));
        return reads;
    };
    std::string line = "RCHanna~";
    for (int i = 0; i < 4000; ++i)
        line += "~a";
    line += "~";
    const std::string chat = line + "IUSa~" + line + "AUS~";
    EXPECT_EQ(frame(inReadsOf(chat, 1)), "[" + line + "][IUSa~][" + line + "][AUS~] more");

    const std::string reg = "REG" + std::string(3000, 'n') + "~pw~~~~~~ 1~ 1~ 1~";
    const std::string login = reg + "LOG" + std::string(3000, 'n') + "~pw~" + reg;
    EXPECT_EQ(frame(inReadsOf(login, 1)), frame({login}));
    EXPECT_EQ(frame({login}),
              "[" + reg + "][LOG" + std::string(3000, 'n') + "~pw~][" + reg + "] more");
}

TEST(RequestFramer, HoldsOnlyThePartialRequestAndTheLastRead) {
    RequestFramer framer;
    framer.append("LOGa~");
    for (int i = 0; i < 10000; ++i) {
        framer.append("b~LOGa~");
        ASSERT_EQ(framer.next().request, "LOGa~b~");
        ASSERT_EQ(framer.next().status, Status::NeedMore);
    }
    EXPECT_LE(framer.held(), 12u);
}

}  // namespace
}  // namespace pochta::server
