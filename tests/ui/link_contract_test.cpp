// The link contract, written once and run on both links: the scripted link
// that window tests use and the Qt link over a real loopback connection to a
// QTcpServer of its own (an address with no server refuses), plain and over
// TLS to a QSslServer with a self-signed certificate that the link pins.
// Keeping them under one test stops the fake from drifting from the real
// thing, and TLS from changing what the windows see; the harnesses and the
// cases they all run stay in this one file (a little past 500 lines) so
// that a new case cannot miss a harness.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/mail_ini.h"
#include "link/qt/qt_link.h"
#include "protocol/cp1251.h"
#include "support/scripted_link.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"
#include "support/test_certificates.h"

namespace pochta {
namespace {

constexpr int kWaitMs = 10000;  // a bound for waits, never reached when things work

void ensureApp() {
    static int argc = 1;
    static char name[] = "link_contract_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

// The far side of a link and the way to make time pass for it.
class LinkHarness {
  public:
    virtual ~LinkHarness() = default;
    virtual std::unique_ptr<Link> makeLink() = 0;
    virtual std::u16string serverHost() const = 0;
    virtual std::u16string refusingHost() const = 0;
    // The server takes the connection that the last link asked for.
    virtual void acceptConnection() = 0;
    // The connection to refusingHost() fails (the Qt link needs no help).
    virtual void refuseConnection() = 0;
    virtual void peerSend(const std::string& bytes) = 0;
    virtual std::string peerReceived() = 0;  // all bytes received so far
    virtual void peerClose() = 0;
    virtual bool peerSawClose() = 0;
    // Lets events run until cond() holds, within a bound; returns cond().
    virtual bool waitUntil(const std::function<bool()>& cond) = 0;
    // Runs whatever is due now, including deferred deletes.
    virtual void settle() = 0;
};

class ScriptedHarness : public LinkHarness {
  public:
    std::unique_ptr<Link> makeLink() override { return factory_.createLink(); }
    std::u16string serverHost() const override {
        return addresses::utf16(addresses::kLinkContractServer);
    }
    std::u16string refusingHost() const override {
        return addresses::utf16(addresses::kLinkContractRefusing);
    }
    void acceptConnection() override {
        // The count of strings already sent on this link is taken before deliverConnect, because
        // the handler may destroy the link. After a Close and a new Connect on the same link,
        // peerReceived then starts past the old sends. For example, one earlier send of
        // "LOGanna~~" gives sentBefore_ = 1, so only "LUSanna~" is reported.
        sentBefore_ = current()->sent().size();
        current()->deliverConnect();  // the handler may destroy the link
    }
    void refuseConnection() override { current()->deliverError(); }
    void peerSend(const std::string& bytes) override { current()->deliverArrivalBytes(bytes); }
    // What the link sent on its current connection (a new connection is a
    // new peer, as on the Qt side).
    std::string peerReceived() override {
        // The history is looked up by the index of the last created link, not through current(),
        // so it can still be read after a handler has destroyed that link.
        const std::vector<std::u16string> sent = factory_.sentOn(factory_.createdCount() - 1);
        std::string bytes;
        for (std::size_t i = sentBefore_; i < sent.size(); ++i)
            bytes += encodeCp1251(sent[i]);
        return bytes;
    }
    void peerClose() override { current()->peerClose(); }
    // Any Close the journal records for the last created link counts, including a Close made on an
    // earlier connection of that same link.
    bool peerSawClose() override {
        const std::size_t index = factory_.createdCount() - 1;
        for (const auto& call : factory_.journal()) {
            if (call.link == index && call.op == testing::LinkCall::Op::Close)
                return true;
        }
        return false;
    }
    // Scripted events run inside the deliver calls, so by the time a harness method returns
    // everything has happened; cond is checked once with no waiting.
    bool waitUntil(const std::function<bool()>& cond) override { return cond(); }
    void settle() override {}

  private:
    // Throws instead of returning null when no scripted link is alive, e.g. after a handler reset
    // it, so that a test driving a dead link fails loudly.
    testing::ScriptedLink* current() {
        testing::ScriptedLink* link = factory_.last();
        if (link == nullptr)
            throw std::logic_error("no live scripted link");
        return link;
    }
    testing::ScriptedLinkFactory factory_;
    std::size_t sentBefore_ = 0;
};

// The certificate of the TLS server, made once for the whole run.
const testing::CertificateFiles& tlsCertificate() {
    // The static TempDir keeps the generated files on disk for the rest of the run; the
    // certificate carries the TLS address as an IP subject alternative name.
    static server::testing::TempDir dir;
    static const testing::CertificateFiles files =
        testing::TestCertificates(dir.file("certificates"))
            .selfSigned("contract", std::string("IP:") + addresses::kLinkContractTls);
    return files;
}

// Throws runtime_error when the file cannot be opened; an empty file reads as an empty array.
QByteArray fileContents(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path);
    return file.readAll();
}

class QtHarness : public LinkHarness {
  public:
    enum class Kind { Plain, Tls };

    explicit QtHarness(Kind kind = Kind::Plain)
        : address_(kind == Kind::Tls ? addresses::kLinkContractTls
                                     : addresses::kLinkContractServer) {
        // Only Qt harnesses need the application object, so it is created here on first use.
        ensureApp();
        if (kind == Kind::Tls) {
            const testing::CertificateFiles& certificate = tlsCertificate();
            // QSslServer is a QTcpServer, so server_ can hold either kind; over TLS the pending
            // connections are the ones whose handshake has finished.
            auto tls = std::make_unique<QSslServer>();
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(
                QSslCertificate(fileContents(certificate.certificate), QSsl::Pem));
            // The key is read as an elliptic-curve PEM key, so it must match what TestCertificates
            // writes.
            config.setPrivateKey(QSslKey(fileContents(certificate.key), QSsl::Ec, QSsl::Pem));
            tls->setSslConfiguration(config);
            server_ = std::move(tls);
            // The pin as Mail.ini would carry it.
            transport_ =
                parseMailIni(u"host, tls=sha256:" + addresses::utf16(certificate.fingerprint))
                    .transport;
            if (transport_.kind != Transport::Kind::TlsPinned)
                throw std::runtime_error("the fingerprint does not read as a pin");
        } else {
            server_ = std::make_unique<QTcpServer>();
        }
        // Each harness listens on the fixed kServerPort, so only one harness per address may be
        // alive at a time; a busy port makes the constructor throw.
        if (!server_->listen(QHostAddress(QString::fromLatin1(address_)), kServerPort)) {
            throw std::runtime_error(std::string("cannot listen on ") + address_ +
                                     ":12345: " + server_->errorString().toStdString());
        }
    }
    // The peer is aborted first; the QPointer is null if the server already deleted the socket.
    ~QtHarness() override {
        if (peer_)
            peer_->abort();
        server_->close();
    }
    std::unique_ptr<Link> makeLink() override {
        std::unique_ptr<Link> link = QtLinkFactory().createLink();
        link->setTransport(transport_);
        return link;
    }
    std::u16string serverHost() const override { return addresses::utf16(address_); }
    std::u16string refusingHost() const override {
        return addresses::utf16(addresses::kLinkContractRefusing);
    }
    // Over TLS a connection is pending once its handshake is done.
    void acceptConnection() override {
        // Waits up to kWaitMs with events running, because the link's connection reaches the
        // server only through the event loop.
        if (!waitUntil([this] { return server_->hasPendingConnections(); })) {
            throw std::runtime_error("no connection reached the server");
        }
        // A previous peer is dropped and received_ cleared, so peerReceived reports only the new
        // connection, matching ScriptedHarness.
        if (peer_)
            peer_->abort();
        received_.clear();
        peer_ = server_->nextPendingConnection();
    }
    // The connection to the refusing address fails on its own in the event loop, so there is
    // nothing to trigger.
    void refuseConnection() override {}
    void peerSend(const std::string& bytes) override {
        // peer_ must come from acceptConnection; flush pushes the bytes to the socket without
        // waiting for the loop.
        peer_->write(bytes.data(), static_cast<qint64>(bytes.size()));
        peer_->flush();
    }
    std::string peerReceived() override {
        // readAll drains the socket, so bytes are accumulated in received_ and each call returns
        // everything since the last accept.
        if (peer_)
            received_ += peer_->readAll();
        return received_.toStdString();
    }
    // An orderly close, unlike abort: pending bytes go out before the connection ends.
    void peerClose() override { peer_->disconnectFromHost(); }
    bool peerSawClose() override {
        // The peer reads as closed once the link's close has been processed and the socket drops
        // to UnconnectedState.
        return peer_ == nullptr || peer_->state() == QAbstractSocket::UnconnectedState;
    }
    bool waitUntil(const std::function<bool()>& cond) override {
        // QTest::qWaitFor keeps processing events while it polls, and returns cond() as it stands
        // when the time runs out.
        return QTest::qWaitFor(cond, kWaitMs);
    }
    void settle() override {
        QCoreApplication::processEvents();
        // Objects released with deleteLater are deleted here explicitly, since a bare
        // processEvents call does not run them. The second processEvents pass handles anything
        // those deletions posted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

  private:
    const char* address_;
    std::unique_ptr<QTcpServer> server_;
    Transport transport_;
    // QPointer, because the socket belongs to the server and may be deleted behind the harness's
    // back.
    QPointer<QTcpSocket> peer_;
    QByteArray received_;
};

struct HarnessKind {
    const char* name;
    std::function<std::unique_ptr<LinkHarness>()> make;
    // gtest prints the parameter through this, so failure messages name the harness instead of
    // dumping bytes.
    friend void PrintTo(const HarnessKind& kind, std::ostream* out) { *out << kind.name; }
};

// What the events did, as a window would see it: each arrival is read once.
struct Recorder {
    int connects = 0;
    int errors = 0;
    std::vector<std::u16string> arrivals;
};

// The handlers hold r and link by reference, so both must outlive the events. DataArrival ignores
// its count and calls GetData at once, consuming what is waiting.
LinkEvents recordInto(Recorder& r, Link& link) {
    return LinkEvents{
        .Connect = [&r] { ++r.connects; },
        .DataArrival = [&r, &link](std::int32_t) { r.arrivals.push_back(link.GetData()); },
        .Error = [&r](std::int32_t, const std::u16string&) { ++r.errors; },
    };
}

class LinkContract : public ::testing::TestWithParam<HarnessKind> {
  protected:
    // Each test gets a fresh harness, and for the Qt kinds a fresh server, which is torn down with
    // the fixture.
    void SetUp() override { harness_ = GetParam().make(); }

    // A link connected to the server, with its events recorded.
    std::unique_ptr<Link> connectedLink(Recorder& r) {
        std::unique_ptr<Link> link = harness_->makeLink();
        link->setEvents(recordInto(r, *link));
        link->setRemoteHost(harness_->serverHost());
        link->setRemotePort(kServerPort);
        link->Connect();
        // Connect must only start the connection; an event fired synchronously here would reach a
        // window that is still inside its own call.
        EXPECT_EQ(r.connects, 0) << "the Connect event came inside Connect()";
        harness_->acceptConnection();
        // Exactly one Connect event is expected; a second would make the wait's condition false.
        EXPECT_TRUE(harness_->waitUntil([&] { return r.connects == 1; }));
        return link;
    }

    // Returns false after a real send of "SCH~", so polling this until it fails may send a few of
    // those bytes first.
    static bool sendFails(Link& link) {
        try {
            link.SendData(u"SCH~");
            return false;
        } catch (const LinkError&) {
            return true;
        }
    }

    std::unique_ptr<LinkHarness> harness_;
};

TEST_P(LinkContract, ConnectsAndSendsCodePage1251) {
    Recorder r;
    std::unique_ptr<Link> link = connectedLink(r);
    // а encodes to 0xE0 and н to 0xED, so "LUSанна~" becomes "LUS\xE0\xED\xED\xE0~". The two sends
    // arrive concatenated in call order.
    link->SendData(u"LUS\u0430\u043d\u043d\u0430~");
    link->SendData(u"RCH\u0430~\u263a~");
    const std::string expected = "LUS\xE0\xED\xED\xE0~RCH\xE0~?~";
    EXPECT_TRUE(harness_->waitUntil([&] { return harness_->peerReceived() == expected; }))
        << "peer got \"" << harness_->peerReceived() << "\"";
    EXPECT_EQ(r.connects, 1);
    EXPECT_EQ(r.errors, 0);
    // A second Connect while connected is refused rather than reconnecting.
    EXPECT_THROW(link->Connect(), LinkError) << "Connect on a connected link";
}

TEST_P(LinkContract, OneArrivalHandsOverEverythingWaiting) {
    Recorder r;
    std::unique_ptr<Link> link = connectedLink(r);
    // Two '~'-terminated messages are sent in one write; the link is expected to hand them over
    // together, decoded from CP1251.
    harness_->peerSend("AUSanna~AUS\xE1\xEE\xF0\xE8\xF1~");
    ASSERT_TRUE(harness_->waitUntil([&] { return !r.arrivals.empty(); }));
    EXPECT_EQ(r.arrivals,
              std::vector<std::u16string>{u"AUSanna~AUS\u0431\u043e\u0440\u0438\u0441~"});
    // GetData drains the buffer: the handler's call already took everything, so a second call
    // returns empty.
    EXPECT_EQ(link->GetData(), u"") << "nothing is left waiting after GetData";
}

TEST_P(LinkContract, SendingBeforeTheConnectionRaises) {
    Recorder r;
    std::unique_ptr<Link> link = harness_->makeLink();
    link->setEvents(recordInto(r, *link));
    EXPECT_THROW(link->SendData(u"LOGanna~~"), LinkError) << "never connected";
    link->setRemoteHost(harness_->serverHost());
    link->setRemotePort(kServerPort);
    link->Connect();
    EXPECT_THROW(link->SendData(u"LOGanna~~"), LinkError) << "still connecting";
    // The still-connecting state is checked without accepting, so no Connect event is expected in
    // this test.
    EXPECT_THROW(link->Connect(), LinkError) << "Connect while connecting";
}

TEST_P(LinkContract, AnEmptyHostIsRefusedAtOnce) {
    Recorder r;
    std::unique_ptr<Link> link = harness_->makeLink();
    link->setEvents(recordInto(r, *link));
    link->setRemotePort(kServerPort);
    // No host has been set yet, which must be refused the same way as an explicit empty host.
    EXPECT_THROW(link->Connect(), LinkError);
    link->setRemoteHost(u"");
    EXPECT_THROW(link->Connect(), LinkError);
    harness_->settle();
    // Settling first proves that a refused Connect posts no later event either.
    EXPECT_EQ(r.connects + r.errors, 0);
    EXPECT_THROW(link->SendData(u"LOG~"), LinkError);
}

TEST_P(LinkContract, APortOutsideTheTcpRangeIsRefusedAtOnce) {
    Recorder r;
    std::unique_ptr<Link> link = harness_->makeLink();
    link->setEvents(recordInto(r, *link));
    link->setRemoteHost(harness_->refusingHost());
    // TCP ports run 1 to 65535; 0, -1 and 65536 fall just outside. The refusing host means a
    // wrongly started connection still would not reach the server.
    for (std::int32_t port : {0, -1, 65536}) {
        link->setRemotePort(port);
        EXPECT_THROW(link->Connect(), LinkError) << "port " << port;
    }
    harness_->settle();
    EXPECT_EQ(r.connects + r.errors, 0);
}

TEST_P(LinkContract, ARefusedConnectionGivesTheErrorEvent) {
    Recorder r;
    std::unique_ptr<Link> link = harness_->makeLink();
    link->setEvents(recordInto(r, *link));
    link->setRemoteHost(harness_->refusingHost());
    link->setRemotePort(kServerPort);
    link->Connect();
    // Like Connect, the Error event must come from the loop, not from inside Connect().
    EXPECT_EQ(r.errors, 0) << "the Error event came inside Connect()";
    harness_->refuseConnection();
    ASSERT_TRUE(harness_->waitUntil([&] { return r.errors == 1; }));
    EXPECT_EQ(r.connects, 0);
    EXPECT_THROW(link->SendData(u"LUSanna~"), LinkError);
}

TEST_P(LinkContract, CloseEndsTheConnectionWithoutAnyEventAndAllowsAnother) {
    Recorder r;
    std::unique_ptr<Link> link = connectedLink(r);
    link->SendData(u"LOGanna~~");
    link->Close();
    EXPECT_THROW(link->SendData(u"SCH~"), LinkError);
    EXPECT_TRUE(harness_->waitUntil([&] { return harness_->peerSawClose(); }));
    // The bytes handed to SendData before Close must still reach the peer; Close does not discard
    // them.
    EXPECT_EQ(harness_->peerReceived(), "LOGanna~~") << "a send just before Close still leaves";
    harness_->settle();
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(r.connects, 1);

    // The same link object connects again; the harness gives a fresh peer, so the peer sees only
    // the new send.
    link->Connect();
    harness_->acceptConnection();
    ASSERT_TRUE(harness_->waitUntil([&] { return r.connects == 2; }));
    link->SendData(u"LUSanna~");
    EXPECT_TRUE(harness_->waitUntil([&] { return harness_->peerReceived() == "LUSanna~"; }));
}

TEST_P(LinkContract, AnOrderlyCloseByTheServerIsNoEventButSendsRaise) {
    Recorder r;
    std::unique_ptr<Link> link = connectedLink(r);
    harness_->peerClose();
    // The link learns of the server's close only through events, so sends are polled until one
    // raises.
    EXPECT_TRUE(harness_->waitUntil([&] { return sendFails(*link); }));
    harness_->settle();
    // An orderly close by the server is not an error for the link and produces no arrival.
    EXPECT_EQ(r.errors, 0);
    EXPECT_TRUE(r.arrivals.empty());
}

// In each block a handler resets the unique_ptr that owns the link while that link is dispatching
// its own event. The link must not touch itself afterwards.
TEST_P(LinkContract, AHandlerMayDestroyTheLinkInsideAnyEvent) {
    // DataArrival
    {
        std::unique_ptr<Link> link = harness_->makeLink();
        std::u16string got;
        bool connected = false;
        link->setEvents(LinkEvents{
            .Connect = [&] { connected = true; },
            .DataArrival =
                [&](std::int32_t) {
                    // The data is taken before the reset; after it, link is null.
                    got = link->GetData();
                    link.reset();
                },
            .Error = {},
        });
        link->setRemoteHost(harness_->serverHost());
        link->setRemotePort(kServerPort);
        link->Connect();
        harness_->acceptConnection();
        ASSERT_TRUE(harness_->waitUntil([&] { return connected; }));
        harness_->peerSend("SCH~");
        // The condition is the reset itself, so it also proves the handler ran exactly through to
        // the reset.
        ASSERT_TRUE(harness_->waitUntil([&] { return link == nullptr; }));
        EXPECT_EQ(got, u"SCH~");
        harness_->settle();
    }
    // Connect
    {
        std::unique_ptr<Link> link = harness_->makeLink();
        link->setEvents(
            LinkEvents{.Connect = [&] { link.reset(); }, .DataArrival = {}, .Error = {}});
        link->setRemoteHost(harness_->serverHost());
        link->setRemotePort(kServerPort);
        link->Connect();
        harness_->acceptConnection();
        EXPECT_TRUE(harness_->waitUntil([&] { return link == nullptr; }));
        // settle runs any deferred deletion the destroyed link left behind while the harness still
        // exists.
        harness_->settle();
    }
    // Error
    {
        std::unique_ptr<Link> link = harness_->makeLink();
        link->setEvents(LinkEvents{
            .Connect = {}, .DataArrival = {}, .Error = [&](std::int32_t, const std::u16string&) {
                link.reset();
            }});
        link->setRemoteHost(harness_->refusingHost());
        link->setRemotePort(kServerPort);
        link->Connect();
        harness_->refuseConnection();
        EXPECT_TRUE(harness_->waitUntil([&] { return link == nullptr; }));
        harness_->settle();
    }
}

// Every case above runs three times, and the generated names, Scripted, Qt and QtOverTls, become
// the test name suffixes.
INSTANTIATE_TEST_SUITE_P(
    EveryLink, LinkContract,
    ::testing::Values(
        HarnessKind{"Scripted", [] { return std::unique_ptr<LinkHarness>(new ScriptedHarness); }},
        HarnessKind{"Qt", [] { return std::unique_ptr<LinkHarness>(new QtHarness); }},
        HarnessKind{
            "QtOverTls",
            [] { return std::unique_ptr<LinkHarness>(new QtHarness(QtHarness::Kind::Tls)); }}),
    [](const ::testing::TestParamInfo<HarnessKind>& kind) { return std::string(kind.param.name); });

// Over TLS the link is connected only once the handshake is done: a server
// that takes the TCP connection but speaks no TLS (it answers in plain text,
// or closes) leaves it never connected, with nothing sent but the
// handshake's first record, and failing with kTlsHandshakeFailed.
TEST(QtLinkOverTls, IsConnectedOnlyOnceTheHandshakeIsDone) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the server answers in plain text" : "the server closes");
        // A plain server is used while the link asks for TLS, which is the mismatch under test;
        // each iteration builds and tears down its own server on the fixed port.
        QtHarness plainServer;
        Recorder r;
        std::vector<std::int32_t> errors;
        std::unique_ptr<Link> link = QtLinkFactory().createLink();
        LinkEvents events = recordInto(r, *link);
        // The default Error handler is replaced so that the error numbers are kept, not just
        // counted.
        events.Error = [&](std::int32_t number, const std::u16string&) {
            errors.push_back(number);
        };
        link->setEvents(std::move(events));
        link->setRemoteHost(plainServer.serverHost());
        link->setRemotePort(kServerPort);
        link->setTransport(Transport::tls());
        link->Connect();
        plainServer.acceptConnection();
        ASSERT_TRUE(plainServer.waitUntil([&] { return !plainServer.peerReceived().empty(); }));
        // 0x16 is the TLS record type for handshake messages, so the first byte shows the link
        // opened a handshake rather than sending plain text.
        EXPECT_EQ(plainServer.peerReceived().front(), '\x16') << "a TLS handshake record";
        EXPECT_THROW(link->SendData(u"LOGanna~pw~"), LinkError) << "during the handshake";
        if (answers) {
            // The plain-text answer is not a valid TLS record, which must end the handshake with
            // an error.
            plainServer.peerSend("MSGhello~");
        } else {
            plainServer.peerClose();
        }
        ASSERT_TRUE(plainServer.waitUntil([&] { return !errors.empty(); }));
        plainServer.settle();
        // Exactly one error, with kTlsHandshakeFailed, in both branches: the plain-text answer and
        // the close.
        EXPECT_EQ(errors, std::vector<std::int32_t>{kTlsHandshakeFailed});
        EXPECT_EQ(r.connects, 0);
        EXPECT_TRUE(r.arrivals.empty());
        // The login text never left the link, neither during the handshake nor after its failure.
        EXPECT_EQ(plainServer.peerReceived().find("LOG"), std::string::npos);
        EXPECT_THROW(link->SendData(u"LOGanna~pw~"), LinkError);
    }
}

// The Qt link stands between the windows and Qt's event loop: nothing a
// handler throws may unwind into the loop, the link keeps working, and each
// failure is counted with the event's name.
TEST(QtLink, ExceptionsFromHandlersStopAtTheLinkAndAreCounted) {
    // Only the Qt link is tested here, so the plain harness is used directly instead of the
    // parameterised fixture.
    QtHarness harness;
    CaughtFailures failures;
    QtLinkFactory factory;
    factory.countFailuresIn(failures);
    std::unique_ptr<Link> link = factory.createLink();
    int connects = 0;
    std::vector<std::u16string> arrivals;
    link->setEvents(LinkEvents{
        .Connect =
            [&] {
                ++connects;
                // The Connect handler throws a non-LinkError exception, so this checks that any
                // exception type is stopped at the link.
                throw std::runtime_error("from Connect");
            },
        .DataArrival =
            [&](std::int32_t) {
                // The data is read before the throw; the second arrival below shows that the
                // exception did not break the link.
                arrivals.push_back(link->GetData());
                throw LinkError("from DataArrival");
            },
        .Error = {},
    });
    link->setRemoteHost(harness.serverHost());
    link->setRemotePort(kServerPort);
    link->Connect();
    harness.acceptConnection();
    ASSERT_TRUE(harness.waitUntil([&] { return connects == 1; }));
    harness.peerSend("AUSanna~");
    ASSERT_TRUE(harness.waitUntil([&] { return arrivals.size() == 1; }));
    harness.peerSend("AUSboris~");
    ASSERT_TRUE(harness.waitUntil([&] { return arrivals.size() == 2; }));
    EXPECT_EQ(arrivals, (std::vector<std::u16string>{u"AUSanna~", u"AUSboris~"}));
    // Three failures, one from Connect and one from each of the two arrivals; the last is recorded
    // as the event name, a colon and what().
    EXPECT_EQ(failures.count(), 3u);
    EXPECT_EQ(failures.last(), "DataArrival: from DataArrival");
}

}  // namespace
}  // namespace pochta
