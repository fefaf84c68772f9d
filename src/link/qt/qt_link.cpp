#include "link/qt/qt_link.h"

#include <QCoreApplication>
#include <QDebug>
#include <QString>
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

QtLink::QtLink(CaughtFailures* failures) : socket_(new QTcpSocket), failures_(failures) {
    // Each slot holds the guard by value, so the guard survives a handler that
    // destroys the link; the link is touched only while guard->alive. Nothing
    // thrown on the way (a failed allocation) may unwind into Qt.
    auto inSignal = [guard = guard_, failures](auto&& body) {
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
}

QtLink::~QtLink() {
    guard_->alive = false;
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
    active_ = true;
    ++generation_;
    socket_->connectToHost(QString::fromStdU16String(host_), static_cast<quint16>(port_));
}

void QtLink::SendData(std::u16string_view text) {
    MemberCall call(memberCalls_);
    if (socket_->state() != QAbstractSocket::ConnectedState) {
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
    // One request is one write, and it should leave at once.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    deliver([failures = failures_, callback = events_.Connect] {
        invokeHandler(failures, "Connect", callback);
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
    // The server closing the link in an orderly way is not a failure: the
    // link just stops being connected and nobody is told.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    active_ = false;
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
