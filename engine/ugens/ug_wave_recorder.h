// "Wave Recorder": writes its one or two audio inputs to a WAVE file (16-bit PCM or 32-bit
// float) for a set time, then asks the engine to stop; for rendering a patch to a file.
//
// Threads: the audio thread only converts samples into preallocated 2048-byte blocks and
// publishes each full block on a single-producer single-consumer ring (a full ring drops the
// block and counts it; nothing waits). The unit's writer thread (started at open, on the
// graph-build thread) creates the file through a temporary file in the wave folder, writes
// the blocks, and at the end writes the final header and renames the file into place. Errors
// come back to the audio thread as ready-made messages, shown once.
#pragma once
#include "engine/units/ug_base.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class ug_wave_recorder : public ug_base {
public:
    enum Pin { kLeft, kRight, kFileName, kFormat, kTimeLimit, kPlayWavefile, kReportStats };
    static constexpr int kBlockBytes = 2048;
    static constexpr int kRingBlocks = 1024;

    ug_wave_recorder();
    ~ug_wave_recorder() override;
    ug_base* clone(CloneMap&) override { return new ug_wave_recorder(); }
    void listPins(ug_pin_list& pins) override;
    // Build thread: channels, the ring, the writer thread.
    int open() override;
    // Not on the audio thread (the graph is closing): completes the file and waits for it.
    void close() override;
    // Audio thread.
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;
    // Audio thread: the sample writers.
    template <bool IsFloat, int Channels> void writeSamples(int start, int count);

    int channels() const { return channels_; }
    int bits() const { return bits_; }
    int64_t flushes() const { return flushes_; }
    int64_t framesPerFlush() const { return framesPerFlush_; }
    int64_t droppedBlocks() const { return dropped_.load(std::memory_order_relaxed); }
    // The frames a time limit gives at a sample rate: trunc(rate x seconds), capped at what a
    // file's 32-bit sizes hold; 0 (no limit) for limits below one frame or not finite.
    static int64_t limitFrames(double sampleRate, double seconds, int channels, int bits);
    // Test hook (process-wide): writers leave the ring alone while held.
    static void holdWriters(bool hold);
    // Whether the writer thread has finished (file complete or given up).
    bool writerDone() const { return writerDone_.load(std::memory_order_acquire); }

    std::u16string fileName;
    int16_t format = 0;
    double timeLimit = 4.0;
    bool playWavefile = false;
    bool reportStats = false;

private:
    struct Block {
        uint8_t bytes[kBlockBytes];
        int32_t size;
    };
    void startRecording(int64_t time);
    void flush();
    void stopAt(bool requestEngineStop);
    void nextBlock();
    void postErrors();
    // Audio thread, after the stop: shows a late error of the writer, then sleeps.
    void awaitWriter(int start, int count);
    static void flushCall(EventProcessor* target, const DspEvent* event);
    static void stopCall(EventProcessor* target, const DspEvent* event);

    void writerMain();
    void reportError(const std::string& text);

    float* left_ = nullptr;
    float* right_ = nullptr;
    int channels_ = 1;
    int bits_ = 16;
    bool isFloat_ = false;
    int64_t framesPerFlush_ = 512;
    int64_t flushes_ = 0;
    bool started_ = false;
    bool recording_ = false;
    bool changeShown_ = false;
    bool errorShown_ = false;
    std::u16string description_;
    std::u16string restartMessage_;

    // Ring: the audio thread fills ring_[head % n] (or scratch_ when the ring is full).
    std::vector<Block> ring_;
    Block scratch_{};
    Block* fill_ = nullptr;
    std::atomic<uint64_t> head_{0};
    std::atomic<uint64_t> tail_{0};
    std::atomic<int64_t> dropped_{0};

    // Hand-over to the writer.
    static constexpr size_t kMaxName = 1024;
    char16_t requestName_[kMaxName + 1] = {};
    uint32_t requestLength_ = 0;
    std::atomic<bool> openRequested_{false};
    std::atomic<bool> finishRequested_{false};
    std::atomic<bool> quit_{false};
    std::atomic<bool> writerDone_{false};
    std::atomic<bool> errorReady_{false};
    std::u16string errorMessage_; // written by the writer before errorReady_
    std::chrono::steady_clock::time_point openedAt_{};
    uint32_t sampleRate_ = 0;
    std::thread writer_;
};
