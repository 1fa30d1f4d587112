// The engine runtime's background thread: it sleeps on a semaphore and runs the runtime's
// rebuild job once for every time it is released. The audio thread releases it (post) and
// never waits for it; host threads wait until it has caught up (waitIdle) before they touch
// what a job owns, and the owner's destructor stops it after the posted jobs have run.
//
// Threads: post on any thread, the audio thread included (an atomic increment and a
// semaphore release: no allocation, no lock); start, waitIdle and stop never on the audio
// thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <semaphore>
#include <thread>

class RuntimeWorker {
public:
    // job runs on the worker thread, once per post, one run at a time.
    explicit RuntimeWorker(std::function<void()> job);
    ~RuntimeWorker(); // stop()
    RuntimeWorker(const RuntimeWorker&) = delete;
    RuntimeWorker& operator=(const RuntimeWorker&) = delete;

    // Creates the thread unless it runs already. False when the system refused one.
    // Not for the audio thread.
    bool start();
    bool isRunning() const { return thread_.joinable(); }

    // Any thread, audio thread included: asks for one more run of the job. Never blocks,
    // never allocates.
    void post();
    // Not for the audio thread: returns once every posted run has finished (at once without
    // a thread).
    void waitIdle();
    // Not for the audio thread: lets the posted runs finish, then ends and joins the thread.
    void stop();

    // Runs posted and finished, for tests and diagnostics.
    uint32_t postedRuns() const { return posted_.load(std::memory_order_acquire); }
    uint32_t finishedRuns() const { return finished_.load(std::memory_order_acquire); }

private:
    void loop();

    std::function<void()> job_;
    std::counting_semaphore<> wake_{0};
    std::atomic<uint32_t> posted_{0};
    std::atomic<uint32_t> finished_{0};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};
