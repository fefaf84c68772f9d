// Where the request handler sends every change to the store, so that the
// network loop never waits for a disk sync. A write is a function on the
// Store (false: a database error, and its changes are taken back); it runs
// on the writer's own Store, in order, grouped with the writes that queued
// meanwhile into one transaction; `done` learns the outcome once that
// transaction is committed (an empty error text) or failed (the database's
// error text).
//
// The program uses StoreWriterThread (store_writer_thread.h): one thread,
// grouped commits, `done` posted back to the loop thread. Tests and the fuzz
// target, which have no loop, use InlineStoreWriter: each write at once, in
// its own transaction, `done` called before write() returns.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace pochta::server {

using WriteOp = std::function<bool(Store&)>;
using WriteDone = std::function<void(const std::string& error)>;

class StoreWriter {
  public:
    virtual ~StoreWriter() = default;

    // Queues `op`; `done` runs on the loop thread once it is committed or
    // failed, never within this call. Loop thread only.
    virtual void write(WriteOp op, WriteDone done) = 0;
    // Runs `op` with the next group and returns its error text once the
    // group is committed (empty) or failed. Blocks: for a thread that is not
    // the loop (the worker).
    virtual std::string writeAndWait(WriteOp op) = 0;
};

// Runs `ops` in order in one transaction, each under its own savepoint, and
// commits; `syncDelay` (tests only) waits that long before a commit that
// changes something, as a slow disk's sync would. The error text of each op,
// empty for those committed.
std::vector<std::string> commitTogether(Store& store, const std::vector<WriteOp>& ops,
                                        std::chrono::milliseconds syncDelay = {});

class InlineStoreWriter final : public StoreWriter {
  public:
    explicit InlineStoreWriter(Store& store) : store_(store) {}

    void write(WriteOp op, WriteDone done) override { done(writeAndWait(std::move(op))); }
    std::string writeAndWait(WriteOp op) override {
        return commitTogether(store_, {std::move(op)}).front();
    }

  private:
    Store& store_;
};

}  // namespace pochta::server
