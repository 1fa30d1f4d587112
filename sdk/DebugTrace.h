// The process-wide debug trace: an append-only text area for diagnosing start-up and state
// handling inside a host. Appends reserve their bytes with one atomic compare-and-swap and
// copy into a range no other thread touches, so any thread may append, the audio thread
// included; the area fills once and never wraps. The trace is enabled exactly while its file
// name is set; nothing in the product sets it, so callers first ask isDebugTraceEnabled and
// skip preparing their text. At unload the text goes to that file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class DebugTrace {
public:
    static constexpr std::int64_t capacity = 500000;

    // The area is part of the object, so the process-wide trace lives in static storage and
    // no append ever allocates, even the first one.
    constexpr DebugTrace() = default;
    DebugTrace(const DebugTrace&) = delete;
    DebugTrace& operator=(const DebugTrace&) = delete;

    // Any thread: whether a file name is set.
    bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }

    // Any thread, the audio thread included: never blocks, allocates or waits. Stores the text
    // whole when the trace is enabled and it fits into what is left of the area; otherwise
    // drops it whole (a later, shorter text may still fit). Answers whether it was stored.
    bool append(const char* text, std::size_t length);
    bool append(std::string_view text) { return append(text.data(), text.size()); }

    // Sets the output file; an empty name disables the trace. Never on the audio thread.
    void setFileName(std::string fileName);
    std::string fileName() const;

    // Bytes stored so far.
    std::int64_t used() const { return used_.load(std::memory_order_acquire); }
    // The stored text; only while no appender runs.
    std::string_view text() const { return {buffer_, static_cast<std::size_t>(used())}; }

    // When text is stored and a file name is set, writes the text to that file (through a
    // temporary file in the same folder, renamed into place); then forgets the file name,
    // which disables the trace. Answers whether a file was written. Only while no appender
    // runs; never on the audio thread.
    bool writeFile();

private:
    char buffer_[capacity] = {};
    std::atomic<std::int64_t> used_{0};
    std::atomic<bool> enabled_{false};
    mutable std::mutex nameMutex_; // guards fileName_ between the threads that set and read it
    std::string fileName_;
};

// The process-wide trace; constant-initialised, so it exists before any thread asks for it.
DebugTrace& getDebugTrace();

// Shorthands for the process-wide trace; appendDebugTrace is audio-thread safe.
bool isDebugTraceEnabled();
void appendDebugTrace(const char* text, std::size_t length);
void appendDebugTrace(std::string_view text);
// Run once at unload.
void writeDebugTraceFile();
