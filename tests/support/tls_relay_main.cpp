// pochta-test-tls-relay: the TLS relay of support/tls_relay.h as a program,
// to try the client's TLS by hand against a real pochta-server:
//   pochta-test-tls-relay --listen 127.0.0.103 --server 127.0.0.102
//                         --certificate cert.pem --key key.pem
// It prints the certificate's fingerprint as Mail.ini's pin takes it. Runs
// until SIGINT or SIGTERM.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QMetaObject>
#include <QSslCertificate>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "support/tls_relay.h"

namespace {

const char* const kUsage =
    "Usage: pochta-test-tls-relay --listen ADDR --server ADDR --certificate PEM --key PEM\n"
    "Takes TLS connections on ADDR:12345 with the certificate and its EC key, and forwards\n"
    "the plain bytes to the server's ADDR:12345. A self-signed pair for 127.0.0.103:\n"
    "  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \\\n"
    "    -subj /CN=relay -addext subjectAltName=IP:127.0.0.103 -keyout key.pem -out cert.pem\n";

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread starts, so that only the waiting thread
    // below takes them; it asks the event loop to stop.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    QCoreApplication app(argc, argv);
    std::string listen, server;
    pochta::testing::CertificateFiles certificate;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const std::string value = argv[i + 1];
        if (arg == "--listen") {
            listen = value;
        } else if (arg == "--server") {
            server = value;
        } else if (arg == "--certificate") {
            certificate.certificate = value;
        } else if (arg == "--key") {
            certificate.key = value;
        } else {
            listen.clear();
            break;
        }
    }
    if (argc % 2 == 0 || listen.empty() || server.empty() || certificate.certificate.empty() ||
        certificate.key.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        pochta::testing::TlsRelay relay(listen, server, certificate);
        QFile file(QString::fromStdString(certificate.certificate));
        file.open(QIODevice::ReadOnly);
        const QByteArray digest =
            QSslCertificate(file.readAll()).digest(QCryptographicHash::Sha256);
        std::fprintf(stderr, "tls relay listening on %s:12345, server %s:12345\n", listen.c_str(),
                     server.c_str());
        std::fprintf(stderr, "pin for Mail.ini: tls=sha256:%s\n",
                     digest.toHex(':').toUpper().constData());
        std::thread waiter([&stop, &app] {
            int signal = 0;
            sigwait(&stop, &signal);
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        waiter.detach();
        QCoreApplication::exec();
        std::fprintf(stderr, "tls relay: %d handshakes, %lld bytes to the server, %lld back\n",
                     relay.handshakes(), static_cast<long long>(relay.bytesToServer()),
                     static_cast<long long>(relay.bytesToClient()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pochta-test-tls-relay: %s\n", error.what());
        return 1;
    }
    return 0;
}
