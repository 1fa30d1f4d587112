// "Wave Recorder": the header and samples of a time-limited stereo 16-bit file, clipping,
// mono when "Right" is not live, float files bit for bit through the reader and the player,
// the flush cadence, recording until close, a full ring dropping blocks without waiting,
// errors (hostile names, folders that cannot be made, a write that fails) shown once, and a
// run without heap use or file-system calls on the audio thread.
#include "engine/ugens/ug_wave_player.h"
#include "engine/ugens/ug_wave_recorder.h"
#include "tests/engine/ugens/WavTestFiles.h"
#include "tests/engine/ugens/WavUnitTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestEnv.h"
#include "sdk/BundleInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>

using namespace wavtest;
using ugentest::UnitBench;
using wavfile::WavFileInfo;

namespace {

constexpr int kBlock = 64;

// The value depends on absolute time alone, so a test can recompute any sample it finds in a file.
// The sine peaks at 1.6 and repeats about every 6283 samples, so even a quarter-second take goes
// past full scale both ways.
float leftWave(int64_t t) {
    // Covers the whole range and beyond, so the clamps are met.
    return 1.6f * std::sin(static_cast<float>(t) * 0.001f);
}
// The remainder runs from 0 to 2000, so the result spans -1000/997 to 1000/997, just past full
// scale. For t = 1, 7919 % 2001 is 1916, which gives 916/997, about 0.919. Neighbouring samples
// differ widely, so a shifted or swapped channel shows at once.
float rightWave(int64_t t) {
    return static_cast<float>((t * 7919) % 2001 - 1000) / 997.0f;
}

// Names, format and limit are set while the graph is still stopped; the test calls bench.start()
// itself. Without `stereo` the right input stays unconnected, which makes the recorder choose one
// channel.
struct RecorderBench {
    RecorderBench(const char16_t* file, bool stereo, int format, double seconds) : bench(u"Wave Recorder") {
        recorder = dynamic_cast<ug_wave_recorder*>(bench.unit);
        bench.drive(ug_wave_recorder::kLeft).stream(0, leftWave);
        if (stereo)
            bench.drive(ug_wave_recorder::kRight).stream(0, rightWave);
        bench.setDefault(ug_wave_recorder::kFileName, file);
        // A format other than 1 becomes "0", the 16-bit case.
        const std::u16string formatText = format == 1 ? u"1" : u"0";
        bench.setDefault(ug_wave_recorder::kFormat, formatText.c_str());
        // Pin defaults are passed as UTF-16 text, so the number is printed first, 0.25 as
        // "0.250000", and then widened character by character; its characters are plain ASCII.
        std::string limit = std::to_string(seconds);
        const std::u16string limitText(limit.begin(), limit.end());
        bench.setDefault(ug_wave_recorder::kTimeLimit, limitText.c_str());
    }
    void run(int frames) { bench.run(frames, kBlock); }
    // The audio thread runs on while the writer works (an error reaches it there).
    void waitForWriter() {
        // Gives up after 5000 rounds of at least 1 ms each. Each round also advances the graph by
        // 64 frames, so this suits takes that end through a time limit or an error; with limit 0
        // the recording lasts until close.
        for (int i = 0; i < 5000 && !recorder->writerDone(); ++i) {
            run(kBlock);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_TRUE(recorder->writerDone());
    }
    UnitBench bench;
    ug_wave_recorder* recorder = nullptr;
};

// Clamps first, then scales by 32767 and cuts towards zero: 0.5 gives 16383, -0.5 gives -16383,
// and -1.6 gives -32767. The value -32768 therefore cannot occur.
int16_t expected16(float x) {
    const float c = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    return static_cast<int16_t>(c * 32767.0f);
}

// Returns what the command wrote to standard output, or an empty string if the pipe could not be
// opened. The exit status is dropped, and error text is included only if the command redirects it.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        // A line longer than 511 characters arrives in several pieces, which the append joins
        // again.
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

} // namespace

TEST(WaveRecorderThread, AFourSecondStereoFileHoldsExactlyThoseFrames) {
    tavrix::test::ScopedTempHome home;
    RecorderBench r(u"take", true, 0, 4.0);
    r.bench.start();
    // The run goes 5000 frames past the limit, so it is the limit and not the end of the run that
    // sets the length.
    r.run(48000 * 4 + 5000);
    r.waitForWriter();
    EXPECT_EQ(r.recorder->channels(), 2);
    const auto path = waveFolderIn(home.path()) / "take.wav";
    const Bytes file = readFile(path);
    constexpr uint32_t frames = 192000;
    // A 44-byte header and four bytes per stereo frame: 44 + 768000 = 768044 bytes.
    ASSERT_EQ(file.size(), 44u + frames * 4);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The RIFF size leaves out its own eight leading bytes, so it is 768044 - 8 = 768036.
    EXPECT_EQ(read32(file, 4), frames * 4 + 36);
    EXPECT_EQ(read16(file, 20), 1);
    EXPECT_EQ(read16(file, 22), 2);
    EXPECT_EQ(read32(file, 24), 48000u);
    // Bytes per second, 48000 frames of 4 bytes. That it equals the frame count is chance, since
    // the take lasts as many seconds as a frame has bytes.
    EXPECT_EQ(read32(file, 28), 192000u);
    EXPECT_EQ(read16(file, 32), 4);
    EXPECT_EQ(read16(file, 34), 16);
    EXPECT_EQ(read32(file, 40), frames * 4);
    int clippedHigh = 0;
    int clippedLow = 0;
    for (uint32_t t = 0; t < frames; ++t) {
        // read16 returns an unsigned value; the cast brings the sign back. Left and right
        // alternate, so right sits two bytes after left.
        const auto l = static_cast<int16_t>(read16(file, 44 + 4 * t));
        const auto rr = static_cast<int16_t>(read16(file, 46 + 4 * t));
        ASSERT_EQ(l, expected16(leftWave(t))) << t;
        ASSERT_EQ(rr, expected16(rightWave(t))) << t;
        clippedHigh += l == 32767;
        clippedLow += l == -32767;
        ASSERT_NE(l, -32768);
    }
    EXPECT_GT(clippedHigh, 0); // +1.5 and more wrote 32767...
    EXPECT_GT(clippedLow, 0);  // ...and -1.5 wrote -32767
    // The project's own reader gives the same samples.
    const WavFileInfo info = WavFileInfo::parse(file);
    std::vector<float> samples;
    // The writer scales by 32767 but the reader divides by 32768, so a clipped 1.0 reads back as
    // 32767/32768. The expected value below is built the same way.
    info.decode(file, samples);
    ASSERT_EQ(samples.size(), frames * 2u);
    for (uint32_t t = 0; t < frames; t += 101)
        ASSERT_EQ(samples[2 * t], static_cast<float>(expected16(leftWave(t))) / 32768.0f);
    // No temporary file is left beside it.
    int entries = 0;
    // The temporary home is new for this test, so the one regular file counted must be the
    // finished take.
    for (const auto& e : std::filesystem::directory_iterator(waveFolderIn(home.path())))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
    // libsndfile reads it as the same file.
    if (std::system("command -v sndfile-info > /dev/null 2>&1") == 0) {
        // This part runs only where the sndfile-info tool is installed; elsewhere the test passes
        // without it. Error output is merged in, so the search for "Error" covers it too.
        const std::string report = run("sndfile-info '" + path.string() + "' 2>&1");
        EXPECT_NE(report.find("Frames      : 192000"), std::string::npos) << report;
        EXPECT_NE(report.find("Channels    : 2"), std::string::npos) << report;
        EXPECT_NE(report.find("Sample Rate : 48000"), std::string::npos) << report;
        EXPECT_EQ(report.find("Error"), std::string::npos) << report;
    }
}

TEST(WaveRecorderThread, FloatFilesComeBackBitForBitThroughTheReaderAndThePlayer) {
    tavrix::test::ScopedTempHome home;
    for (bool stereo : {false, true}) {
        SCOPED_TRACE(stereo);
        const char16_t* name = stereo ? u"f2" : u"f1";
        {
            // The inner scope destroys the recorder's bench before the file is read. The limit of
            // 0.25 s is 12000 frames, and the run passes it by 1000.
            RecorderBench r(name, stereo, 1, 0.25);
            r.bench.start();
            r.run(13000);
            r.waitForWriter();
            EXPECT_EQ(r.recorder->channels(), stereo ? 2 : 1);
            EXPECT_EQ(r.recorder->bits(), 32);
        }
        const Bytes file = readFile(waveFolderIn(home.path()) / (stereo ? "f2.wav" : "f1.wav"));
        const WavFileInfo info = WavFileInfo::parse(file);
        // Tag 3 is IEEE float in the WAVE format.
        EXPECT_EQ(info.formatTag, 3);
        EXPECT_EQ(info.channels, stereo ? 2 : 1);
        ASSERT_EQ(info.frameCount, 12000u);
        std::vector<float> samples;
        info.decode(file, samples);
        // Floats per frame, used as the stride through the interleaved samples.
        const int F = stereo ? 2 : 1;
        for (int64_t t = 0; t < 12000; ++t) {
            // Exact equality also shows that float takes are not clamped: leftWave reaches 1.6 and
            // must come back as 1.6.
            ASSERT_EQ(samples[static_cast<size_t>(t * F)], leftWave(t)) << t;
            if (stereo) {
                ASSERT_EQ(samples[static_cast<size_t>(t * F + 1)], rightWave(t)) << t;
            }
        }
        // Played back at its own rate and pitch: half the recorded signal.
        UnitBench play(u"Wave Player");
        auto* left = play.g.add<CaptureUnit>();
        auto* right = play.g.add<CaptureUnit>();
        play.g.connect(play.unit->plugs[ug_wave_player::kLeft], left->plugs[0]);
        play.g.connect(play.unit->plugs[ug_wave_player::kRight], right->plugs[0]);
        play.setDefault(ug_wave_player::kFileName, name);
        play.start();
        auto* player = dynamic_cast<ug_wave_player*>(play.unit);
        // The `i > 0` makes at least one block run before loadSettled() is believed. The sleep
        // gives the loader real time, since the graph can run far faster than that.
        for (int i = 0; i < 5000 && !(i > 0 && player->loadSettled()); ++i) {
            play.run(kBlock, kBlock);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        play.run(14000, kBlock);
        // The loading time varies, so the comparison is counted from the moment the output began
        // to stream. Even 5000 waiting blocks and the 14000 frames after them stay well within the
        // capture's 2097152 samples.
        const int64_t start = left->firstStreaming();
        ASSERT_GE(start, 0);
        for (int64_t t = 0; t < 11000; ++t) {
            ASSERT_NEAR(left->samples[static_cast<size_t>(start + t)], 0.5f * leftWave(t), 1e-7) << t;
            // A mono file feeds both outputs, so the right one is compared with leftWave. The
            // check stops at 11000 of the 12000 frames, clear of the end of the file.
            ASSERT_NEAR(right->samples[static_cast<size_t>(start + t)], 0.5f * (stereo ? rightWave(t) : leftWave(t)),
                        1e-7)
                << t;
        }
    }
}

TEST(WaveRecorderThread, MonoUnlessRightIsLiveAndTheFlushCadence) {
    tavrix::test::ScopedTempHome home;
    struct Case {
        const char* name;
        int right; // 0 unconnected, 1 live, 2 fixed-value source
        int format;
        int channels;
        int64_t framesPerFlush;
    };
    // In each case a flush is 2048 bytes: 1024 frames of 2 bytes, 512 of 4, or 256 of 8. A new
    // format or channel count has to keep frames times frame size at that product to fit the size
    // check below.
    const std::vector<Case> cases = {
        {"mono 16", 0, 0, 1, 1024}, {"stereo 16", 1, 0, 2, 512}, {"fixed right", 2, 0, 1, 1024},
        {"mono float", 0, 1, 1, 512}, {"stereo float", 1, 1, 2, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnitBench b(u"Wave Recorder");
        auto* rec = dynamic_cast<ug_wave_recorder*>(b.unit);
        b.drive(ug_wave_recorder::kLeft).stream(0, leftWave);
        if (c.right == 1) {
            b.drive(ug_wave_recorder::kRight).stream(0, rightWave);
        } else if (c.right == 2) {
            // This source is connected but flagged constant, so it shows that a cable alone does
            // not make the recorder stereo.
            ug_base* fixed = b.g.unit({{DR_OUT, DT_AUDIO}});
            fixed->flags |= UGF_CONSTANT_SOURCE;
            b.g.connect(fixed->plugs[0], rec->plugs[ug_wave_recorder::kRight]);
        }
        b.setDefault(ug_wave_recorder::kFileName, u"cadence");
        b.setDefault(ug_wave_recorder::kFormat, c.format ? u"1" : u"0");
        b.setDefault(ug_wave_recorder::kTimeLimit, u"0");
        b.start();
        // Checked before a single block has run: the channel count is settled at start.
        EXPECT_EQ(rec->channels(), c.channels);
        // Ten full flush blocks and five frames more, for example 10245 in mono 16-bit. The five
        // must stay unflushed for now, so the flush count is exactly 10.
        b.run(static_cast<int>(c.framesPerFlush * 10 + 5), kBlock);
        EXPECT_EQ(rec->framesPerFlush(), c.framesPerFlush);
        EXPECT_EQ(rec->flushes(), 10);
        // The writer catches up with every flushed block in the temporary file.
        const auto folder = waveFolderIn(home.path());
        uintmax_t size = 0;
        // Polls for up to 2000 rounds of 1 ms until the temporary file holds the header and ten
        // blocks, 44 + 20480 = 20524 bytes.
        for (int i = 0; i < 2000 && size != 44u + 10u * 2048u; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The writer may not have made the folder yet. With an error code the iterator comes
            // out empty instead of throwing, and the next round tries again.
            std::error_code missing;
            for (const auto& e : std::filesystem::directory_iterator(folder, missing))
                if (e.path().filename().string().rfind(".cadence.wav.tmp", 0) == 0)
                    size = e.file_size();
        }
        EXPECT_EQ(size, 44u + 10u * 2048u);
        // "Time Limit" 0 records until the graph closes.
        b.g.master->close();
        // Nothing waits between close and this check, so close must not return before the writer
        // has finished.
        ASSERT_TRUE(rec->writerDone());
        const Bytes file = readFile(folder / "cadence.wav");
        const WavFileInfo info = WavFileInfo::parse(file);
        EXPECT_EQ(info.channels, c.channels);
        // The five frames left over from the last partial block are written at close.
        EXPECT_EQ(info.frameCount, static_cast<uint64_t>(c.framesPerFlush * 10 + 5));
    }
    // A limit is seconds times rate in whole frames: 48000 * 4.0 = 192000. Among the values
    // further down, 0.00001 s is only 0.48 of a frame, and that too counts as no limit.
    EXPECT_EQ(ug_wave_recorder::limitFrames(48000.0, 4.0, 2, 16), 192000);
    EXPECT_EQ(ug_wave_recorder::limitFrames(44100.0, 0.5, 1, 16), 22050);
    // No limit, or one past what 32-bit sizes hold, stops at the largest file.
    for (double seconds : {0.0, -1.0, 1e12, static_cast<double>(std::nanf("")), 0.00001})
        EXPECT_EQ(ug_wave_recorder::limitFrames(48000.0, seconds, 2, 16),
                  static_cast<int64_t>(wavfile::maxFrames(2, 16)));
}

TEST(WaveRecorderThread, AFullRingDropsBlocksWithoutWaiting) {
    tavrix::test::ScopedTempHome home;
    // The hold is static, shared by all recorders, and is set before the start so that the writer
    // cannot empty the ring. The check on dropped blocks is an EXPECT, so a failure there still
    // reaches the release.
    ug_wave_recorder::holdWriters(true);
    RecorderBench r(u"dropped", true, 0, 0.0);
    r.bench.start();
    // Twenty blocks more than the ring holds, each 512 frames, the flush size of stereo 16-bit.
    // Whole blocks leave no partial one to blur the count at the end.
    const int64_t blocks = ug_wave_recorder::kRingBlocks + 20;
    r.run(static_cast<int>(blocks * 512));
    // One less than the twenty extra blocks, which leaves room for a single block taken out of the
    // ring.
    EXPECT_GE(r.recorder->droppedBlocks(), 19);
    ug_wave_recorder::holdWriters(false);
    r.bench.g.master->close();
    const Bytes file = readFile(waveFolderIn(home.path()) / "dropped.wav");
    const WavFileInfo info = WavFileInfo::parse(file);
    // Dropped blocks leave no silence behind: the file is simply shorter by 512 frames for each.
    EXPECT_EQ(info.frameCount, static_cast<uint64_t>((blocks - r.recorder->droppedBlocks()) * 512));
}

TEST(WaveRecorderThread, ErrorsAreShownOnceWithTheirReasons) {
    tavrix::test::ScopedTempHome home;
    const auto folder = waveFolderIn(home.path());
    // An ordinary file named "plain" stands where the case "plain/x" needs a folder, so making
    // that folder must fail.
    writeFile(folder / "plain", Bytes{1});
    struct Case {
        const char16_t* name;
        const char* text;
    };
    const std::vector<Case> cases = {
        {u"../escape", "File open error: '../escape' ('.' or '..' in the name)"},
        {u"/tmp/abs", "File open error: '/tmp/abs' (an absolute path)"},
        {u"res://x.wav", "(an embedded resource cannot be written)"},
        {u"bad\tname", "(a control character"},
        {u"plain/x", "File open error: '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecorderBench r(c.name, false, 0, 1.0);
        r.bench.start();
        r.run(2000);
        r.waitForWriter();
        // Running on after the writer has ended gives a repeated message the chance to appear; the
        // count must still be 1.
        r.run(2000);
        const std::vector<std::string> texts = messageTexts(r.bench.g.shell);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(c.text), std::string::npos) << texts[0];
    }
    // One step up from the wave folder is "Qor Audio", where "../escape" would have landed.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Qor Audio" / "escape.wav"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/abs.wav"));
    // An empty name records nothing and says nothing.
    {
        RecorderBench r(u"", false, 0, 1.0);
        r.bench.start();
        r.run(2000);
        EXPECT_TRUE(messageTexts(r.bench.g.shell).empty());
    }
    // A write that fails (here: past the process's file-size limit) is reported with the
    // system's reason, and no file is left in place.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    rlimit small = old;
    // With 2048-byte blocks, four end at byte 8236 and the fifth would end at 10284, so the
    // failure comes early in the one-second take.
    small.rlim_cur = 10000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Puts the limit back even when an ASSERT leaves the test early; otherwise later tests could
    // not write larger files.
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_FSIZE, &limit); }
    };
    {
        // Declared before the bench and so destroyed after it: the recorder is torn down while the
        // small limit still holds.
        Restore restore{old};
        RecorderBench r(u"big", true, 0, 1.0);
        r.bench.start();
        r.run(48000 + 1000);
        r.waitForWriter();
        // The writer may already be done when the wait begins, and then the wait runs no block.
        // This one lets the audio thread pass the error on.
        r.run(kBlock);
        const std::vector<std::string> texts = messageTexts(r.bench.g.shell);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find("Error writing audio data (File too large)"), std::string::npos) << texts[0];
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "big.wav"));
    // Changing the name while recording only asks for a restart; the old file goes on.
    {
        RecorderBench r(u"first", false, 0, 0.0);
        r.bench.start();
        r.run(1000);
        // Imitates a change on the pin: the new value is stored first, then the unit is told of it
        // at its current time.
        r.recorder->fileName = u"second";
        r.recorder->onPlugStateChange(r.recorder->sampleClock, r.recorder->plugs[ug_wave_recorder::kFileName],
                                      ST_ONE_OFF);
        r.run(1000);
        const std::vector<std::string> texts = messageTexts(r.bench.g.shell);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find("For change to take effect, Restart sound"), std::string::npos);
        r.bench.g.master->close();
        // Both halves of 1000 frames are in the old file, so the change of name neither stopped
        // nor split the take.
        EXPECT_EQ(WavFileInfo::parse(readFile(folder / "first.wav")).frameCount, 2000u);
        EXPECT_FALSE(std::filesystem::exists(folder / "second.wav"));
    }
}

TEST(WaveRecorderThread, RecordingNeverTouchesTheHeapOrTheFileSystemOnTheAudioThread) {
    tavrix::test::ScopedTempHome home;
    RecorderBench r(u"quiet", true, 0, 0.0);
    r.bench.start();
    // Start-up work gets its 4096 frames before the counters exist, and the runner's buffers are
    // made ahead of them too.
    r.run(4096);
    BlockRunner runner(kBlock);
    {
        tavrix::test::ScopedAllocationCount allocations;
        // The watch is per thread, so the writer's own file calls do not count here. The scope
        // ends before close, which has to finish the file.
        FileCallWatch fileCalls;
        runner.run(r.bench.g, 6000);
        EXPECT_EQ(allocations.count(), 0);
        EXPECT_EQ(fileCalls.count(), 0);
    }
    // 6000 blocks are 384000 frames. The exact length checked below, 388096 with the first 4096,
    // holds only if nothing was dropped.
    EXPECT_EQ(r.recorder->droppedBlocks(), 0);
    r.bench.g.master->close();
    EXPECT_EQ(WavFileInfo::parse(readFile(waveFolderIn(home.path()) / "quiet.wav")).frameCount,
              4096u + 6000u * kBlock);
}

TEST(WaveRecorderThread, TheAuthoringToolGetsRenderStatisticsAtClose) {
    tavrix::test::ScopedTempHome home;
    tavrix::test::ScopedCommaLocale comma; // the numbers stay locale-free
    BundleInfo* bundle = BundleInfo::instance();
    // The bundle object is shared by the whole program, so its flag is remembered and put back at
    // the end.
    const bool wasAuthoring = bundle->isAuthoringTool;
    bundle->isAuthoringTool = true;
    // Each pass makes a new recorder, yet the second must report two runs: the statistics outlive
    // the unit that gathered them.
    for (int run = 1; run <= 2; ++run) {
        RecorderBench r(u"stats", false, 0, 0.0);
        r.bench.setDefault(ug_wave_recorder::kReportStats, u"1");
        r.bench.start();
        // Half a second at 48000, which must be printed as "0.5s" with a point although the locale
        // uses a comma.
        r.run(24000);
        r.bench.g.master->close();
        const std::vector<std::string> texts = messageTexts(r.bench.g.shell);
        ASSERT_EQ(texts.size(), 1u);
        // Times and efficiency depend on the machine, so only the fixed wording around them is
        // compared.
        EXPECT_NE(texts[0].find("0.5s rendered in "), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find("s.  Efficiency = "), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find(" median: "), std::string::npos) << texts[0];
        const std::string runs = run == 1 ? "(1 runs)." : "(2 runs).";
        EXPECT_NE(texts[0].find(runs), std::string::npos) << texts[0];
    }
    bundle->isAuthoringTool = wasAuthoring;
}
