// pochta-server over real TCP: a client's whole sequence byte
// for byte in code page 1251, requests split and coalesced (a chat line with
// typed "~" cut at every byte), and the spoofing attempts that must change
// nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "protocol/cp1251.h"
#include "server/wire/messages.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using testing::TcpClient;

const std::string kAddress = addresses::kTcpProtocol;

std::string cp(std::u16string_view text) {
    return encodeCp1251(text);
}

class ServerTcpProtocol : public ::testing::Test {
  protected:
    // The tests ask for "SCH" and "AUS" far more often than a client, and
    // say lines faster.
    ServerTcpProtocol()
        : server_(testing::polledServerArgs(kAddress, dir_,
                                            {"--poll-interval-ms", "0", "--lines-per-second",
                                             "1000", "--lines-per-second-per-address", "1000"})) {}

    // Checks that exactly `expected` arrives next.
    static void expect(TcpClient& client, const std::string& expected) {
        EXPECT_EQ(client.receive(expected.size()), expected);
    }

    testing::TempDir dir_;
    testing::ServerProcess server_;
};

TEST_F(ServerTcpProtocol, AClientsWholeSequenceIsAnsweredByteForByte) {
    TcpClient login(kAddress);
    login.send(cp(u"REGАнна~секрет~Анна Петрова~25~~~~ 200~ 0~ 64~"));
    expect(login, cp(u"MSG") + cp(msg::kSignedUp));
    login.send(cp(u"LOGАнна~секрет~"));
    expect(login, "LOGTrue~200~0~64~");

    TcpClient chat(kAddress);
    chat.send(cp(u"LUSАнна~"));
    chat.send("SCH~");
    expect(chat, "SCH");
    chat.send(cp(u"RCHАнна~Привет всем~"));
    chat.send("SCH~");
    expect(chat, cp(u"SCHАнна: Привет всем`200`000`064`~"));
    chat.send("AUS~");
    expect(chat, cp(u"AUSАнна~"));
    chat.send(cp(u"IUSанна~"));
    expect(chat, cp(u"IUSАнна~Анна Петрова~25~~~~"));
    chat.send(cp(u"EUSАнна~Анна Петрова~26~anna@example.org~~Тверь~ 0~ 0~ 255~"));
    chat.send(cp(u"IUSАнна~"));
    expect(chat, cp(u"IUSАнна~Анна Петрова~26~anna@example.org~~Тверь~"));
    chat.send(cp(u"RCHАнна~a~b`c~"));
    chat.send("SCH~");
    expect(chat, cp(u"SCHАнна: Привет всем`200`000`064`~Анна: a-b'c`000`000`255`~"));

    TcpClient again(kAddress);
    again.send(cp(u"LOGАНнА~секрет~"));
    expect(again, "LOGTrue~0~0~255~");
    again.send(cp(u"LOGАнна~Секрет~"));
    expect(again, cp(u"MSG") + cp(msg::kLoginFailed));
}

TEST_F(ServerTcpProtocol, RequestsSplitAndCoalescedAreTakenWhole) {
    TcpClient login(kAddress);
    for (char byte : std::string("REGanna~pw~Anna~25~~~~ 1~ 2~ 3~"))
        login.send({&byte, 1});
    expect(login, cp(u"MSG") + cp(msg::kSignedUp));
    login.send("LOGanna~pw~LOGanna~pw~");
    expect(login, "LOGTrue~1~2~3~LOGTrue~1~2~3~");

    TcpClient chat(kAddress);
    chat.send("LUSanna~SCH~AUS~RCHanna~x~y~SCH~");
    expect(chat, "SCHAUSanna~SCHanna: x-y`001`002`003`~");
    for (std::string piece : {"RCHan", "na~hel", "lo~S", "CH~"})
        chat.send(piece);
    expect(chat, "SCHanna: x-y`001`002`003`~anna: hello`001`002`003`~");
}

// A line long enough that TCP may have cut it (a segment holds at least 536
// bytes, so a cut comes after that many), whose text holds "~" (two
// together, one before letters that could start a code) past them, its
// request cut in two at every byte of that part, the rest sent 50 ms later:
// each line is stored as one (its first 500 characters), the one after it
// too, and the link stays open.
TEST_F(ServerTcpProtocol, AChatLineCutAfterAnyByteIsStoredWhole) {
    ASSERT_TRUE(testing::signUp(kAddress, "anna", " 1~ 2~ 3~"));
    TcpClient chat = testing::openChat(kAddress, "anna").link;
    const std::string filler(540, 'x');
    const std::string typed = "~a~~Sun day~d";
    const std::size_t from = ("RCHanna~00" + filler).size();
    const std::size_t cuts = from + typed.size() + 1;
    ASSERT_GE(from, 536u) << "every cut is past a segment's worth";
    std::deque<std::string> shown;  // the room's last 20 lines
    for (std::size_t cut = from; cut < cuts; ++cut) {
        const std::string number = std::to_string(cut % 100 / 10) + std::to_string(cut % 10);
        const std::string request = "RCHanna~" + number + filler + typed + "~";
        ASSERT_TRUE(chat.send(request.substr(0, cut))) << cut;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(chat.send(request.substr(cut))) << cut;
        chat.send("SCH~");
        shown.push_back("anna: " + number + filler.substr(0, 498) + "`001`002`003`~");
        if (shown.size() > 20)
            shown.pop_front();
        std::string room = "SCH";
        for (const std::string& line : shown)
            room += line;
        ASSERT_EQ(chat.receive(room.size()), room)
            << "cut after " << request.substr(from, cut - from);
    }
    chat.send("AUS~");
    expect(chat, "AUSanna~");
}

// The server waits for more of a line that ends the bytes received; a peer
// that closes meanwhile has said the whole line.
TEST_F(ServerTcpProtocol, ALineSentJustBeforeTheLinkClosesIsStored) {
    ASSERT_TRUE(testing::signUp(kAddress, "anna", " 1~ 2~ 3~"));
    testing::openChat(kAddress, "anna").link.send("RCHanna~bye~");  // and closed at once
    TcpClient again = testing::openChat(kAddress, "anna").link;
    const std::string room = "SCHanna: bye`001`002`003`~";
    std::string shown;
    for (int i = 0; i < 25 && shown != room; ++i) {  // the write may still be on its way
        again.send("SCH~");
        shown = again.receive(room.size(), std::chrono::milliseconds(200));
    }
    EXPECT_EQ(shown, room);
}

TEST_F(ServerTcpProtocol, SpoofingAttemptsChangeNothing) {
    ASSERT_TRUE(testing::signUp(kAddress, "anna", " 200~ 0~ 64~"));
    ASSERT_TRUE(testing::signUp(kAddress, "boris"));

    // "LUS" without a login closes the link: nothing after it is taken.
    TcpClient fake(kAddress);
    fake.send("LUSanna~SCH~AUS~IUSanna~RCHanna~x~EUSanna~X~1~~~~ 1~ 1~ 1~LOGboris~wrong~");
    EXPECT_TRUE(fake.closedByServer());
    // "LUS" after another request is ignored: the link stays a login link,
    // so the chat requests get no answer and the next reply is the "LOG"'s.
    TcpClient late(kAddress);
    late.send("LOGboris~wrong~LUSanna~SCH~AUS~IUSanna~RCHanna~x~LOGboris~wrong~");
    expect(late, cp(u"MSG") + cp(msg::kLoginFailed) + cp(u"MSG") + cp(msg::kLoginFailed));

    TcpClient boris = testing::openChat(kAddress, "boris").link;
    boris.send("RCHanna~I am anna~EUSanna~Hacked~1~~~~ 9~ 9~ 9~LUSanna~SCH~IUSanna~AUS~");
    expect(boris, "SCHIUSanna~~~~~~AUSboris~");
    TcpClient login(kAddress);
    login.send("LOGanna~pw~");
    expect(login, "LOGTrue~200~0~64~");
}

}  // namespace
}  // namespace pochta::server
