// The store errors that requests meet, one summary in the log per kind
// (base/error_summary.h): the request handler and its login flow report
// them; the program flushes them with the log's own summaries. Each kind's
// total() counts its errors since the start, for the metrics (any thread).
// Loop thread only otherwise.
#pragma once

#include "server/base/clock.h"
#include "server/base/error_summary.h"
#include "server/base/log.h"

namespace pochta::server {

struct StoreErrors {
    StoreErrors(Log& log, const Clock& clock)
        : chatLines(log, clock, "chat lines lost"),
          profileChanges(log, clock, "profile changes lost"),
          profileReads(log, clock, "profile reads failed"),
          signUps(log, clock, "sign-ups failed for the database"),
          logins(log, clock, "logins failed for the database"),
          chats(log, clock, "chat links refused for the database") {}

    void flush() {
        for (ErrorSummary* kind :
             {&chatLines, &profileChanges, &profileReads, &signUps, &logins, &chats})
            kind->flush();
    }

    ErrorSummary chatLines;       // "RCH": the line was not written
    ErrorSummary profileChanges;  // "EUS": the change was not written
    ErrorSummary profileReads;    // "IUS": the profile could not be read
    ErrorSummary signUps;         // "REG": the account could not be made
    ErrorSummary logins;          // "LOG": the account, its ban or its ticket
    ErrorSummary chats;           // "LUS": the ticket or the account
};

}  // namespace pochta::server
