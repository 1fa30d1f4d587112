// The host-transport warnings of an engine: the audio thread raises one when the host's tempo
// or time signature turns invalid, and a non-audio thread prints the raised ones to standard
// error ("ERROR: DAW Tempo Invalid", "ERROR: DAW time signature Invalid"). A runtime keeps one
// for all the masters it builds and the processor prints it from a message-thread timer, so the
// warnings appear while the session runs, not only when an engine closes.
//
// Threads: raise* on the audio thread (lock-free, no I/O); print on any other thread.
#pragma once

#include <atomic>
#include <cstdint>

class TransportWarnings {
public:
    void raiseTempo() { tempo_.fetch_add(1, std::memory_order_relaxed); }
    void raiseTimeSignature() { timeSignature_.fetch_add(1, std::memory_order_relaxed); }
    // Prints the warnings raised since the last call; answers how many lines it printed.
    int print();

private:
    std::atomic<std::int32_t> tempo_{0};
    std::atomic<std::int32_t> timeSignature_{0};
};
