// "Wave Player": levels of mono and stereo files, silence until the loader has handed the
// file over, the sustain loop held and released, transposition and the sample-rate ratio,
// refusals shown once with silence, hostile names, and a long run that plays, loops and
// retriggers without heap use or file-system calls on the audio thread.
#include "engine/ugens/ug_wave_player.h"
#include "tests/engine/ugens/WavTestFiles.h"
#include "tests/engine/ugens/WavUnitTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace wavtest;
using ugentest::SignalSource;
using ugentest::UnitBench;

namespace {

constexpr int kBlock = 64;

// A player made by id with both outputs captured, its file named and, when asked, its gate
// and pitch driven by the test.
struct PlayerBench {
    explicit PlayerBench(const char16_t* file, float sampleRate = 48000.0f) : bench(u"Wave Player", sampleRate) {
        player = dynamic_cast<ug_wave_player*>(bench.unit);
        left = bench.g.add<CaptureUnit>();
        right = bench.g.add<CaptureUnit>();
        bench.g.connect(player->plugs[ug_wave_player::kLeft], left->plugs[0]);
        bench.g.connect(player->plugs[ug_wave_player::kRight], right->plugs[0]);
        bench.setDefault(ug_wave_player::kFileName, file);
    }
    // A gate that is high from gateOn to gateOff (absolute samples), streaming.
    void driveGate() {
        bench.drive(ug_wave_player::kGate).stream(0, [this](int64_t t) {
            return t >= gateOn && t < gateOff ? 1.0f : 0.0f;
        });
    }
    void start() { bench.start(); }
    // Runs blocks until the loader has answered (it works in real time beside the run).
    void runUntilLoaded() {
        for (int i = 0; i < 5000 && !(clock > 0 && player->loadSettled()); ++i) {
            run(kBlock);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ASSERT_TRUE(player->loadSettled());
    }
    void run(int frames) {
        bench.run(frames, kBlock);
        clock += frames;
    }

    UnitBench bench;
    ug_wave_player* player = nullptr;
    CaptureUnit* left = nullptr;
    CaptureUnit* right = nullptr;
    int64_t clock = 0;
    std::atomic<int64_t> gateOn{INT64_MAX};
    std::atomic<int64_t> gateOff{INT64_MAX};
};

Bytes rampFile(int frames, uint32_t rate = 48000, const Bytes& after = {}) {
    std::vector<int16_t> s(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        s[static_cast<size_t>(i)] = static_cast<int16_t>(i % 32768);
    return wavFile(fmtBody(1, 1, rate, 16), pcm16(s), {}, after);
}

// The frame a ramp file's output sample stands for (the output is half the sample).
double frameOf(float out) {
    return static_cast<double>(out) * 2.0 * 32768.0;
}

} // namespace

TEST(WavePlayerThread, PlaysAtHalfLevelAfterTheLoaderHandsTheFileOver) {
    tavrix::test::ScopedTempHome home;
    writeFile(waveFolderIn(home.path()) / "mono.wav",
              wavFile(fmtBody(1, 1, 48000, 16), pcm16(std::vector<int16_t>(4000, 16384))));
    std::vector<int16_t> stereo;
    for (int i = 0; i < 4000; ++i) {
        stereo.push_back(16384);
        stereo.push_back(-8192);
    }
    writeFile(waveFolderIn(home.path()) / "stereo.wav", wavFile(fmtBody(1, 2, 48000, 16), pcm16(stereo)));

    struct Case {
        const char16_t* name;
        float left;
        float right;
    };
    for (const Case& c : {Case{u"mono", 0.25f, 0.25f}, Case{u"stereo.wav", 0.25f, -0.125f}}) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        PlayerBench p(c.name);
        ug_wave_player::holdLoaders(true);
        p.start();
        p.run(30 * kBlock);
        // Held back: nothing to play yet, and the outputs are silent.
        EXPECT_FALSE(p.player->loadSettled());
        for (int64_t t = 0; t < p.clock; ++t)
            ASSERT_EQ(p.left->samples[static_cast<size_t>(t)], 0.0f) << t;
        ug_wave_player::holdLoaders(false);
        p.runUntilLoaded();
        p.run(8000);
        // The default gate (10 V, static) starts the file when it arrives.
        const int64_t start = p.left->firstStreaming();
        ASSERT_GE(start, 30 * kBlock);
        for (int64_t t = 0; t < start; ++t)
            ASSERT_EQ(p.left->samples[static_cast<size_t>(t)], 0.0f) << t;
        for (int64_t t = start + 10; t < start + 3000; ++t) {
            ASSERT_NEAR(p.left->samples[static_cast<size_t>(t)], c.left, 1e-6) << t;
            ASSERT_NEAR(p.right->samples[static_cast<size_t>(t)], c.right, 1e-6) << t;
        }
        // After the data: silence, announced as the end of streaming.
        EXPECT_EQ(p.left->samples[static_cast<size_t>(start + 4100)], 0.0f);
        ASSERT_FALSE(p.left->states.empty());
        EXPECT_NE(p.left->states.back().second, ST_RUN);
    }
}

TEST(WavePlayerThread, PitchShiftAndTheFileRateSetTheSpeed) {
    tavrix::test::ScopedTempHome home;
    writeFile(waveFolderIn(home.path()) / "ramp48.wav", rampFile(20000, 48000));
    writeFile(waveFolderIn(home.path()) / "ramp44.wav", rampFile(20000, 44100));
    struct Case {
        const char16_t* file;
        float pitch; // volts / 10
        double framesPerSample;
    };
    for (const Case& c : {Case{u"ramp48", 0.5f, 1.0}, Case{u"ramp48", 0.6f, 2.0}, Case{u"ramp48", 0.4f, 0.5},
                          Case{u"ramp44", 0.5f, 44100.0 / 48000.0}}) {
        SCOPED_TRACE(c.framesPerSample);
        PlayerBench p(c.file);
        p.bench.drive(ug_wave_player::kPitch).hold(0, c.pitch);
        p.start();
        p.runUntilLoaded();
        p.run(8000);
        const double expected = c.framesPerSample * 16777216.0;
        EXPECT_NEAR(static_cast<double>(p.player->increment()), expected, expected * 1e-6);
        const int64_t start = p.left->firstStreaming();
        ASSERT_GE(start, 0);
        for (int k = 100; k < 4000; k += 97) {
            const double frame = frameOf(p.left->samples[static_cast<size_t>(start + k)]);
            ASSERT_NEAR(frame, k * c.framesPerSample, 0.05) << k;
        }
    }
    EXPECT_EQ(ug_wave_player::incrementFor(0.5f, 1.0), 1u << 24);
    EXPECT_EQ(ug_wave_player::incrementFor(1.5f, 1.0), ug_wave_player::kMaxIncrement); // capped
    EXPECT_EQ(ug_wave_player::incrementFor(std::nanf(""), 1.0), 1u << 24);
}

TEST(WavePlayerThread, TheSustainLoopRepeatsWhileTheGateIsHighThenPlaysOut) {
    tavrix::test::ScopedTempHome home;
    Bytes smpl;
    chunk(smpl, "smpl", smplBody(1000, 1999));
    writeFile(waveFolderIn(home.path()) / "loop.wav", rampFile(6000, 48000, smpl));
    PlayerBench p(u"loop");
    p.driveGate();
    p.start();
    p.runUntilLoaded();
    EXPECT_EQ(p.left->firstStreaming(), -1); // the gate is low: nothing plays
    const int64_t on = p.clock;
    p.gateOn = on;
    p.run(20000);
    // Held: after the first pass the position stays inside the loop.
    EXPECT_EQ(p.left->firstStreaming(), on);
    double highest = 0.0;
    for (int64_t t = on + 3000; t < on + 20000; ++t) {
        const double frame = frameOf(p.left->samples[static_cast<size_t>(t)]);
        ASSERT_GE(frame, 995.0) << t;
        ASSERT_LE(frame, 2000.0) << t;
        highest = std::max(highest, frame);
    }
    EXPECT_GT(highest, 1990.0);
    // Released: playback runs on past the loop to the end of the file, then silence.
    const int64_t off = p.clock;
    p.gateOff = off;
    p.run(12000);
    double after = 0.0;
    for (int64_t t = off; t < off + 12000; ++t)
        after = std::max(after, frameOf(p.left->samples[static_cast<size_t>(t)]));
    EXPECT_GT(after, 5900.0);
    EXPECT_EQ(p.left->samples[static_cast<size_t>(p.clock - 1)], 0.0f);
    EXPECT_NE(p.left->states.back().second, ST_RUN);
    // A new rising edge plays from the start again.
    const int64_t again = p.clock;
    p.gateOn = again;
    p.gateOff = INT64_MAX;
    p.run(200);
    EXPECT_NEAR(frameOf(p.left->samples[static_cast<size_t>(again + 100)]), 100.0, 0.05);
}

TEST(WavePlayerThread, FilesThatCannotBePlayedAreRefusedOnceInSilence) {
    tavrix::test::ScopedTempHome home;
    const auto folder = waveFolderIn(home.path());
    writeFile(folder / "extensible.wav", wavFile(fmtBody(0xFFFE, 1, 48000, 16), pcm16({1, 2, 3})));
    writeFile(folder / "quad.wav", wavFile(fmtBody(1, 4, 48000, 16), pcm16(std::vector<int16_t>(400, 9000))));
    Bytes damaged = wavFile(fmtBody(1, 1, 48000, 16), pcm16({1, 2, 3}));
    damaged[0] = 'J';
    writeFile(folder / "damaged.wav", damaged);
    writeFile(folder / "long.wav", rampFile(5000));
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::mkfifo((folder / "fifo.wav").c_str(), 0600), 0);
    writeFile(home.path() / "outside.wav", rampFile(1000));
    struct Case {
        const char16_t* name;
        const char* text; // part of the one message expected
    };
    const std::vector<Case> cases = {
        {u"missing", "Can't open: "},
        {u"extensible", "This WAVE file format is not supported.  Convert it to PCM or Float"},
        {u"quad", "Multichannel WAVE file format is not supported"},
        {u"damaged", "Input stream doesn't comply with the RIFF specification"},
        {u"fifo", "not a regular file"},
        {u"../outside", "'.' or '..' in the name"},
        {u"/etc/hostname", "an absolute path"},
        {u"long", "too long to load"},
        {u"res://no-such-resource.wav", "Can't open: res://no-such-resource.wav"},
    };
    ug_wave_player::setSampleCap(4000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PlayerBench p(c.name);
        p.start();
        p.runUntilLoaded();
        p.run(4000);
        EXPECT_FALSE(p.player->hasFile());
        EXPECT_EQ(p.left->firstStreaming(), -1);
        for (int64_t t = 0; t < p.clock; ++t)
            ASSERT_EQ(p.left->samples[static_cast<size_t>(t)], 0.0f);
        const std::vector<std::string> texts = messageTexts(p.bench.g.shell);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(c.text), std::string::npos) << texts[0];
    }
    ug_wave_player::setSampleCap(uint64_t{64} << 20);
    // An empty name loads nothing and says nothing.
    PlayerBench quiet(u"");
    quiet.start();
    quiet.run(2000);
    EXPECT_TRUE(messageTexts(quiet.bench.g.shell).empty());
}

TEST(WavePlayerThread, PlayingLoopingAndRetriggeringNeverTouchTheHeapOrTheFileSystem) {
    tavrix::test::ScopedTempHome home;
    Bytes smpl;
    chunk(smpl, "smpl", smplBody(500, 2999));
    std::vector<int16_t> stereo;
    for (int i = 0; i < 8000; ++i) {
        stereo.push_back(static_cast<int16_t>(i));
        stereo.push_back(static_cast<int16_t>(-i));
    }
    writeFile(waveFolderIn(home.path()) / "st.wav", wavFile(fmtBody(1, 2, 44100, 16), pcm16(stereo), {}, smpl));
    PlayerBench p(u"st");
    // The gate toggles every 3000 samples; the pitch sweeps.
    p.bench.drive(ug_wave_player::kGate).stream(0, [](int64_t t) { return (t / 3000) % 3 != 2 ? 1.0f : 0.0f; });
    p.bench.drive(ug_wave_player::kPitch).stream(0, [](int64_t t) {
        return 0.5f + 0.15f * std::sin(static_cast<float>(t) * 0.0005f);
    });
    p.start();
    p.runUntilLoaded();
    p.run(4096);
    BlockRunner runner(kBlock);
    tavrix::test::ScopedAllocationCount allocations;
    FileCallWatch fileCalls;
    runner.run(p.bench.g, 3000);
    EXPECT_EQ(allocations.count(), 0);
    EXPECT_EQ(fileCalls.count(), 0);
    EXPECT_TRUE(p.player->hasFile());
    // The watch itself sees calls.
    FileCallWatch check;
    const int fd = ::open("/dev/null", O_RDONLY);
    ::close(fd);
    EXPECT_EQ(check.count(), 1);
}
