// The worker thread: where password hashing runs, so that the network loop
// never waits for it. run() queues `work` on the worker and, once it is done,
// posts `done` back to the loop. Each session has at most one job queued, so
// the queue is bounded by the connection cap. stop() waits for the job in
// progress; jobs not started are dropped. Created and stopped on the loop
// thread.
#pragma once

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <utility>

namespace pochta::server {

class Worker {
  public:
    explicit Worker(asio::io_context& loop) : loop_(loop), pool_(1) {}
    ~Worker() { stop(); }

    void run(std::function<void()> work, std::function<void()> done) {
        asio::post(pool_, [&loop = loop_, work = std::move(work), done = std::move(done)] {
            work();
            asio::post(loop, done);
        });
    }

    void stop() {
        pool_.stop();
        pool_.join();
    }

  private:
    asio::io_context& loop_;
    asio::thread_pool pool_;
};

}  // namespace pochta::server
