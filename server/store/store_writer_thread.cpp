#include "server/store/store_writer_thread.h"

#include <exception>
#include <utility>

namespace pochta::server {
namespace {

const std::string kStopping = "server stopping";

}  // namespace

StoreWriterThread::StoreWriterThread(Store& store, Post toLoop, std::chrono::milliseconds syncDelay)
    : store_(store),
      toLoop_(std::move(toLoop)),
      syncDelay_(syncDelay),
      thread_([this] { run(); }) {}

StoreWriterThread::~StoreWriterThread() {
    stop();
}

void StoreWriterThread::write(WriteOp op, WriteDone done) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.push_back({std::move(op), std::move(done)});
            wake_.notify_one();
            return;
        }
    }
    toLoop_([done = std::move(done)] { done(kStopping); });
}

std::string StoreWriterThread::writeAndWait(WriteOp op) {
    std::promise<std::string> result;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return kStopping;
        queue_.push_back({std::move(op), {}, &result});
        wake_.notify_one();
    }
    return result.get_future().get();
}

void StoreWriterThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
    }
    if (thread_.joinable())
        thread_.join();
}

std::size_t StoreWriterThread::groups() const {
    std::lock_guard lock(mutex_);
    return groups_;
}

// A group whose write throws (no memory) is taken back whole and each of its
// writes reported failed with the error, so the thread lives on.
std::vector<std::string> StoreWriterThread::commitGuarded(const std::vector<WriteOp>& ops) {
    std::string error;
    try {
        return commitTogether(store_, ops, syncDelay_);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown exception";
    }
    store_.rollbackWrites();
    return std::vector<std::string>(ops.size(), "write failed: " + error);
}

void StoreWriterThread::run() {
    for (;;) {
        std::vector<Job> group;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;  // stopping, and everything queued is committed
            if (queue_.size() <= kMaxGroup) {
                group.swap(queue_);
            } else {
                const auto end = queue_.begin() + static_cast<std::ptrdiff_t>(kMaxGroup);
                group.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(end));
                queue_.erase(queue_.begin(), end);
            }
        }
        std::vector<WriteOp> ops;
        ops.reserve(group.size());
        for (Job& job : group)
            ops.push_back(std::move(job.op));
        const std::vector<std::string> errors = commitGuarded(ops);
        {
            std::lock_guard lock(mutex_);
            ++groups_;
        }
        std::vector<std::pair<WriteDone, std::string>> done;
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (group[i].waiter != nullptr)
                group[i].waiter->set_value(errors[i]);
            else
                done.emplace_back(std::move(group[i].done), errors[i]);
        }
        if (!done.empty()) {
            toLoop_([done = std::move(done)] {
                for (const auto& [call, error] : done)
                    call(error);
            });
        }
    }
}

}  // namespace pochta::server
