/*
 * Runs queued password checks on a pool of hashing threads, while the queue, jobs_ and the timer
 * are touched on the loop only. submit() gives each check to CheckQueue and keeps its Job by id.
 * startReady() moves each startable job's work onto the pool, and the pool posts the result back
 * to the loop, which ends the check and calls done or failed.
 */
#include "server/net/check_runner.h"

#include <asio/post.hpp>
#include <exception>
#include <utility>

namespace pochta::server {

CheckRunner::CheckRunner(asio::io_context& loop, const Clock& clock,
                         const CheckQueue::Settings& settings, std::size_t threads)
    : loop_(loop),
      clock_(clock),
      threads_(threads),
      queue_(settings),
      wake_(loop),
      pool_(threads) {}

bool CheckRunner::submit(CheckQueue::Check check, Job job) {
    if (stopped_)
        return false;
    // Taken before the check is moved into the queue, because it keys jobs_.
    const std::uint64_t id = check.id;
    const CheckQueue::Admission admission = queue_.add(std::move(check), clock_.now());
    if (!admission.queued)
        return false;
    jobs_[id] = std::move(job);
    if (admission.evicted) {
        const auto evicted = jobs_.find(*admission.evicted);
        if (evicted != jobs_.end()) {
            // Moved out and erased before the call, so the evicted job is already gone from jobs_
            // whatever busy() does.
            const std::function<void()> busy = std::move(evicted->second.busy);
            jobs_.erase(evicted);
            busy();
        }
    }
    // Started from the loop's queue rather than at once, so that a peer
    // that sent its request and closed at once is noticed first, and its
    // check dropped instead of run.
    if (!startPosted_) {
        // Several submits in one loop turn post only one startReady().
        startPosted_ = true;
        asio::post(loop_, [this] {
            startPosted_ = false;
            startReady();
        });
    }
    return true;
}

void CheckRunner::cancel(std::uint64_t id) {
    // Only a check still waiting is dropped; a running one keeps its Job, so done or failed still
    // comes.
    if (queue_.drop(id))
        jobs_.erase(id);
}

void CheckRunner::stop() {
    if (stopped_)
        return;
    stopped_ = true;
    wake_.cancel();
    pool_.stop();
    // Waits for running work; the results that work posts see stopped_ and are dropped.
    pool_.join();
    jobs_.clear();
}

// Starts checks while threads are free and checks may start; then, if some
// wait for their time, sets the timer for the earliest.
void CheckRunner::startReady() {
    const TimePoint now = clock_.now();
    // With 4 threads and 3 running, one more check starts.
    while (!stopped_ && queue_.running() < threads_) {
        const std::optional<std::uint64_t> id = queue_.next(now);
        if (!id)
            break;
        const auto job = jobs_.find(*id);
        std::function<void()> work = std::move(job->second.work);
        // The Job stays in jobs_ without its work, keeping done and failed for the result.
        asio::post(pool_, [this, id = *id, work = std::move(work)] {
            std::string error;
            try {
                work();
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = "unknown exception";
            }
            asio::post(loop_, [this, id, error = std::move(error)] {
                if (stopped_)
                    return;
                queue_.finished(id);
                const auto finished = jobs_.find(id);
                if (finished != jobs_.end()) {
                    Job ended = std::move(finished->second);
                    jobs_.erase(finished);
                    if (error.empty())
                        ended.done();
                    else
                        ended.failed(error);
                }
                startReady();
            });
        });
    }
    // With every thread busy, the next finish calls startReady(), so no timer is needed.
    if (stopped_ || queue_.running() >= threads_)
        return;
    const std::optional<TimePoint> at = queue_.nextStart();
    if (!at || *at == wakeAt_)
        return;
    wakeAt_ = *at;
    // Resetting the expiry aborts any wait already pending; its handler sees the error and
    // returns.
    wake_.expires_at(*at);
    wake_.async_wait([this](asio::error_code ec) {
        if (ec)
            return;
        wakeAt_ = {};
        startReady();
    });
}

}  // namespace pochta::server
