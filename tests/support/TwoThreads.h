// Two threads started together, for tests of what two engines do at once.
#pragma once

#include <latch>
#include <thread>

namespace tavrix::test {

// Runs run(k, together) on two threads, k 0 and 1, and joins them. Each run calls together()
// once, where both are to go on at the same moment (it waits for the other to get there).
template <class Run> void onTwoThreadsAtOnce(Run run) {
    std::latch start(2);
    auto body = [&](int k) { run(k, [&start] { start.arrive_and_wait(); }); };
    std::thread first(body, 0);
    std::thread second(body, 1);
    first.join();
    second.join();
}

} // namespace tavrix::test
