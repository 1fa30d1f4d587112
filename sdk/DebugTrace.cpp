/*
 * Collects trace text in one fixed area and writes it to disk at the end. Appenders claim bytes by
 * advancing used_ and then copy without a lock, while nameMutex_ covers the file name, the changes
 * to enabled_ and the write. A file name has to be set first, since text is dropped until then,
 * and writing clears it again.
 */
#include "sdk/DebugTrace.h"

#include <cstdio>
#include <cstring>

bool DebugTrace::append(const char* text, std::size_t length) {
    if (!isEnabled() || !text || length == 0 || length > static_cast<std::size_t>(capacity))
        return false;
    const auto size = static_cast<std::int64_t>(length);
    std::int64_t start = used_.load(std::memory_order_relaxed);
    for (;;) {
        // The length check above keeps this sum from overflowing. With 499990 bytes used, a
        // 10-byte text still fits and an 11-byte one is dropped.
        if (start + size > capacity)
            return false;
        // On failure start is reloaded with the value another appender left.
        if (used_.compare_exchange_weak(start, start + size, std::memory_order_acq_rel,
                                        std::memory_order_relaxed))
            break;
    }
    // used_ already counts these bytes before they are copied, which is why text and writeFile
    // need every appender finished.
    std::memcpy(buffer_ + start, text, length);
    return true;
}

void DebugTrace::setFileName(std::string fileName) {
    std::lock_guard<std::mutex> lock(nameMutex_);
    fileName_ = std::move(fileName);
    enabled_.store(!fileName_.empty(), std::memory_order_release);
}

std::string DebugTrace::fileName() const {
    std::lock_guard<std::mutex> lock(nameMutex_);
    return fileName_;
}

bool DebugTrace::writeFile() {
    std::lock_guard<std::mutex> lock(nameMutex_);
    const std::int64_t size = used();
    bool written = false;
    if (size != 0 && !fileName_.empty()) {
        const std::string temporary = fileName_ + ".tmp";
        if (std::FILE* file = std::fopen(temporary.c_str(), "wb")) {
            const bool complete = std::fwrite(buffer_, 1, static_cast<std::size_t>(size), file) ==
                                  static_cast<std::size_t>(size);
            // Buffered bytes may fail to reach the disk as late as here, so the rename waits for a
            // clean close.
            const bool closed = std::fclose(file) == 0;
            written = complete && closed && std::rename(temporary.c_str(), fileName_.c_str()) == 0;
            if (!written)
                std::remove(temporary.c_str());
        }
    }
    fileName_.clear();
    enabled_.store(false, std::memory_order_release);
    return written;
}

DebugTrace& getDebugTrace() {
    constinit static DebugTrace trace;
    return trace;
}

bool isDebugTraceEnabled() {
    return getDebugTrace().isEnabled();
}

void appendDebugTrace(const char* text, std::size_t length) {
    getDebugTrace().append(text, length);
}

void appendDebugTrace(std::string_view text) {
    getDebugTrace().append(text);
}

void writeDebugTraceFile() {
    getDebugTrace().writeFile();
}
