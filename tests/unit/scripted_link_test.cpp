// What the scripted link adds for window tests beyond the link contract
// (which link_contract_test checks on both links): the factory's tracking of the
// links a window owns, the journal across links, and the knobs' guards.
#include "support/scripted_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace pochta::testing {
namespace {

using Op = LinkCall::Op;

TEST(ScriptedLinkFactory, TracksLinksAndKeepsTheJournalAfterTheyAreGone) {
    ScriptedLinkFactory factory;
    EXPECT_EQ(factory.last(), nullptr);

    std::unique_ptr<Link> login = factory.createLink();
    login->setRemoteHost(u"host");
    login->setRemotePort(kServerPort);
    login->Connect();
    ASSERT_NE(factory.last(), nullptr);
    factory.last()->deliverConnect();
    login->SendData(u"LOG\u0430\u043d\u043d\u0430~~");
    login->Close();

    std::unique_ptr<Link> chat = factory.createLink();
    login.reset();  // the login window unloads after the chat window exists
    chat->setRemoteHost(u"host");
    chat->setRemotePort(kServerPort);
    chat->Connect();

    EXPECT_EQ(factory.createdCount(), 2u);
    EXPECT_EQ(factory.link(0), nullptr);
    EXPECT_EQ(factory.link(1), factory.last());
    EXPECT_EQ(factory.link(2), nullptr);
    EXPECT_EQ(factory.last()->remoteHost(), u"host");
    EXPECT_EQ(factory.last()->remotePort(), 12345);
    EXPECT_EQ(factory.sentOn(0), std::vector<std::u16string>{u"LOG\u0430\u043d\u043d\u0430~~"});

    const std::vector<LinkCall> expected = {
        {0, Op::Connect, u"host:12345"},
        {0, Op::SendData, u"LOG\u0430\u043d\u043d\u0430~~"},
        {0, Op::Close, u""},
        {0, Op::Destroyed, u""},
        {1, Op::Connect, u"host:12345"},
    };
    EXPECT_EQ(factory.journal(), expected);
}

TEST(ScriptedLinkFactory, LinksMayOutliveTheFactory) {
    std::unique_ptr<Link> link;
    {
        ScriptedLinkFactory factory;
        link = factory.createLink();
    }
    link->setRemoteHost(u"host");
    link->setRemotePort(kServerPort);
    EXPECT_NO_THROW(link->Connect());
    EXPECT_NO_THROW(link.reset());
}

TEST(ScriptedLink, RecordsSendsAsTextAndAsCodePage1251Bytes) {
    ScriptedLink link;
    link.setRemoteHost(u"h");
    link.setRemotePort(kServerPort);
    link.Connect();
    link.deliverConnect();
    link.SendData(u"RCH\u0430~a?\u263a~");
    link.SendData(u"SCH~");
    EXPECT_EQ(link.sent(), (std::vector<std::u16string>{u"RCH\u0430~a?\u263a~", u"SCH~"}));
    EXPECT_EQ(link.sentBytes(), (std::vector<std::string>{"RCH\xE0~a??~", "SCH~"}));
}

TEST(ScriptedLink, KnobsRefuseEventsTheRealLinkCouldNotProduce) {
    ScriptedLink link;
    EXPECT_THROW(link.deliverConnect(), std::logic_error);
    EXPECT_THROW(link.deliverError(), std::logic_error);
    link.setRemoteHost(u"h");
    link.setRemotePort(kServerPort);
    link.Connect();
    EXPECT_THROW(link.deliverArrival(u"AUS~"), std::logic_error);
    EXPECT_THROW(link.peerClose(), std::logic_error);
    link.deliverConnect();
    EXPECT_THROW(link.deliverArrival(u""), std::logic_error);
    EXPECT_THROW(link.Connect(), LinkError);
    link.Close();
    EXPECT_THROW(link.deliverArrival(u"AUS~"), std::logic_error);
}

TEST(ScriptedLink, KnobsReportWhetherTheHandlerDestroyedTheLink) {
    ScriptedLinkFactory factory;
    std::unique_ptr<Link> owned = factory.createLink();
    ScriptedLink* link = factory.last();
    std::u16string got;
    owned->setEvents(LinkEvents{
        .Connect = {},
        .DataArrival =
            [&](std::int32_t) {
                got = owned->GetData();
                owned.reset();  // the window unloads inside the handler
            },
        .Error = {},
    });
    owned->setRemoteHost(u"h");
    owned->setRemotePort(kServerPort);
    owned->Connect();
    EXPECT_TRUE(link->deliverConnect());
    EXPECT_FALSE(link->deliverArrival(u"SCH~"));
    EXPECT_EQ(got, u"SCH~");
    EXPECT_EQ(factory.last(), nullptr);
}

}  // namespace
}  // namespace pochta::testing
