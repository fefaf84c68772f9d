// Where the request handler reads the store, so that the network loop never
// waits for a database round trip. A read is a function on a Store; `then`
// runs on the loop thread once it is done.
//
// InlineStoreReader runs both at once, in the caller: SQLite's reads (a
// local file in WAL mode never waits for a writer) and the tests.
// StoreReaderPool (store_reader_pool.h) runs reads on a few threads, each
// with its own connection, for a database server: the program's reads on
// PostgreSQL.
#pragma once

#include <functional>

#include "server/store/store.h"

namespace pochta::server {

using ReadOp = std::function<void(Store&)>;

class StoreReader {
  public:
    virtual ~StoreReader() = default;
    // Loop thread only. `then` may run within this call (InlineStoreReader)
    // or later on the loop thread.
    virtual void read(ReadOp op, std::function<void()> then) = 0;
};

class InlineStoreReader final : public StoreReader {
  public:
    explicit InlineStoreReader(Store& store) : store_(store) {}

    void read(ReadOp op, std::function<void()> then) override {
        op(store_);
        then();
    }

  private:
    Store& store_;
};

}  // namespace pochta::server
