// Carries a request handler's Outcome through its reads of the store (the
// inline reader answers at once) to the one that replies, checks a password
// or writes. Used by the request handler's and the control commands' unit
// tests, which drive the handler without a session.
#pragma once

#include "server/room/client.h"
#include "server/room/request_handler.h"

namespace pochta::server::testing {

inline Outcome settled(Outcome outcome, Client& client) {
    while (outcome.wait && outcome.next && !outcome.work) {
        bool resumed = false;
        outcome.wait([&] { resumed = true; });
        if (!resumed)
            break;
        outcome = outcome.next(client);
    }
    return outcome;
}

}  // namespace pochta::server::testing
