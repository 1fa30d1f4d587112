// Random values: "random" (a unit generator whose audio output jumps to a new value in
// 0 .. 10 V whenever "Trigger in" turns true) and "KV Random Voltage" (an SDK module with a
// float output, re-drawn on every pin update while its trigger is true, seeded per instance
// and, when rendering offline, from its handle). Each instance has its own generator, seeded
// when it is set up, so the audio thread makes no library or system calls for randomness.
#pragma once
#include "engine/units/ug_base.h"
#include "engine/ugens/ug_output_smoother.h"
#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <cstdint>
#include <random>

// A small generator with the 15-bit range of the C library's rand().
class RandomGenerator15 {
public:
    static constexpr uint32_t kMax = 32767;
    void seed(uint64_t s);
    // Audio-thread safe: 0 .. 32767.
    uint32_t next();

private:
    uint64_t state_ = 0x853c49e6748fea9bULL;
};

// A seed for one instance: a process-wide count mixed with a tag (a handle), never the
// same twice in a process. No system call.
uint64_t nextInstanceSeed(uint64_t tag);

class ug_random : public ug_base {
public:
    ug_random();
    ug_base* clone(CloneMap&) override { return new ug_random(); }
    void listPins(ug_pin_list& pins) override;
    // Build thread: seeds the generator and starts the output at 0.
    int open() override;
    void resume() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;
    // Audio thread.
    void processSmoothing(int start, int count);

    bool trigger = true;
    ug_output_smoother smoother;
    RandomGenerator15 generator;

private:
    float* out_ = nullptr;
};

class RandomFloat : public MpBase2 {
public:
    static const char* const moduleXml;

    RandomFloat();
    // Graph-building thread: draws the instance's seed for real-time rendering.
    int32_t open() override;
    // Audio thread.
    void onSetPins() override;

private:
    IntInPin renderMode_;
    BoolInPin trigger_;
    FloatOutPin output_;
    std::mt19937 generator_{5489u};
    uint32_t realTimeSeed_ = 5489u;
};
