// The hashing threads and the password checks waiting for them: what runs
// "LOG" and "REG" off the network loop. The order and the bounds are the
// check queue's (check_queue.h); this class holds the jobs, starts the next
// one whenever a thread is free or a slowed-down check may start (one timer),
// and posts each result back to the loop.
//
// A job's `work` runs on a hashing thread, then its `done` on the loop. A
// job the queue puts out to make room gets its `busy` on the loop instead;
// one whose `work` threw (no memory) gets its `failed` with the error, so
// the thread and the server live on and the user is answered.
// cancel() drops a job that has not started (its connection is gone); a
// running job always finishes. stop() waits for the running jobs; jobs not
// started are dropped. Created, used and stopped on the loop thread.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <string>
#include <unordered_map>

#include "server/base/clock.h"
#include "server/limits/check_queue.h"

namespace pochta::server {

class CheckRunner {
  public:
    struct Job {
        std::function<void()> work;
        std::function<void()> done;
        std::function<void()> busy;
        std::function<void(const std::string& error)> failed;
    };

    CheckRunner(asio::io_context& loop, const Clock& clock, const CheckQueue::Settings& settings,
                std::size_t threads);
    ~CheckRunner() { stop(); }

    // False when the check cannot wait (see check_queue.h): the caller
    // answers "busy" itself, and the job is not kept.
    bool submit(CheckQueue::Check check, Job job);
    void cancel(std::uint64_t id);
    void stop();

  private:
    void startReady();

    asio::io_context& loop_;
    const Clock& clock_;
    std::size_t threads_;
    CheckQueue queue_;
    std::unordered_map<std::uint64_t, Job> jobs_;
    asio::steady_timer wake_;
    TimePoint wakeAt_{};  // when the timer is set for; the epoch when it is not
    asio::thread_pool pool_;
    bool startPosted_ = false;  // a startReady() waits in the loop's queue
    bool stopped_ = false;
};

}  // namespace pochta::server
