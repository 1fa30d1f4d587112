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

// Schedule steps: hold a value / stream a wave / stream a constant, from time t on.
inline SignalSource::Step hold(int64_t t, float v) {
    return {t, false, v, nullptr};
}
inline SignalSource::Step stream(int64_t t, SignalSource::Wave wave) {
    return {t, true, 0.0f, std::move(wave)};
}
inline SignalSource::Step streamConstant(int64_t t, float v) {
    return {t, true, v, nullptr};
}

// One row of a unit's case table: what drives which input (inputs left out take their
// defaults), the output samples expected at some times, what the output's receiver is told
// and whether the unit sleeps at the end.
struct UnitCase {
    struct Input {
        int plug;
        std::vector<SignalSource::Step> steps;
    };
    struct Expect {
        int64_t time;
        float value;
    };
    const char* name;
    std::vector<Input> inputs;
    std::vector<Expect> expected;
    std::vector<std::pair<int64_t, int>> announced;
    bool asleepAtEnd;
};

// Runs one case on a new unit made by id, recording output plug `outPlug`. Values are
// compared exactly unless a tolerance is given; NaN expects NaN.
inline void runUnitCase(const char16_t* id, int outPlug, const UnitCase& c, int frames = 1000,
                        float tolerance = 0.0f, int blockSize = 64) {
    SCOPED_TRACE(c.name);
    UnitBench b(id, 48000.0f, blockSize);
    if (!b.unit)
        return;
    for (const auto& in : c.inputs)
        b.drive(in.plug).steps = in.steps;
    RecorderUnit& out = b.record(outPlug);
    b.start();
    b.run(frames);
    for (const auto& e : c.expected) {
        const float got = sampleAt(out, e.time);
        if (e.value != e.value)
            EXPECT_TRUE(got != got) << "at " << e.time << " got " << got;
        else if (tolerance > 0.0f)
            EXPECT_NEAR(got, e.value, tolerance) << "at " << e.time;
        else
            EXPECT_EQ(got, e.value) << "at " << e.time;
    }
    EXPECT_EQ(announcements(out), c.announced);
    EXPECT_EQ(b.unit->sleeping, c.asleepAtEnd);
}

} // namespace ugentest
