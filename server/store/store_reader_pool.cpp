#include "server/store/store_reader_pool.h"

namespace pochta::server {

StoreReaderPool::StoreReaderPool(std::vector<std::unique_ptr<Store>> stores, Post toLoop)
    : stores_(std::move(stores)), toLoop_(std::move(toLoop)) {
    for (const auto& store : stores_)
        threads_.emplace_back([this, s = store.get()] { run(*s); });
}

StoreReaderPool::~StoreReaderPool() {
    stop();
}

void StoreReaderPool::read(ReadOp op, std::function<void()> then) {
    std::lock_guard lock(mutex_);
    if (stopping_)
        return;
    queue_.emplace_back(std::move(op), std::move(then));
    wake_.notify_one();
}

void StoreReaderPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        wake_.notify_all();
    }
    for (std::thread& t : threads_) {
        if (t.joinable())
            t.join();
    }
}

void StoreReaderPool::run(Store& store) {
    for (;;) {
        std::pair<ReadOp, std::function<void()>> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // A read that throws (no memory) ends as a failed read: what it was
        // to fill keeps its "failed" state, and the thread lives on.
        try {
            job.first(store);
        } catch (...) {
        }
        toLoop_(std::move(job.second));
    }
}

}  // namespace pochta::server
