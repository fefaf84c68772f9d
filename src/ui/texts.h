// Texts that more than one window shows, each written once here.
// GUI thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "link/link.h"

namespace pochta::texts {

// The title of a message box that reports a failure (a server's "MSG" text
// is shown under "Внимание!" instead).
inline QString failureTitle() {
    return QStringLiteral("ВНИМАНИЕ!");
}

// What the user is told when a link's TLS attempt failed (an Error event
// with a kTls... number, link/link.h): what failed, then the TLS library's
// reason where it says more. Empty for every other failure, which keeps
// the window's own message.
inline QString tlsFailure(std::int32_t number, const std::u16string& description) {
    const QString reason = QString::fromStdU16String(description);
    switch (number) {
        case kTlsCertificateNotVerified:
            return QStringLiteral("Не удалось проверить сертификат сервера: ") + reason;
        case kTlsCertificateNotPinned:
            return QStringLiteral("Сертификат сервера не совпадает с указанным в Mail.ini");
        case kTlsHandshakeFailed:
            return QStringLiteral("Сервер не поддерживает шифрованное соединение: ") + reason;
        case kTlsUnavailable:
            return QStringLiteral("Шифрованное соединение недоступно на этом компьютере: ") +
                   reason;
        default:
            return {};
    }
}

}  // namespace pochta::texts
