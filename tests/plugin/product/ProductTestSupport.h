// The product's patch under the engine runtime, as the plug-in runs it: a runtime prepared
// offline (every build completes before audio), host parameters set by handle in their plain
// units, presets from the factory table, and stereo signals rendered block by block.
#pragma once

#include "engine/runtime/SynthRuntime.h"
#include "plugin/bridge/ModuleRegistrations.h"
#include "plugin/controller/ParameterHandles.h"
#include "plugin/presets/FactoryPresets.h"
#include "sdk/EnumList.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/SynthRuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace producttest {

using Channel = std::vector<float>;
// The length is taken from the left channel, so both channels must be equally long.
struct Stereo {
    Channel l, r;
    std::size_t size() const { return l.size(); }
};

// Returns null for a handle that is not in the product's table, and callers have to check for it.
inline const ProductParameter* parameterOf(int32_t handle) {
    for (const ProductParameter& p : productParameters)
        if (p.handle == handle)
            return &p;
    return nullptr;
}

// A plain value as the host's normalised value: ranges for floats, the item index for lists,
// 0 or 1 for switches.
inline float normalisedOf(int32_t handle, double plain) {
    // An unknown handle becomes 0 without any failure, so a mistyped handle shows up only in the
    // audio.
    const ProductParameter* p = parameterOf(handle);
    if (!p)
        return 0.0f;
    if (p->valueType == DT_BOOL)
        return plain != 0.0 ? 1.0f : 0.0f;
    // Non-empty metadata marks a list whose items are separated by commas. With five items, index
    // 2 becomes 2 / 4 = 0.5. A list of one item gives 0, which avoids dividing by zero.
    if (*p->metaData) {
        const int items = static_cast<int>(std::count(p->metaData, p->metaData + std::strlen(p->metaData), ',')) + 1;
        return items > 1 ? static_cast<float>(plain / (items - 1)) : 0.0f;
    }
    // Nothing is clamped: a plain value outside the range gives a result below 0 or above 1.
    return static_cast<float>((plain - p->rangeMinimum) / (p->rangeMaximum - p->rangeMinimum));
}

// Holds the runtime with everything it is connected to. The services and queues are declared
// before the runtime, so they are constructed first and destroyed last, and the pointers given to
// the runtime stay valid for its whole life.
struct Product {
    Product(double rate, int block = 512) : rate(rate), block(block) {
        registerAllModules();
        runtime.setMessageQueues(&queues);
        runtime.prepare(&services, rate, block, false);
        in[0].assign(static_cast<std::size_t>(block), 0.0f);
        in[1].assign(static_cast<std::size_t>(block), 0.0f);
        out[0].assign(static_cast<std::size_t>(block), 0.0f);
        out[1].assign(static_cast<std::size_t>(block), 0.0f);
    }
    ~Product() { runtime.shutDown(); }

    // Takes effect with the next block.
    void set(int32_t handle, double plain) { pending[handle] = normalisedOf(handle, plain); }
    // Every public parameter as the factory preset has it.
    void applyPreset(const FactoryPresetDefinition& preset) {
        // Private parameters and bypass are left as they were. The values only join the pending
        // ones, so a set call made afterwards for the same handle wins and an earlier one is
        // replaced.
        for (const ProductParameter& p : productParameters)
            if (!p.isPrivate && p.handle != bypassHandle)
                set(p.handle, factoryPresetValue(preset, p.handle));
    }
    // Pending values reach the runtime in processBlock, so a value set since the last block cannot
    // show in this number yet.
    int latency() { return runtime.getLatency(); }

    // The caller fills the input buffers first, and n must not exceed the block size they were
    // allocated with. Parameters go in before the audio so that they apply to this block, and
    // messages are collected after it.
    void processBlock(int n) {
        for (const auto& [handle, value] : pending)
            runtime.setHostParameter(0, handle, value, 0);
        // Clearing makes each value go out once; the runtime keeps it from then on.
        pending.clear();
        const float* ins[2] = {in[0].data(), in[1].data()};
        float* outs[2] = {out[0].data(), out[1].data()};
        uint64_t silence = 0;
        runtime.process(n, ins, outs, 2, 2, 0, silence);
        inbox.drain(queues);
    }

    // The result is as long as the input, so the last samples, delayed by the latency, are missing
    // from it and appear at the start of the next render. Runtime state also carries over between
    // calls, which lets a test render several signals in a row.
    Stereo render(const Stereo& signal) {
        Stereo result{Channel(signal.size()), Channel(signal.size())};
        for (std::size_t at = 0; at < signal.size(); at += static_cast<std::size_t>(block)) {
            // The last block may be shorter: 24000 samples in blocks of 512 make 46 full blocks
            // and one of 448.
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), signal.size() - at));
            std::copy_n(signal.l.begin() + static_cast<std::ptrdiff_t>(at), n, in[0].begin());
            std::copy_n(signal.r.begin() + static_cast<std::ptrdiff_t>(at), n, in[1].begin());
            processBlock(n);
            std::copy_n(out[0].begin(), n, result.l.begin() + static_cast<std::ptrdiff_t>(at));
            std::copy_n(out[1].begin(), n, result.r.begin() + static_cast<std::ptrdiff_t>(at));
        }
        return result;
    }

    // The last value of a float readout the engine sent to the controller (NaN when none).
    float lastReading(int32_t handle) const { return inbox.lastFloat(handle); }

    struct Inbox {
        void drain(runtimetest::TestQueues& q) {
            enginetest::MessageRecorder recorder;
            q.fromProcessor.pollMessages(&recorder);
            // Only "ppc" messages are kept, and a later one for the same handle overwrites the
            // earlier, so just the newest reading survives.
            for (auto& m : recorder.messages)
                if (m.id == gmpi::hosting::makeMessageId("ppc"))
                    last[m.handle] = m.payload;
        }
        // "ppc" payload: origin byte, then {voice int32, value} up to voice -1.
        float lastFloat(int32_t handle) const {
            auto it = last.find(handle);
            // The value starts at byte 5, after the origin and the voice, so a float needs nine
            // bytes. Anything shorter counts as no reading.
            if (it == last.end() || it->second.size() < 9)
                return std::nanf("");
            float v;
            std::memcpy(&v, it->second.data() + 5, 4);
            return v;
        }
        bool lastBool(int32_t handle) const {
            auto it = last.find(handle);
            // False also means that no message has arrived, so a false result alone does not prove
            // that the engine reported one.
            return it != last.end() && it->second.size() >= 6 && it->second[5] != 0;
        }
        std::map<int32_t, std::vector<uint8_t>> last;
    };

    double rate;
    int block;
    runtimetest::RecordingServices services;
    runtimetest::TestQueues queues;
    SynthRuntime runtime;
    // Normalised values waiting for the next block, one per handle.
    std::map<int32_t, float> pending;
    Channel in[2], out[2];
    Inbox inbox;
};

// ---- Signals ----------------------------------------------------------------------------------

inline Stereo mono(Channel c) {
    Stereo s{c, c};
    return s;
}
inline Channel sine(double fs, double seconds, double freq, double amp, double phase = 0.0) {
    Channel c(static_cast<std::size_t>(fs * seconds));
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<float>(amp * std::sin(2 * M_PI * freq * static_cast<double>(i) / fs + phase));
    return c;
}
// At 44.1 kHz a 441 Hz square has 100 samples per period, 50 high and 50 low, with no smoothing of
// the edges.
inline Channel square(double fs, double seconds, double freq, double amp) {
    Channel c(static_cast<std::size_t>(fs * seconds));
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<float>(std::fmod(static_cast<double>(i) * freq / fs, 1.0) < 0.5 ? amp : -amp);
    return c;
}
inline Channel noiseBursts(double fs, double seconds, double amp, uint32_t seed) {
    Channel c(static_cast<std::size_t>(fs * seconds));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const std::size_t burst = static_cast<std::size_t>(fs * 0.04);
    // Stretches of 40 ms alternate, silence first: at 48 kHz samples 0 to 1919 are zero and 1920
    // to 3839 are noise. Each burst therefore begins with a sudden onset.
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = (i / burst) % 2 ? static_cast<float>(amp) * u(rng) : 0.0f;
    return c;
}
// The result has the length of the first channel; a longer second one is cut off.
inline Channel add(Channel a, const Channel& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        a[i] += b[i];
    return a;
}
inline float maxAbs(const Channel& c, std::size_t from = 0) {
    float m = 0.0f;
    for (std::size_t i = from; i < c.size(); ++i)
        m = std::fmax(m, std::fabs(c[i]));
    return m;
}

// The harsh signals a ceiling must hold on, for a ceiling in dB.
struct HarshSignal {
    const char* name;
    Stereo signal;
};
inline std::vector<HarshSignal> harshSignals(double fs, double seconds, double ceilingDb) {
    // The bursts follow the ceiling: for -6 dB the amplitude is 6 dB, about 2.0, and for 0 dB it
    // is about 3.98.
    const double over = std::pow(10.0, (ceilingDb + 12.0) / 20.0);
    Channel impulses = sine(fs, seconds, 8000, 0.01);
    // From 50 ms on, one sample every 30 ms is replaced by a full-scale impulse, with a sign that
    // depends on its index.
    for (std::size_t i = static_cast<std::size_t>(fs * 0.05); i < impulses.size(); i += static_cast<std::size_t>(fs * 0.03))
        impulses[i] = (i / 7) % 2 ? 1.0f : -1.0f;
    std::vector<HarshSignal> s;
    s.push_back({"full-scale square", mono(square(fs, seconds, 441, 1.0))});
    s.push_back({"1 kHz + 15 kHz", mono(add(sine(fs, seconds, 1000, 0.5), sine(fs, seconds, 15000, 0.5)))});
    s.push_back({"noise bursts 12 dB over", Stereo{noiseBursts(fs, seconds, over, 3), noiseBursts(fs, seconds, over, 4)}});
    // Sampled at 45 degrees, the sine shows only values of about 0.707 while the wave between them
    // reaches 1.0, so its true peak is 3 dB above its sample peak.
    s.push_back({"fs/4 at 45 degrees", mono(sine(fs, seconds, fs / 4, 1.0, M_PI / 4))});
    s.push_back({"impulses over 8 kHz", mono(impulses)});
    s.push_back({"19 kHz", mono(sine(fs, seconds, 19000, 1.0))});
    return s;
}

} // namespace producttest
