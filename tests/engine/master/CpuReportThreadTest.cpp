// CPU measuring of a running pass-through patch: with timing on, the report read from another
// thread while the audio thread plays shows every unit's share of the time; timing off adds
// nothing; the audio thread allocates nothing either way. A unit marked "Debugger" gets a
// monitor, which the gathering step fills and which sends its "cpu" message.
#include "engine/master/CpuMonitor.h"
#include "tests/engine/PatchDocumentTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "sdk/StringUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace enginetest;

namespace {

// The pass-through patch with adder 5 marked for a CPU monitor.
std::string debuggerDocument() {
    return document(stereoPatch("",
                                module("Float Adder2", 4) + R"(<Module Type="Float Adder2" Id="5" Debugger="1"/>)" +
                                    module("Float Adder2", 6) + module("Float Adder2", 7),
                                line(3, 0, 4, 1) + line(4, 0, 5, 1) + line(5, 0, 3, 2) + line(3, 1, 6, 1) +
                                    line(6, 0, 7, 1) + line(7, 0, 3, 3)));
}

struct Player {
    std::vector<float> in[2] = {std::vector<float>(512, 0.25f), std::vector<float>(512, -0.5f)};
    std::vector<float> out[2] = {std::vector<float>(512), std::vector<float>(512)};
    void play(KvAudioMaster& master) {
        const float* ins[2] = {in[0].data(), in[1].data()};
        float* outs[2] = {out[0].data(), out[1].data()};
        master.processBlock(512, ins, outs, 2, 2);
    }
};

TEST(CpuReport, ShowsEveryUnitsShareWhileTheEngineRunsAndReadsFromAnotherThread) {
    registerLoadingModules();
    TestShell shell;
    KvAudioMaster master(48000.0f, &shell, 1);
    master.setBlockSize(128);
    ASSERT_TRUE(master.buildGraphFromText(passThroughDocument()));
    master.enableCpuReport();
    master.open();
    const std::shared_ptr<const CpuReport> report = master.cpuReport();
    ASSERT_NE(report, nullptr);

    Player player;
    for (int i = 0; i < 4; ++i)
        player.play(master); // untimed
    EXPECT_EQ(report->read().timedBlocks, 0);
    EXPECT_EQ(report->read().totalNs, 0.0);

    // The audio thread plays timed blocks while this thread reads the report.
    constexpr int kBlocks = 200;
    std::atomic<bool> done{false};
    int64_t allocations = -1;
    master.setCpuTiming(true);
    std::thread audio([&] {
        tavrix::test::ScopedAllocationCount count;
        for (int i = 0; i < kBlocks; ++i)
            player.play(master);
        allocations = count.count();
        done.store(true);
    });
    int64_t lastBlocks = 0;
    while (!done.load()) {
        const CpuReportReading reading = report->read();
        EXPECT_GE(reading.timedBlocks, lastBlocks) << "never goes back";
        lastBlocks = reading.timedBlocks;
    }
    audio.join();
    EXPECT_EQ(allocations, 0);

    const CpuReportReading reading = report->read();
    EXPECT_EQ(reading.timedBlocks, kBlocks);
    EXPECT_EQ(reading.timedFrames, int64_t{kBlocks} * 512);
    EXPECT_GT(reading.totalNs, 0.0);
    double shares = 0.0;
    int adders = 0;
    for (const CpuReportLine& line : reading.lines) {
        shares += line.share;
        EXPECT_GE(line.share, 0.0);
        EXPECT_LE(line.peakNs, line.totalNs);
        if (line.description == u"Float Adder2" || wideToUtf8(line.description).find("Adder") != std::string::npos) {
            ++adders;
            EXPECT_GT(line.totalNs, 0.0) << "adder " << line.handle;
            EXPECT_GT(line.share, 0.0);
        }
    }
    EXPECT_EQ(adders, 4);
    EXPECT_NEAR(shares, 1.0, 1e-9);

    // Timing off: nothing more is added; a reset starts from zero at the next timed block.
    master.setCpuTiming(false);
    for (int i = 0; i < 10; ++i)
        player.play(master);
    EXPECT_EQ(report->read().timedBlocks, kBlocks);
    EXPECT_EQ(report->read().totalNs, reading.totalNs);
    const_cast<CpuReport&>(*report).requestReset();
    master.setCpuTiming(true);
    player.play(master);
    EXPECT_EQ(report->read().timedBlocks, 1);
    EXPECT_LT(report->read().totalNs, reading.totalNs);
    master.close();
}

TEST(CpuReport, WithoutAReportTimingStaysOff) {
    registerLoadingModules();
    TestShell shell;
    KvAudioMaster master(48000.0f, &shell, 1);
    master.setBlockSize(128);
    ASSERT_TRUE(master.buildGraphFromText(passThroughDocument()));
    master.open();
    EXPECT_EQ(master.cpuReport(), nullptr);
    master.setCpuTiming(true);
    Player player;
    player.play(master);
    EXPECT_EQ(player.out[0][100], 0.25f) << "the patch still runs";
    master.close();
}

TEST(CpuMonitor, ADebuggerUnitIsMonitoredAndReportsAsCpuMessage) {
    registerLoadingModules();
    TestShell shell;
    KvAudioMaster master(48000.0f, &shell, 1);
    master.setBlockSize(128);
    ASSERT_TRUE(master.buildGraphFromText(debuggerDocument()));
    master.enableCpuReport();
    master.open();
    const auto monitors = master.cpuMonitors();
    ASSERT_EQ(monitors.size(), 1u);
    auto* monitor = dynamic_cast<CpuMonitor*>(monitors[0]);
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->owner()->handle, 5);
    EXPECT_EQ(monitor->plugValues().size(), monitor->owner()->plugs.size());
    EXPECT_EQ(monitor->owner()->cpuMonitor, monitor);

    shell.drain();
    master.setCpuTiming(true);
    Player player;
    player.play(master); // the first gathering also reports
    const int32_t cpuId = gmpi::hosting::makeMessageId("cpu");
    std::vector<QueuedMessage> reports;
    for (QueuedMessage& m : shell.drain())
        if (m.id == cpuId)
            reports.push_back(std::move(m));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].handle, 5);
    ASSERT_EQ(reports[0].payload.size(), 13u); // two figures, the count, one state
    float total = -1.0f, peak = -1.0f;
    int32_t n = 0;
    std::memcpy(&total, reports[0].payload.data(), 4);
    std::memcpy(&peak, reports[0].payload.data() + 4, 4);
    std::memcpy(&n, reports[0].payload.data() + 8, 4);
    EXPECT_GT(total, 0.0f) << "a percentage of the block's time";
    EXPECT_GT(peak, 0.0f);
    EXPECT_LE(peak, total);
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(reports[0].payload[12] == 3 || reports[0].payload[12] == 2);
    EXPECT_EQ(monitor->total(), 0.0f) << "cleared after sending";
    EXPECT_EQ(monitor->peak(), 0.0f);

    // Half a second (24000 frames) later the next report: not after 46 blocks of 512, after 47.
    auto reportsSince = [&] {
        int count = 0;
        for (const QueuedMessage& m : shell.drain())
            count += m.id == cpuId;
        return count;
    };
    for (int i = 0; i < 46; ++i)
        player.play(master);
    EXPECT_EQ(reportsSince(), 0);
    player.play(master);
    EXPECT_EQ(reportsSince(), 1);
    master.close();
}

} // namespace
