// A pass-through patch document (two host inputs to two host outputs through a few units)
// loads, builds, opens and runs under the master: the output equals the input, delayed by
// the reported latency, and processing never touches the heap.
#include "engine/hosting/ug_vst_io.h"
#include "tests/engine/PatchDocumentTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace enginetest;

namespace {
// Being a pure function of channel and absolute sample time, this lets the check after the run
// recompute the expected value instead of storing the input. Channel 1 runs at twice the frequency
// and adds an offset of 0.1, so swapped channels would not match: at t = 0 the two give 0 and 0.1.
float inputSample(int channel, int64_t t) {
    return static_cast<float>(std::sin(0.01 * static_cast<double>(t) * (channel + 1)) * 0.8 + 0.1 * channel);
}
} // namespace

TEST(PassThrough, StereoDocumentRunsWithOutputEqualToInput) {
    const struct {
        float rate;
        int hostBlock;
    } cases[] = {{44100.0f, 512}, {48000.0f, 300}, {96000.0f, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, host block " << c.hostBlock);
        registerLoadingModules();
        TestShell shell;
        KvAudioMaster master(c.rate, &shell, 1);
        master.setBlockSize(calcDspBlockSize(c.hostBlock));
        ASSERT_TRUE(master.buildGraphFromText(passThroughDocument()));
        master.open();
        const int latency = master.getLatency();
        EXPECT_EQ(latency, 0);

        constexpr int kBlocks = 40;
        std::vector<float> in[2], out[2];
        for (int ch = 0; ch < 2; ++ch) {
            in[ch].resize(static_cast<size_t>(c.hostBlock));
            out[ch].resize(static_cast<size_t>(c.hostBlock));
        }
        // The buffers got their final size above and are not resized again, so these pointers stay
        // valid through the block loop.
        const float* ins[2] = {in[0].data(), in[1].data()};
        float* outs[2] = {out[0].data(), out[1].data()};
        std::vector<float> heard[2];
        // Starts at -1, so the expected 0 can only come from the counter.
        int64_t allocations = -1;
        {
            tavrix::test::ScopedAllocationCount count;
            for (int block = 0; block < kBlocks; ++block) {
                for (int ch = 0; ch < 2; ++ch)
                    for (int k = 0; k < c.hostBlock; ++k)
                        in[ch][static_cast<size_t>(k)] = inputSample(ch, int64_t{block} * c.hostBlock + k);
                master.processBlock(c.hostBlock, ins, outs, 2, 2);
                // Counting pauses here because growing `heard` allocates in the test itself; it
                // resumes before the next block, so only the master's work and the filling of the
                // input are measured.
                tavrix::test::stopCountingAllocations();
                for (int ch = 0; ch < 2; ++ch)
                    heard[ch].insert(heard[ch].end(), out[ch].begin(), out[ch].end());
                tavrix::test::startCountingAllocations();
            }
            // Must be read while `count` is still in scope.
            allocations = count.count();
        }
        EXPECT_EQ(allocations, 0);
        for (int ch = 0; ch < 2; ++ch) {
            int mismatches = 0;
            // The first `latency` samples have no input to compare with. The comparison is exact,
            // since a pass-through must return the same float bit for bit.
            for (size_t t = static_cast<size_t>(latency); t < heard[ch].size(); ++t)
                if (heard[ch][t] != inputSample(ch, static_cast<int64_t>(t) - latency))
                    ++mismatches;
            // Counting first gives one failure per channel instead of up to 20480 (40 blocks of
            // 512).
            EXPECT_EQ(mismatches, 0) << "channel " << ch;
        }
        master.close();
    }
}

TEST(PassThrough, ChannelsStayApartAndAMonoHostFeedsBothInputs) {
    registerLoadingModules();
    TestShell shell;
    KvAudioMaster master(48000.0f, &shell, 1);
    master.setBlockSize(64);
    ASSERT_TRUE(master.buildGraphFromText(passThroughDocument()));
    master.open();
    // The constants differ per channel, so crosstalk or a swap shows in a single sample. The 9.0
    // in outR is a value no input carries.
    std::vector<float> left(128, 0.25f), right(128, -0.5f), outL(128), outR(128, 9.0f);
    const float* stereo[2] = {left.data(), right.data()};
    float* outs[2] = {outL.data(), outR.data()};
    // 128 samples are asked for with a block size of 64, so index 100 lies beyond the first block
    // and proves that the call carries on past it.
    master.processBlock(128, stereo, outs, 2, 2);
    EXPECT_EQ(outL[100], 0.25f);
    EXPECT_EQ(outR[100], -0.5f);

    // One host input: both patch inputs take host channel 0.
    const float* mono[1] = {left.data()};
    // outR still holds -0.5 from the call before, so 0.25 there must have been written by this
    // one.
    master.processBlock(128, mono, outs, 1, 2);
    EXPECT_EQ(outL[5], 0.25f);
    EXPECT_EQ(outR[5], 0.25f);

    // One host output buffer: the second patch output writes nowhere.
    std::fill(outR.begin(), outR.end(), 9.0f);
    // Both buffer pointers are passed but the output count is 1; outR must keep its 9.0 because
    // the count, not the pointer array, decides what is written.
    master.processBlock(128, stereo, outs, 2, 1);
    EXPECT_EQ(outL[7], 0.25f);
    EXPECT_EQ(outR[7], 9.0f);
    master.close();
}
