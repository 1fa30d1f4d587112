// Scoped flush-to-zero / denormals-are-zero mode for the calling thread. Engine blocks
// and graph opens run inside one of these so that decaying filters and envelopes never
// hit the slow denormal path; the caller's floating-point mode is restored on exit.
// Safe on any thread, including the audio thread (no allocation, no system call).
#pragma once

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define TAVRIX_HAS_MXCSR 1
#endif

class DenormalGuard {
public:
#if TAVRIX_HAS_MXCSR
    // MXCSR bits: 0x8000 flush to zero, 0x0040 denormals are zero.
    static constexpr unsigned int kFlushBits = 0x8040u;

    DenormalGuard() noexcept : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ | kFlushBits);
    }
    ~DenormalGuard() {
        _mm_setcsr(saved_);
    }

    // True when the calling thread currently flushes denormals.
    static bool isFlushing() noexcept {
        return (_mm_getcsr() & kFlushBits) == kFlushBits;
    }
#else
    DenormalGuard() noexcept = default;
    ~DenormalGuard() = default;
    static bool isFlushing() noexcept {
        return false;
    }
#endif
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
#if TAVRIX_HAS_MXCSR
    unsigned int saved_;
#endif
};
