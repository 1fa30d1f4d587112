/*
 * Runs a job on one background thread: the semaphore only wakes the loop, while the gap between
 * the posted and finished counters decides how many runs are due.
 */
#include "engine/runtime/RuntimeWorker.h"

#include <system_error>
#include <utility>

RuntimeWorker::RuntimeWorker(std::function<void()> job) : job_(std::move(job)) {}

RuntimeWorker::~RuntimeWorker() {
    stop();
}

bool RuntimeWorker::start() {
    if (thread_.joinable())
        return true;
    quit_.store(false, std::memory_order_release);
    try {
        thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void RuntimeWorker::post() {
    // Counted before the wake, or the loop could find nothing due and sleep with this run pending.
    posted_.fetch_add(1, std::memory_order_release);
    wake_.release();
}

void RuntimeWorker::waitIdle() {
    if (!thread_.joinable())
        return;
    for (;;) {
        const uint32_t done = finished_.load(std::memory_order_acquire);
        if (done == posted_.load(std::memory_order_acquire))
            return;
        finished_.wait(done, std::memory_order_acquire);
    }
}

void RuntimeWorker::stop() {
    if (!thread_.joinable())
        return;
    quit_.store(true, std::memory_order_release);
    wake_.release();
    thread_.join();
}

void RuntimeWorker::loop() {
    for (;;) {
        // After two quick posts the first wake may run both; the second then finds the counts
        // equal and runs nothing.
        wake_.acquire();
        // Read before the runs below, so that one posted ahead of the quit is still seen.
        const bool quit = quit_.load(std::memory_order_acquire);
        // Every posted run happens, also the ones posted just before the quit.
        while (finished_.load(std::memory_order_relaxed) != posted_.load(std::memory_order_acquire)) {
            if (job_)
                job_();
            finished_.fetch_add(1, std::memory_order_release);
            finished_.notify_all();
        }
        if (quit)
            return;
    }
}
