#include "link/qt/qt_link.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <utility>

#include "protocol/cp1251.h"

namespace pochta {

// Marks the span of a member call, so that events the socket reports
// synchronously are posted instead of delivered inside the call.
class QtLink::MemberCall {
  public:
    explicit MemberCall(int& depth) : depth_(depth) { ++depth_; }
    ~MemberCall() { --depth_; }
    MemberCall(const MemberCall&) = delete;
    MemberCall& operator=(const MemberCall&) = delete;

  private:
    int& depth_;
};

namespace {

// Logs and counts what escaped a handler (or the link's own work in a
// socket signal) instead of letting it unwind through the event loop.
void caught(CaughtFailures* failures, const char* event, const char* what) noexcept {
    if (failures != nullptr)
        failures->add(event, what);
    try {
        qWarning().noquote() << "QtLink:" << event << "failed:" << QString::fromUtf8(what);
    } catch (...) {
        // Logging failed too (no memory); the count above still tells.
    }
}

// Calls one of the window's handlers; nothing it throws reaches Qt. The
// windows catch what they mean to report; anything else is a fault.
template <typename Callback, typename... Args>
void invokeHandler(CaughtFailures* failures, const char* event, const Callback& callback,
                   Args&&... args) {
    if (!callback)
        return;
    try {
        callback(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        caught(failures, event, e.what());
    } catch (...) {
        caught(failures, event, "an exception that is no std::exception");
    }
}

}  // namespace

QtLink::QtLink(CaughtFailures* failures) : failures_(failures) {
    makeSocket(false);
}

void QtLink::makeSocket(bool tls) {
    socket_ = tls ? new QSslSocket : new QTcpSocket;
    socketTls_ = tls;
    // Each slot holds the guard by value, so the guard survives a handler that
    // destroys the link; the link is touched only while guard->alive. Nothing
    // thrown on the way (a failed allocation) may unwind into Qt.
    auto inSignal = [guard = guard_, failures = failures_](auto&& body) {
        ++guard->signalDepth;
        try {
            if (guard->alive)
                body();
        } catch (const std::exception& e) {
            caught(failures, "socket signal", e.what());
        } catch (...) {
            caught(failures, "socket signal", "an exception that is no std::exception");
        }
        --guard->signalDepth;
    };
    QObject::connect(socket_, &QTcpSocket::connected, socket_,
                     [this, inSignal] { inSignal([this] { onConnected(); }); });
    QObject::connect(socket_, &QTcpSocket::readyRead, socket_,
                     [this, inSignal] { inSignal([this] { onReadyRead(); }); });
    QObject::connect(socket_, &QAbstractSocket::errorOccurred, socket_,
                     [this, inSignal](QAbstractSocket::SocketError error) {
                         inSignal([this, error] { onError(error); });
                     });
    if (auto* ssl = qobject_cast<QSslSocket*>(socket_)) {
        QObject::connect(ssl, &QSslSocket::encrypted, ssl,
                         [this, inSignal] { inSignal([this] { onEncrypted(); }); });
        QObject::connect(ssl, &QSslSocket::sslErrors, ssl,
                         [this, inSignal](const QList<QSslError>& errors) {
                             inSignal([this, &errors] { onSslErrors(errors); });
                         });
    }
}

void QtLink::dropSocket() noexcept {
    QObject::disconnect(socket_, nullptr, nullptr, nullptr);
    // Hand over what was queued before the window went away, then drop the
    // connection at once.
    if (socket_->state() == QAbstractSocket::ConnectedState)
        socket_->flush();
    socket_->abort();
    // Inside one of the socket's own signals Qt still uses the socket after
    // the handler returns, so it may only be deleted from the event loop.
    if (guard_->signalDepth > 0 && QCoreApplication::instance() != nullptr) {
        socket_->deleteLater();
    } else {
        delete socket_;
    }
    socket_ = nullptr;
}

QtLink::~QtLink() {
    guard_->alive = false;
    dropSocket();
}

void QtLink::setEvents(LinkEvents events) {
    events_ = std::move(events);
}

void QtLink::setRemoteHost(std::u16string host) {
    host_ = std::move(host);
}

void QtLink::setRemotePort(std::int32_t port) {
    port_ = port;
}

void QtLink::setTransport(const Transport& transport) {
    transport_ = transport;
}

void QtLink::Connect() {
    MemberCall call(memberCalls_);
    if (host_.empty())
        throw LinkError("Connect: no remote host");
    if (port_ < 1 || port_ > std::numeric_limits<quint16>::max()) {
        throw LinkError("Connect: remote port out of range");
    }
    if (socket_->state() != QAbstractSocket::UnconnectedState) {
        if (active_)
            throw LinkError("Connect: the link is already connecting or connected");
        socket_->abort();  // what is left of a closed connection
    }
    const bool tls = transport_.kind != Transport::Kind::Plain;
    if (tls != socketTls_) {
        dropSocket();
        makeSocket(tls);
    }
    connecting_ = transport_;
    active_ = true;
    connected_ = false;
    tcpUp_ = false;
    refusal_ = 0;
    refusalReason_.clear();
    ++generation_;
    if (tls) {
        startTls();
    } else {
        socket_->connectToHost(QString::fromStdU16String(host_), static_cast<quint16>(port_));
    }
}

void QtLink::startTls() {
    auto* ssl = static_cast<QSslSocket*>(socket_);
    if (!QSslSocket::supportsSsl()) {
        active_ = false;
        deliver([failures = failures_, callback = events_.Error,
                 description = QStringLiteral("no TLS backend (%1)")
                                   .arg(QSslSocket::sslLibraryBuildVersionString())
                                   .toStdU16String()] {
            invokeHandler(failures, "Error", callback, kTlsUnavailable, description);
        });
        return;
    }
    // Qt's default configuration holds the trusted authorities (the system's).
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    ssl->setSslConfiguration(config);
    // The host is also the name the certificate must carry.
    ssl->connectToHostEncrypted(QString::fromStdU16String(host_), static_cast<quint16>(port_));
}

void QtLink::SendData(std::u16string_view text) {
    MemberCall call(memberCalls_);
    if (!connected_ || socket_->state() != QAbstractSocket::ConnectedState) {
        throw LinkError("SendData: the link is not connected");
    }
    const std::string bytes = encodeCp1251(text);
    const qint64 written = socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (written != static_cast<qint64>(bytes.size())) {
        throw LinkError("SendData: " + socket_->errorString().toStdString());
    }
}

std::u16string QtLink::GetData() {
    MemberCall call(memberCalls_);
    const QByteArray bytes = socket_->readAll();
    return decodeCp1251(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void QtLink::Close() noexcept {
    MemberCall call(memberCalls_);
    active_ = false;
    connected_ = false;
    ++generation_;  // events posted before the Close are dropped
    if (socket_->state() == QAbstractSocket::ConnectedState)
        socket_->flush();
    socket_->abort();
}

void QtLink::deliver(std::function<void()> fire) {
    if (memberCalls_ == 0) {
        fire();
        return;
    }
    QMetaObject::invokeMethod(
        socket_,
        [this, guard = guard_, generation = generation_, fire = std::move(fire)] {
            if (guard->alive && generation == generation_)
                fire();
        },
        Qt::QueuedConnection);
}

void QtLink::onConnected() {
    if (!active_)
        return;
    if (socketTls_) {
        tcpUp_ = true;  // the handshake starts; the link is up once it is done
        return;
    }
    // One request is one write, and it should leave at once.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connected_ = true;
    deliver([failures = failures_, callback = events_.Connect] {
        invokeHandler(failures, "Connect", callback);
    });
}

bool QtLink::peerIsPinned() const {
    const QByteArray der = static_cast<QSslSocket*>(socket_)->peerCertificate().toDer();
    if (der.isEmpty())
        return false;
    const QByteArray digest = QCryptographicHash::hash(der, QCryptographicHash::Sha256);
    const Transport::Fingerprint& pin = connecting_.pin;
    return digest.size() == static_cast<qsizetype>(pin.size()) &&
           std::equal(pin.begin(), pin.end(), digest.begin(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

void QtLink::onSslErrors(const QList<QSslError>& errors) {
    if (!active_)
        return;
    if (connecting_.kind == Transport::Kind::TlsPinned) {
        // The pin stands in for the authorities and the name: the pinned
        // certificate is accepted whatever else verification says.
        if (peerIsPinned()) {
            static_cast<QSslSocket*>(socket_)->ignoreSslErrors();
            return;
        }
        refusal_ = kTlsCertificateNotPinned;
        refusalReason_ = QStringLiteral("not the pinned certificate");
        return;
    }
    // Not ignored: the handshake fails and onError reports it with this.
    QStringList reasons;
    for (const QSslError& error : errors) {
        if (!reasons.contains(error.errorString()))
            reasons << error.errorString();
    }
    refusal_ = kTlsCertificateNotVerified;
    refusalReason_ = reasons.join(QStringLiteral("; "));
}

void QtLink::onEncrypted() {
    if (!active_)
        return;
    // A certificate that verified without errors is still not the pinned
    // one unless its fingerprint says so.
    if (connecting_.kind == Transport::Kind::TlsPinned && !peerIsPinned()) {
        refuse(kTlsCertificateNotPinned, QStringLiteral("not the pinned certificate"));
        return;
    }
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connected_ = true;
    deliver([failures = failures_, callback = events_.Connect] {
        invokeHandler(failures, "Connect", callback);
    });
}

void QtLink::refuse(std::int32_t number, const QString& description) {
    active_ = false;
    connected_ = false;
    // Dropped from the event loop, not inside the socket's own signal.
    QMetaObject::invokeMethod(
        socket_,
        [this, guard = guard_, generation = generation_] {
            if (guard->alive && generation == generation_)
                socket_->abort();
        },
        Qt::QueuedConnection);
    deliver([failures = failures_, callback = events_.Error, number,
             text = description.toStdU16String()] {
        invokeHandler(failures, "Error", callback, number, text);
    });
}

void QtLink::onReadyRead() {
    if (!active_)
        return;
    const qint64 waiting = socket_->bytesAvailable();
    if (waiting <= 0)
        return;
    const auto count = static_cast<std::int32_t>(
        std::min<qint64>(waiting, std::numeric_limits<std::int32_t>::max()));
    deliver([failures = failures_, callback = events_.DataArrival, count] {
        invokeHandler(failures, "DataArrival", callback, count);
    });
}

void QtLink::onError(QAbstractSocket::SocketError error) {
    if (!active_)
        return;
    // Between the TCP connection and the end of the handshake every failure,
    // a close by the server included, is the TLS attempt's.
    if (socketTls_ && tcpUp_ && !connected_) {
        refuse(refusal_ != 0 ? refusal_ : kTlsHandshakeFailed,
               refusal_ != 0 ? refusalReason_ : socket_->errorString());
        return;
    }
    // The server closing the link in an orderly way is not a failure: the
    // link just stops being connected and nobody is told.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    active_ = false;
    connected_ = false;
    deliver([failures = failures_, callback = events_.Error,
             number = static_cast<std::int32_t>(error),
             description = socket_->errorString().toStdU16String()] {
        invokeHandler(failures, "Error", callback, number, description);
    });
}

std::unique_ptr<Link> QtLinkFactory::createLink() {
    return std::make_unique<QtLink>(failures_);
}

}  // namespace pochta
