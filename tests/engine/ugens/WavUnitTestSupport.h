// Shared by the wave player and recorder tests: a sink that keeps every sample of an audio
// input by absolute time (preallocated), the texts of the "mbox" messages a graph sent, and
// a watch on the file-system calls of one thread: this program's own open, read, write and
// friends stand in front of the C library's and count calls made while the thread watches.
#pragma once
#include "tests/engine/ugens/UgenTestSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace wavtest {

inline thread_local bool watchingFileCalls = false;
inline std::atomic<int64_t> watchedFileCalls{0};

// Counts file-system calls made on the calling thread while it lives.
struct FileCallWatch {
    FileCallWatch() {
        watchedFileCalls.store(0);
        watchingFileCalls = true;
    }
    ~FileCallWatch() { watchingFileCalls = false; }
    int64_t count() const { return watchedFileCalls.load(); }
};

inline void noteFileCall() {
    if (watchingFileCalls)
        watchedFileCalls.fetch_add(1);
}

template <typename F> F nextSymbol(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Keeps every sample of "In" by absolute time, up to its capacity, and the stream-state
// changes announced to it.
class CaptureUnit : public ug_base {
public:
    static constexpr size_t kCapacity = size_t{1} << 21;
    CaptureUnit() {
        samples.assign(kCapacity, 0.0f);
        states.reserve(1024);
    }
    ug_base* clone(CloneMap&) override { return new CaptureUnit(); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, nullptr, u"In", DR_IN, DT_AUDIO, u"", u"", PF_LINEAR_INPUT, u"", &in_);
    }
    int open() override {
        ug_base::open();
        setSubProcess(&CaptureUnit::run);
        return 0;
    }
    void onPlugStateChange(int64_t time, UPlug*, int state) override {
        if (states.size() < states.capacity())
            states.emplace_back(time, state);
    }
    void run(int start, int count) {
        for (int i = 0; i < count; ++i) {
            const int64_t t = sampleClock + i;
            if (t >= 0 && t < static_cast<int64_t>(kCapacity))
                samples[static_cast<size_t>(t)] = in_[start + i];
        }
    }
    // The first time from which the input was announced streaming, or -1.
    int64_t firstStreaming() const {
        for (const auto& [t, s] : states)
            if (s == ST_RUN)
                return t;
        return -1;
    }
    std::vector<float> samples;
    std::vector<std::pair<int64_t, int>> states;

private:
    float* in_ = nullptr;
};

// Runs a graph block by block through buffers made once, so that the run itself allocates
// nothing.
struct BlockRunner {
    explicit BlockRunner(int block) : left(static_cast<size_t>(block)), right(static_cast<size_t>(block)), block_(block) {}
    void run(enginetest::TestGraph& g, int blocks) {
        float* outs[2] = {left.data(), right.data()};
        const float* ins[2] = {left.data(), right.data()};
        for (int i = 0; i < blocks; ++i)
            g.master->processBlock(block_, ins, outs, 2, 2);
    }
    std::vector<float> left, right;

private:
    int block_;
};

// The texts of the "mbox" messages sent to the controller since the last call.
inline std::vector<std::string> messageTexts(enginetest::TestShell& shell) {
    std::vector<std::string> texts;
    for (const auto& m : shell.drain()) {
        if (m.payload.size() < 4)
            continue;
        int32_t length = 0;
        std::memcpy(&length, m.payload.data(), 4);
        if (length < 0 || m.payload.size() < 4 + 2 * static_cast<size_t>(length))
            continue;
        std::string text;
        for (int32_t i = 0; i < length; ++i) {
            char16_t c;
            std::memcpy(&c, m.payload.data() + 4 + 2 * i, 2);
            text += c < 0x80 ? static_cast<char>(c) : '?';
        }
        texts.push_back(text);
    }
    return texts;
}

} // namespace wavtest

// The interposed calls (this program only; include this header in one file of a program).
extern "C" {
int open(const char* path, int flags, ...) {
    wavtest::noteFileCall();
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    static auto real = wavtest::nextSymbol<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    wavtest::noteFileCall();
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    static auto real = wavtest::nextSymbol<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}
ssize_t read(int fd, void* buffer, size_t size) {
    wavtest::noteFileCall();
    static auto real = wavtest::nextSymbol<ssize_t (*)(int, void*, size_t)>("read");
    return real(fd, buffer, size);
}
ssize_t write(int fd, const void* buffer, size_t size) {
    wavtest::noteFileCall();
    static auto real = wavtest::nextSymbol<ssize_t (*)(int, const void*, size_t)>("write");
    return real(fd, buffer, size);
}
ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    wavtest::noteFileCall();
    static auto real = wavtest::nextSymbol<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return real(fd, buffer, size, offset);
}
FILE* fopen(const char* path, const char* mode) {
    wavtest::noteFileCall();
    static auto real = wavtest::nextSymbol<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}
int rename(const char* from, const char* to) noexcept {
    wavtest::noteFileCall();
    static auto real = wavtest::nextSymbol<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}
}
