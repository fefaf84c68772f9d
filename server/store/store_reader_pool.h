// The program's StoreReader on a database server: a few threads, each with
// its own Store (a connection of its own), take reads in order from one
// queue and post each read's `then` to the loop thread. A slow database
// delays the answers that need it, never the loop.
//
// The queue needs no bound of its own: a session waits for its read before
// it takes another request, so at most one read per connection waits.
// stop() lets the threads finish the read each is on and ends them; reads
// still queued are dropped (their sessions are gone with the loop).
// Constructed and stopped on the loop's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/store/store_reader.h"

namespace pochta::server {

class StoreReaderPool final : public StoreReader {
  public:
    using Post = std::function<void(std::function<void()>)>;

    // One thread for each store in `stores`.
    StoreReaderPool(std::vector<std::unique_ptr<Store>> stores, Post toLoop);
    ~StoreReaderPool() override;
    StoreReaderPool(const StoreReaderPool&) = delete;
    StoreReaderPool& operator=(const StoreReaderPool&) = delete;

    void read(ReadOp op, std::function<void()> then) override;
    void stop();

  private:
    void run(Store& store);

    std::vector<std::unique_ptr<Store>> stores_;
    Post toLoop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<ReadOp, std::function<void()>>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace pochta::server
