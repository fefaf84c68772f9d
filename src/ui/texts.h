// Texts that more than one window shows, each written once here.
// GUI thread only.
#pragma once

#include <QString>

namespace pochta::texts {

// The title of a message box that reports a failure (a server's "MSG" text
// is shown under "Внимание!" instead).
inline QString failureTitle() {
    return QStringLiteral("ВНИМАНИЕ!");
}

}  // namespace pochta::texts
