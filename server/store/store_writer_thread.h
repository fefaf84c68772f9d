// The program's StoreWriter: one thread that owns the writing Store. It
// takes every write that waits (at most kMaxGroup) as one group, runs them in
// one transaction with one commit (commitTogether), then posts the group's
// `done` calls to the loop thread in one go; writes queued meanwhile make the
// next group. So a slow disk sync delays writes, grouped, but never the loop.
//
// The queue needs no bound of its own: a session waits for its write before
// it takes another request, so at most one write per connection waits.
// stop() commits what waits and ends the thread; a write after it fails with
// "server stopping". Constructed and stopped on the loop's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "server/store/store_writer.h"

namespace pochta::server {

class StoreWriterThread final : public StoreWriter {
  public:
    static constexpr std::size_t kMaxGroup = 1024;
    // How a function is run on the loop thread (asio::post in the program).
    using Post = std::function<void(std::function<void()>)>;

    // `store` is used by the writer thread only from here on.
    StoreWriterThread(Store& store, Post toLoop, std::chrono::milliseconds syncDelay = {});
    ~StoreWriterThread() override;
    StoreWriterThread(const StoreWriterThread&) = delete;
    StoreWriterThread& operator=(const StoreWriterThread&) = delete;

    void write(WriteOp op, WriteDone done) override;
    std::string writeAndWait(WriteOp op) override;
    void stop();

    // Transactions committed or failed so far (any thread).
    std::size_t groups() const;

  private:
    struct Job {
        WriteOp op;
        WriteDone done;                               // posted to the loop, or
        std::promise<std::string>* waiter = nullptr;  // set on this thread
    };
    void run();
    std::vector<std::string> commitGuarded(const std::vector<WriteOp>& ops);

    Store& store_;
    Post toLoop_;
    std::chrono::milliseconds syncDelay_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Job> queue_;
    bool stopping_ = false;
    std::size_t groups_ = 0;
    std::thread thread_;
};

}  // namespace pochta::server
