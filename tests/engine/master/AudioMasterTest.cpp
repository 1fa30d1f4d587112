/*
 * Drives the audio master through small graphs of test units and checks what the units, the shell
 * and the message queue saw. A typical test adds and connects units on a TestGraph, calls
 * finish(), then run(total frames, host block), which moves the sample clock on. RecorderUnit
 * notes its spans and events, while the shell counts requests and holds the queue of messages for
 * the controller. Expected values are mostly exact sample positions, so they depend on the block
 * sizes given to the graph and to run().
 */
#include "engine/units/DenormalGuard.h"
#include "engine/hosting/HostIoModuleViews.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace enginetest;

// In these cases the engine block divides the host block evenly, so a host block that starts on an
// engine boundary also ends on one: 441 is 7 x 63 and 1000 is 10 x 100. It is not simply the
// largest divisor up to 128: 480 gives 96, although 120 divides it too.
TEST(AudioMasterBlockSize, EngineBlockFromHostBlock) {
    const struct {
        int host, engine;
    } cases[] = {{64, 64},  {95, 95},   {150, 75},  {192, 96},   {256, 128},  {441, 63},
                 {480, 96}, {512, 128}, {735, 105}, {1000, 100}, {1024, 128}, {2048, 128}};
    for (const auto& c : cases)
        EXPECT_EQ(calcDspBlockSize(c.host), c.engine) << "host block " << c.host;
    EXPECT_EQ(calcDspBlockSize(0), 1); // never a block that cannot advance
}

// The stride is the block size rounded up to a multiple of four: 75 becomes 76 and 105 becomes
// 108, while 64 stays as it is.
TEST(AudioMasterBlockSize, BufferStrideRoundsUpToFourFloats) {
    const int cases[][2] = {{63, 64}, {64, 64}, {75, 76}, {95, 96}, {105, 108}, {1, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(bufferStride(c[0]), c[1]);

    // Each audio buffer of an open graph starts a whole stride after the previous one.
    TestGraph g(48000.0f, 75);
    auto* a = g.add<RecorderUnit>();
    auto* b = g.add<RecorderUnit>();
    g.finish();
    const float* first = a->plugs[RecorderUnit::kAudioOut]->getSampleBlock();
    const float* second = b->plugs[RecorderUnit::kAudioOut]->getSampleBlock();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The distance counts floats, not bytes. Its sign depends on which buffer lies lower in
    // memory, so the test takes the absolute value. For a block of 75 it must be a nonzero
    // multiple of 76.
    EXPECT_EQ(std::abs(second - first) % 76, 0);
    EXPECT_GE(std::abs(second - first), 76);
}

// A span ends at the next multiple of 128 or at the end of the host block, whichever comes first.
// The first host block ends at 300, which is 44 samples into the engine block begun at 256. The
// next span therefore starts at offset 44 and takes the remaining 84 samples up to 384.
TEST(AudioMasterSpans, HostBlocksAreCutAtEngineBlockBoundaries) {
    TestGraph g(48000.0f, 128);
    auto* unit = g.add<RecorderUnit>();
    g.finish();
    g.run(600, 300);
    std::vector<std::array<int64_t, 3>> spans;
    for (const auto& s : unit->spans)
        spans.push_back({s.clock, s.offset, s.count});
    const std::vector<std::array<int64_t, 3>> expected = {{0, 0, 128},   {128, 0, 128}, {256, 0, 44},
                                                          {300, 44, 84}, {384, 0, 128}, {512, 0, 88}};
    EXPECT_EQ(spans, expected);
    // The shell is serviced once per host block of 300 frames, not once per span, so six spans
    // give two calls.
    EXPECT_EQ(g.shell.serviceCalls, 2);
    EXPECT_EQ(g.shell.servicedFrames, 600);
}

TEST(AudioMasterSpans, EventsArriveAtTheirSamplesAcrossSpans) {
    TestGraph g(48000.0f, 128);
    auto* unit = g.add<RecorderUnit>();
    g.finish();
    // The times sit on both sides of each kind of cut: 127/128, 255/256 and 383/384 around engine
    // blocks, 299/300 around the host block, and 599 as the last sample of the run.
    const int64_t times[] = {0, 10, 127, 128, 255, 256, 299, 300, 383, 384, 599};
    for (int64_t t : times) {
        // The value equals the time, so a mixed-up or misplaced event shows in the comparison.
        // Whole numbers this small are exact in a float.
        const float value = static_cast<float>(t);
        unit->queuePinEvent(t, RecorderUnit::kFloatIn, DT_FLOAT, &value, 4);
    }
    g.run(600, 300);
    std::vector<std::array<int64_t, 3>> seen;
    for (const auto& e : unit->events)
        if (e.type == kEventPinValue && e.pin == RecorderUnit::kFloatIn)
            seen.push_back({e.time, e.blockPosition, static_cast<int64_t>(e.floatValue)});
    std::vector<std::array<int64_t, 3>> expected;
    // The position counts from the start of the engine block, not of the span: time 300 gives 300
    // - 256 = 44, although a new span begins there.
    for (int64_t t : times)
        expected.push_back({t, t % 128, t});
    EXPECT_EQ(seen, expected);
    // A span that starts with an event and ends with one is processed in two pieces.
    EXPECT_EQ(unit->floatIn, 599.0f);
}

TEST(AudioMasterSleep, StaticUnitSleepsAfterOneBlockAndWakesOnAnEvent) {
    TestGraph g(48000.0f, 64);
    auto* adder = g.addById(u"Float Adder2");
    auto* sink = g.add<RecorderUnit>();
    ASSERT_NE(adder, nullptr);
    g.connect(adder->plugs[0], sink->plugs[RecorderUnit::kAudioIn]);
    g.finish(); // the adder's input gets the default setter's constant 0
    // An entry of the active list carries the sleep flag in its lowest bit. It has to agree with
    // the unit's own sleeping member, so the test checks both.
    auto entryOf = [&](EventProcessor* p) {
        return g.master->activeList()[static_cast<size_t>(p->activeIndex)];
    };

    // Host blocks of 32 cut the 64-sample engine block into two spans. The adder is still awake
    // after both and is found asleep only after the following span.
    g.run(64, 32); // one engine block of constant output
    EXPECT_FALSE(adder->sleeping);
    g.run(32, 32);
    EXPECT_TRUE(adder->sleeping);
    EXPECT_EQ(entryOf(adder) & 1, 1u);

    // A value change at the input wakes it; it processes again from that block.
    adder->queueEvent(g.master->getSampleClock() + 5, kEventPinStreamingStop, 1, DT_AUDIO);
    EXPECT_FALSE(adder->sleeping);
    EXPECT_EQ(entryOf(adder) & 1, 0u);
    // Read after the wake-up, because waking can move a sleeping unit's clock forward. From here
    // one span of 32 must add exactly 32.
    const int64_t clockBefore = adder->sampleClock;
    g.run(32, 32);
    EXPECT_EQ(adder->sampleClock, clockBefore + 32);
}

// Units run in active-list order, so when the later unit sends its event the earlier one's turn in
// that span has already passed. The event must wait for the next span without being lost.
TEST(AudioMasterSleep, UnitWokenByALaterUnitRunsFromTheNextSpan) {
    TestGraph g(48000.0f, 64);
    auto* early = g.addById(u"Float Adder2");
    auto* late = g.add<RecorderUnit>();
    g.connect(early->plugs[0], late->plugs[RecorderUnit::kAudioIn]);
    g.finish();
    g.run(192, 64);
    // These two conditions make the case meaningful: the target must be asleep, and it must come
    // before the sender in the list.
    ASSERT_TRUE(early->sleeping);
    ASSERT_LT(early->activeIndex, late->activeIndex);
    // While "late" runs in the span 192..256 it sends an event stamped 200 to "early".
    static ug_base* wakeTarget = nullptr;
    // The callback captures nothing, so it reaches the target through a static pointer. Assigning
    // it separately from the initializer sets it again if the test is repeated in one process.
    wakeTarget = early;
    late->postDeferredCall(200, [](EventProcessor*, const DspEvent* e) {
        wakeTarget->queueEvent(e->timeStamp, kEventPinStreamingStop, 1, DT_AUDIO);
    });
    const int64_t sleptAt = early->sampleClock;
    g.run(64, 64);
    EXPECT_FALSE(early->sleeping);
    // The unit fell asleep before 192 and its clock stopped there, so the 256 checked next can
    // only come from the wake-up.
    EXPECT_LT(sleptAt, 192);
    EXPECT_EQ(early->sampleClock, 256); // moved to the span's end, not run in this span
    ASSERT_NE(early->firstEvent(), nullptr);
    EXPECT_EQ(early->firstEvent()->timeStamp, 200); // handled first thing in the next span
    g.run(64, 64);
    EXPECT_EQ(early->sampleClock, 320);
    EXPECT_FALSE(early->hasEvents());
}

TEST(AudioMasterHandles, MasterAndDynamicHandles) {
    TestGraph g;
    EXPECT_EQ(g.master->handle, -4);
    EXPECT_EQ(g.master->findByHandle(-4), g.master.get());
    auto* a = g.add<RecorderUnit>();
    auto* b = g.add<RecorderUnit>();
    auto* c = g.add<RecorderUnit>();
    // Handles given out by the graph start at -20 and count down in the order of adding.
    EXPECT_EQ(a->handle, -20);
    EXPECT_EQ(b->handle, -21);
    EXPECT_EQ(c->handle, -22);
    EXPECT_EQ(g.master->findByHandle(-21), b);

    RecorderUnit patchUnit;
    g.master->registerHandle(&patchUnit, 7);
    EXPECT_EQ(g.master->findByHandle(7), &patchUnit);
    RecorderUnit other;
    g.master->registerHandle(&other, 7); // taken: the first stays
    EXPECT_EQ(g.master->findByHandle(7), &patchUnit);
    // The table holds a plain pointer to a local unit that is destroyed before the graph, so the
    // entry is removed while the unit still exists.
    g.master->unregisterHandle(7);
    EXPECT_EQ(g.master->findByHandle(7), nullptr);

    std::vector<uint8_t> empty;
    gmpi::hosting::memory_input_stream stream(empty);
    // The result tells whether a receiver was found: 12345 belongs to nobody, while -21 is the
    // second unit and accepts even an empty payload.
    EXPECT_FALSE(g.master->dispatchMessage(12345, 0, stream));
    EXPECT_TRUE(g.master->dispatchMessage(-21, 0, stream));
}

TEST(AudioMasterWatchdog, WdogEveryHalfSecondOfAudio) {
    const struct {
        float rate;
        int hostBlock;
    } cases[] = {{48000.0f, 64}, {44100.0f, 441}, {44100.0f, 512}};
    for (const auto& c : cases) {
        TestGraph g(c.rate, calcDspBlockSize(c.hostBlock));
        g.add<RecorderUnit>();
        g.finish();
        // Half a second is 24000 frames at 48000 and 22050 at 44100. The run covers six such
        // periods, rounded up to whole host blocks.
        const int period = static_cast<int>(c.rate) / 2;
        const int frames = period * 6;
        std::vector<uint8_t> raw;
        int messages = 0;
        std::vector<float> buffer(static_cast<size_t>(c.hostBlock));
        float* outs[1] = {buffer.data()};
        for (int done = 0; done < frames; done += c.hostBlock) {
            g.master->processBlock(c.hostBlock, nullptr, outs, 0, 1);
            // The queue is emptied after each host block, and a message is popped only once its
            // full 12 bytes are there. The three integers are the sender's handle, the message id
            // and a zero.
            while (g.shell.toController.readableBytes() >= 12) {
                int32_t header[3];
                g.shell.toController.pop(12, header);
                EXPECT_EQ(header[0], -4);
                EXPECT_EQ(header[1], 0x77646F67);
                EXPECT_EQ(header[2], 0);
                ++messages;
            }
        }
        // The loop plays whole host blocks and can overshoot. With 44100 and 512 it plays 259
        // blocks, or 132608 frames, just past six periods of 22050, so seven messages are due. The
        // other two cases end exactly on six periods and give six.
        const int processed = (frames + c.hostBlock - 1) / c.hostBlock * c.hostBlock;
        // One after the first block, then one per half second of processed audio.
        EXPECT_EQ(messages, (processed + period - 1) / period) << c.rate << " " << c.hostBlock;
    }
}

TEST(AudioMasterOutputs, WithoutHostOutputModuleEveryChannelIsZeroed) {
    TestGraph g;
    g.finish();
    // Both buffers start with nonzero samples, so a channel or a tail that was left alone would
    // lower the count of zeros.
    std::vector<float> left(100, 1.0f), right(100, -1.0f);
    float* outs[2] = {left.data(), right.data()};
    g.master->processBlock(100, nullptr, outs, 0, 2);
    EXPECT_EQ(std::count(left.begin(), left.end(), 0.0f), 100);
    EXPECT_EQ(std::count(right.begin(), right.end(), 0.0f), 100);
}

#if TAVRIX_HAS_MXCSR
// Whatever mode the caller runs in (flushing already, or another rounding mode), the guard
// flushes inside and gives back exactly that mode.
TEST(AudioMasterDenormals, TheCallersExactModeComesBack) {
    const unsigned int original = _mm_getcsr();
    for (const unsigned int callerBits : {0u, DenormalGuard::kFlushBits, 0x8000u, 0x6000u /* toward zero */}) {
        SCOPED_TRACE(callerBits);
        // Clears the flush and rounding bits before setting the ones under test, so a pass does
        // not inherit them from the test process. The remaining control bits stay as they were.
        const unsigned int caller = (original & ~(DenormalGuard::kFlushBits | 0x6000u)) | callerBits;
        _mm_setcsr(caller);
        {
            DenormalGuard guard;
            EXPECT_TRUE(DenormalGuard::isFlushing());
            {
                DenormalGuard nested;
            }
            EXPECT_TRUE(DenormalGuard::isFlushing()) << "a nested guard keeps the outer one's mode";
        }
        // The guard's scope has closed by now, so its destructor has run. The whole register is
        // compared, not just the flush bits.
        EXPECT_EQ(_mm_getcsr(), caller);
    }
    // The register belongs to the thread, and later tests run on the same one. The checks above
    // are EXPECTs, which do not leave the function, so this line is reached even when one fails.
    _mm_setcsr(original);
}
#endif

TEST(AudioMasterDenormals, BlocksAndOpenFlushAndRestore) {
    // Notes the mode at the moment the engine calls the unit, then hands over to the recorder so
    // that the unit otherwise behaves as usual.
    struct FlushProbe : RecorderUnit {
        int open() override {
            flushingAtOpen = DenormalGuard::isFlushing();
            return RecorderUnit::open();
        }
        void doProcess(int offset, int count) override {
            flushingInBlock = DenormalGuard::isFlushing();
            RecorderUnit::doProcess(offset, count);
        }
        bool flushingAtOpen = false;
        bool flushingInBlock = false;
    };
    const bool before = DenormalGuard::isFlushing();
    TestGraph g;
    auto* probe = g.add<FlushProbe>();
    g.finish();
    g.run(64, 64);
#if TAVRIX_HAS_MXCSR
    EXPECT_TRUE(probe->flushingAtOpen);
    EXPECT_TRUE(probe->flushingInBlock);
    // 1e-39 lies below the smallest normal float, about 1.18e-38. Volatile keeps the compiler from
    // doing the multiplication at build time, where the processor's flush mode would have no
    // effect.
    volatile float tiny = 1e-39f; // a denormal in, zero out while flushing
    {
        DenormalGuard guard;
        volatile float scaled = tiny * 1.0f;
        EXPECT_EQ(scaled, 0.0f);
    }
#endif
    EXPECT_EQ(DenormalGuard::isFlushing(), before);
}

TEST(AudioMasterTimeInfo, InvalidTransportIsReplacedAndWarnedOncePerChange) {
    TestGraph g;
    g.finish();
    EngineTimeInfo t;
    t.flags = EngineTimeInfo::kTempoValid | EngineTimeInfo::kTimeSignatureValid;
    t.tempo = 0.0;
    t.timeSigNumerator = 0;
    t.timeSigDenominator = 4;
    // Repeating the same bad values must not pile up warnings: five calls leave one for the tempo
    // and one for the time signature.
    for (int i = 0; i < 5; ++i)
        g.master->setTimeInfo(t);
    EXPECT_EQ(g.master->getTimeInfo().tempo, 120.0);
    EXPECT_EQ(g.master->getTimeInfo().timeSigNumerator, 4);

    testing::internal::CaptureStderr();
    EXPECT_EQ(g.master->printPendingWarnings(), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: DAW Tempo Invalid\nERROR: DAW time signature Invalid\n");
    EXPECT_EQ(g.master->printPendingWarnings(), 0); // steady invalid: nothing new

    t.tempo = 90.0;
    t.timeSigNumerator = 3;
    // Valid values end the invalid state, so the next bad tempo counts as a new change. The
    // signature stays at 3/4, which is why only one warning follows.
    g.master->setTimeInfo(t);
    EXPECT_EQ(g.master->getTimeInfo().tempo, 90.0);
    // Comparisons such as tempo <= 0 are false for NaN, so this covers a case that the zero above
    // does not.
    t.tempo = std::nan("");
    g.master->setTimeInfo(t); // invalid again
    testing::internal::CaptureStderr();
    EXPECT_EQ(g.master->printPendingWarnings(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: DAW Tempo Invalid\n");

    EngineTimeInfo none; // no valid flags: 120 and 4/4, no warning
    none.flags = 0;
    none.tempo = -1.0;
    g.master->setTimeInfo(none);
    EXPECT_EQ(g.master->getTimeInfo().tempo, 120.0);
}

// The window length is the rate divided by 96, rounded down: 48000 gives 500, and 44100 gives 459
// from 459.375.
TEST(AudioMasterProbe, MinMaxPairsEvery96thOfASecond) {
    const struct {
        float rate;
        int decimation;
    } cases[] = {{48000.0f, 500}, {44100.0f, 459}};
    for (const auto& c : cases) {
        TestGraph g(c.rate, 100);
        auto* source = g.add<RecorderUnit>();
        source->source = true; // writes its sample time
        g.finish();
        g.master->setProbe(source->handle, 77, RecorderUnit::kAudioOut);
        ASSERT_NE(g.master->getProbe(), nullptr);
        EXPECT_EQ(g.master->getProbe()->decimation(), c.decimation);
        // Three full windows and one sample more, 1501 at 48000. The extra sample begins a fourth
        // window, which yields no pair.
        g.run(c.decimation * 3 + 1, 100);
        std::vector<std::pair<float, float>> pairs;
        for (const auto& m : g.shell.drain()) {
            if (m.id != gmpi::hosting::makeMessageId("hvsw"))
                continue;
            EXPECT_EQ(m.handle, 77);
            ASSERT_EQ(m.payload.size(), 12u);
            int32_t n = 0;
            float values[2];
            // The payload is a count of 2 followed by the minimum and maximum as floats, 12 bytes
            // in all. Copying with memcpy avoids reading them through misaligned pointers.
            std::memcpy(&n, m.payload.data(), 4);
            std::memcpy(values, m.payload.data() + 4, 8);
            EXPECT_EQ(n, 2);
            pairs.emplace_back(values[0], values[1]);
        }
        ASSERT_EQ(pairs.size(), 3u);
        const float d = static_cast<float>(c.decimation);
        // The source writes its sample time, a rising ramp, so the minimum is the window's first
        // sample and the maximum its last: 0 and 499, then 500 and 999. This also shows that
        // neighbouring windows neither overlap nor leave a gap.
        EXPECT_EQ(pairs[0], std::make_pair(0.0f, d - 1));
        EXPECT_EQ(pairs[1], std::make_pair(d, 2 * d - 1));
    }
}

TEST(AudioMasterProbe, DropsAPairWhenTheQueueLacksRoomForAll24Bytes) {
    for (int room : {23, 24}) {
        // A queue created with room + 1 takes at most room bytes, so the two passes sit exactly on
        // either side of the 24 a message needs. When it does not fit, nothing at all is written
        // and the drop is counted.
        gmpi::hosting::lock_free_fifo queue(room + 1);
        std::vector<float> buffer(8, 0.5f);
        AudioProbe probe(5, 96.0f, buffer.data(), &queue); // one pair per sample
        probe.process(0, 2);
        EXPECT_EQ(queue.readableBytes(), room >= 24 ? 24 : 0) << room;
        EXPECT_EQ(probe.droppedPairs(), room >= 24 ? 0 : 1);
    }
}

TEST(AudioMasterCpu, TimedSpansFeedTheUnitsCpuCounters) {
    TestGraph g(48000.0f, 64);
    auto* unit = g.add<RecorderUnit>();
    g.finish();
    g.master->processSpanTimed(0, 64);
    EXPECT_GT(unit->cpuSum, 0.0f);
    EXPECT_GE(unit->cpuSum, unit->cpuPeak);
    // Folding returns the sum and clears both counters, so the sum and the container's value have
    // to be read beforehand.
    const float sum = unit->cpuSum;
    const float containerBefore = g.top->cpuSum; // the container's own span was timed too
    EXPECT_EQ(unit->foldCpuStatistics(), sum);
    EXPECT_EQ(unit->cpuSum, 0.0f);
    EXPECT_EQ(unit->cpuPeak, 0.0f);
    EXPECT_FLOAT_EQ(g.top->cpuSum, containerBefore + sum); // folded into the container
}

namespace {
struct FakeHostOut : ISpecialIoModuleAudioOut {
    void setIoBuffers(float* const* buffers, int32_t count) override {
        lastBuffers = buffers;
        lastCount = count;
    }
    int32_t getChannelCount() override { return 2; }
    bool hasMidiConnections() override { return false; }
    MidiOutRing* getMidiOutRing() override { return nullptr; }
    void startFade(bool out) override { fades += out ? 1 : 0; }
    // The pattern depends on the first channel, so the test can tell that the argument was passed
    // through: first = 1 gives 0x5 << 1 = 0xA.
    uint64_t getSilenceFlags(int32_t first, int32_t count) override { return 0x5u << first; }
    int32_t getLatency() override { return 33; }
    float* const* lastBuffers = nullptr;
    int32_t lastCount = 0;
    int fades = 0;
};
struct FakeHostIn : ISpecialIoModuleAudioIn {
    void setIoBuffers(const float* const* buffers, int32_t count) override { lastCount = count; }
    void midiIn(int64_t time, const uint8_t*, int32_t size) override { midi.emplace_back(time, size); }
    void setInputSilent(int32_t channel, bool silent) override { silentChannels += silent ? 1 : 0; }
    int32_t getChannelCount() override { return 2; }
    bool hasMidiConnections() override { return true; }
    void setMpeMode(int32_t mode) override { mpeMode = mode; }
    int32_t lastCount = 0;
    std::vector<std::pair<int64_t, int32_t>> midi;
    int silentChannels = 0;
    int mpeMode = 0;
};
} // namespace

TEST(AudioMasterHost, HostModulesGetBuffersMidiAndQueries) {
    TestGraph g(48000.0f, 64);
    FakeHostOut out;
    FakeHostIn in;
    // The master finds its host modules only through this registration, which here comes before
    // the graph is finished. Both fakes are merely recorders and leave the audio buffers alone.
    g.master->registerSpecialIoModule(&out);
    g.master->registerSpecialIoModule(&in);
    g.finish();
    std::vector<float> left(64, 1.0f);
    float* outs[1] = {left.data()};
    const float* ins[1] = {left.data()};
    g.master->processBlock(64, ins, outs, 1, 1);
    EXPECT_EQ(out.lastBuffers, outs);
    // The module receives the count given to processBlock, 1, and not its own channel count of 2.
    EXPECT_EQ(out.lastCount, 1);
    EXPECT_EQ(in.lastCount, 1);
    EXPECT_EQ(left[0], 1.0f); // the host output module writes the outputs, the master does not
    const uint8_t packet[8] = {0x40, 0x90, 60, 0, 0xFF, 0xFF, 0, 0};
    g.master->sendMidiFromHost(10, packet, 8);
    ASSERT_EQ(in.midi.size(), 1u);
    // The host's time is relative to the current clock: 64 frames have been played, so offset 10
    // arrives as 74.
    EXPECT_EQ(in.midi[0], std::make_pair(int64_t{74}, 8));
    g.master->setInputSilent(0, true);
    g.master->setMpeMode(2);
    EXPECT_EQ(in.silentChannels, 1);
    EXPECT_EQ(in.mpeMode, 2);
    EXPECT_EQ(g.master->getOutputSilenceMask(1, 2), 0xAu);
    EXPECT_EQ(g.master->getLatency(), 33);

    // A restart fades the host output out at the next block.
    g.master->requestRestart();
    EXPECT_EQ(g.master->getState(), KvAudioMaster::kRestartPending);
    g.master->processBlock(64, ins, outs, 1, 1);
    EXPECT_EQ(out.fades, 1);
    // With a host output module the rebuild is asked for after the stop is reported complete,
    // which this call stands for. Without such a module, playing on is enough, as the next test
    // checks.
    g.master->onStopComplete();
    EXPECT_EQ(g.shell.rebuildRequests, 1);
}

TEST(AudioMasterRequests, RestartWithoutHostOutputAndLatencyChecks) {
    TestGraph g(48000.0f, 64);
    auto* unit = g.add<RecorderUnit>();
    g.finish();
    g.master->requestStop(); // the plug-in's shell never lets a module stop the engine
    EXPECT_EQ(g.master->getState(), KvAudioMaster::kRunning);
    g.master->requestRestart();
    g.master->requestRestart(); // only from the running state
    g.run(64, 64);
    // The second request found a restart already pending, so there is just one rebuild.
    EXPECT_EQ(g.shell.rebuildRequests, 1);

    g.master->setLatency(unit->handle, 0); // absent and 0: nothing
    EXPECT_TRUE(g.shell.latencyMap.empty());
    // Storing a new value leads to a comparison in the next block. The unit's own latency is not
    // 12 yet, so the shell is asked to restart.
    g.master->setLatency(unit->handle, 12);
    g.run(64, 64);
    EXPECT_EQ(g.shell.restartRequests, 1); // the unit's own latency differs
    unit->latency = 12;
    g.master->setLatency(unit->handle, 12); // unchanged: no check
    // Forces a comparison although the stored value did not change. Both sides are now 12, so the
    // restart count stays at 1.
    g.master->raiseLatencyCheck();
    g.run(64, 64);
    EXPECT_EQ(g.shell.restartRequests, 1);
}
