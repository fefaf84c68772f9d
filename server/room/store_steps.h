// The two store steps of an Outcome as the request handling builds them: a
// read through the StoreReader, then the request goes on; a write through
// the StoreWriter, whose `done` runs once it is committed or failed, then
// the connection goes on. Used by the request handler and the login flow.
#pragma once

#include <string>
#include <utility>

#include "server/room/outcome.h"
#include "server/store/store_reader.h"
#include "server/store/store_writer.h"

namespace pochta::server {

// `op` runs on the reader's Store, then the request goes on with `next`.
inline Outcome readThen(StoreReader& reader, ReadOp op, Outcome::Next next) {
    return Outcome::storeRead(
        [&reader, op = std::move(op)](Outcome::Resume resume) mutable {
            reader.read(std::move(op), std::move(resume));
        },
        std::move(next));
}

// `op` goes to the writer; once it is committed (or failed) `done` learns
// the error text (empty: committed), and the connection goes on with `next`
// (none: nothing more to send).
inline Outcome writeThen(StoreWriter& writer, WriteOp op, WriteDone done, Outcome::Next next = {}) {
    return Outcome::storeWrite(
        [&writer, op = std::move(op), done = std::move(done)](Outcome::Resume resume) mutable {
            writer.write(std::move(op), [done = std::move(done),
                                         resume = std::move(resume)](const std::string& error) {
                done(error);
                resume();
            });
        },
        std::move(next));
}

}  // namespace pochta::server
