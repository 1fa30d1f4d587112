// Helpers for the built-in unit tests: an audio source that the test drives through a
// schedule of static values (each announced as a one-off change) and streaming spans, and a
// small bench that wires one unit under test (made by its registered id) between such
// sources and recording sinks.
#pragma once
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ugentest {

using enginetest::RecorderUnit;
using enginetest::TestGraph;

// From each step's time on, "Out" holds a constant (a one-off change at that time) or
// streams: wave(t) per sample when a wave is given, else the step's value (streaming but
// constant). The source itself never sleeps. Give every step before the graph runs.
class SignalSource : public ug_base {
public:
    using Wave = std::function<float(int64_t)>;
    struct Step {
        int64_t time;
        bool streaming;
        float value;
        Wave wave;
    };

    ug_base* clone(CloneMap&) override { return new SignalSource(); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, nullptr, u"Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out_);
    }
    int open() override {
        ug_base::open();
        setSubProcess(&SignalSource::run);
        return 0;
    }
    SignalSource& hold(int64_t time, float value) {
        steps.push_back({time, false, value, nullptr});
        return *this;
    }
    SignalSource& stream(int64_t time, Wave wave) {
        steps.push_back({time, true, 0.0f, std::move(wave)});
        return *this;
    }
    SignalSource& streamConstant(int64_t time, float value) {
        steps.push_back({time, true, value, nullptr});
        return *this;
    }
    void run(int start, int count) {
        for (int i = 0; i < count; ++i) {
            const int64_t t = sampleClock + i;
            while (next_ < steps.size() && steps[next_].time <= t) {
                const Step& s = steps[next_];
                current_ = static_cast<int>(next_++);
                value_ = s.value;
                plugs[0]->setStreaming(t, s.streaming ? ST_RUN : ST_ONE_OFF);
            }
            const Step* now = current_ >= 0 ? &steps[static_cast<size_t>(current_)] : nullptr;
            out_[start + i] = now && now->streaming && now->wave ? now->wave(t) : value_;
        }
    }

    std::vector<Step> steps;

private:
    float* out_ = nullptr;
    size_t next_ = 0;
    int current_ = -1;
    float value_ = 0.0f;
};

// One unit under test, made by id, with its audio outputs recorded.
struct UnitBench {
    explicit UnitBench(const char16_t* id, float sampleRate = 48000.0f, int blockSize = 64)
        : g(sampleRate, blockSize) {
        unit = g.addById(id);
        if (!unit)
            ADD_FAILURE() << "no unit registered under that id";
    }

    // A source driving input plug `plug` (index in the unit's plug list).
    SignalSource& drive(int plug) {
        auto* s = g.add<SignalSource>();
        g.connect(s->plugs[0], unit->plugs[static_cast<size_t>(plug)]);
        return *s;
    }
    // A recording sink on audio output plug `plug`.
    RecorderUnit& record(int plug) {
        auto* r = g.add<RecorderUnit>();
        g.connect(unit->plugs[static_cast<size_t>(plug)], r->plugs[RecorderUnit::kAudioIn]);
        return *r;
    }
    // Gives an unconnected input a value (as a patch document's default would).
    void setDefault(int plug, const char16_t* text) { unit->plugs[static_cast<size_t>(plug)]->setDefault(text); }

    void start() { g.finish(); }
    void run(int frames, int hostBlock = 64) { g.run(frames, hostBlock); }

    TestGraph g;
    ug_base* unit = nullptr;
};

// The stream-state changes a sink saw on its audio input at or after `from`, as
// (time, state) with state 2 streaming and 1 a one-off change / stop.
inline std::vector<std::pair<int64_t, int>> announcements(const RecorderUnit& sink, int64_t from = 0) {
    std::vector<std::pair<int64_t, int>> seen;
    for (const auto& s : sink.states)
        if (s.pin == RecorderUnit::kAudioIn && s.time >= from)
            seen.emplace_back(s.time, s.state);
    return seen;
}

inline float sampleAt(const RecorderUnit& sink, int64_t t) {
    return sink.samples.at(static_cast<size_t>(t));
}

} // namespace ugentest
