// "KV BPM Clock3": pulse lengths of the division codes, the square wave's period and duty at
// 48 kHz, a transport start syncing a long division to one bar first, a song-position jump
// resyncing the wave, hostile tempos, divisions and song positions kept bounded, no allocation.
#include "modules/stock/BpmClock3.h"
#include "tests/modules/stock/StockTestSupport.h"

#include <climits>
#include <cmath>
#include <limits>

using namespace tavrix::test;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
enum Pin { kTempo, kSongPosition, kDivision, kOut, kTransport, kNumerator, kDenominator, kBarStart };

BpmClock3& moduleOf(SdkTestHost& host) {
    return *static_cast<BpmClock3*>(host.plugin());
}

// A clock started by the transport at time 0 from song position 0.
std::unique_ptr<SdkTestHost> clock(float bpm, int32_t division, int32_t numerator = 4, int32_t denominator = 4) {
    auto host = hostFor(u"KV BPM Clock3");
    host->setPin(0, kTempo, bpm);
    host->setPin(0, kSongPosition, 0.0f);
    host->setPin(0, kDivision, division);
    host->setPin(0, kNumerator, numerator);
    host->setPin(0, kDenominator, denominator);
    host->setPin(0, kBarStart, 0.0f);
    host->setPin(0, kTransport, true);
    return host;
}

std::vector<int64_t> edges(const std::vector<float>& out, bool rising) {
    std::vector<int64_t> at;
    for (size_t i = 1; i < out.size(); ++i)
        if (rising ? (out[i - 1] == 0.0f && out[i] == 1.0f) : (out[i - 1] == 1.0f && out[i] == 0.0f))
            at.push_back(static_cast<int64_t>(i));
    return at;
}
} // namespace

TEST(BpmClock3, PulseLengthOfEachDivisionCode) {
    const struct {
        int32_t d, n, m;
        double beats;
    } cases[] = {
        {4, 4, 4, 0.25},  {1, 4, 4, 1.0},   {3, 7, 8, 1.0 / 3}, {0, 4, 4, 8.0},      {-1, 4, 4, 1.0},
        {-3, 4, 4, 3.0},  {-4, 4, 4, 4.0},  {-4, 3, 4, 3.0},    {-8, 4, 4, 8.0},     {-4, 6, 8, 3.0},
        {-4, 0, 0, 4.0},  {-4, -5, -2, 4.0}, {INT_MAX, 4, 4, 1.0 / 1024}, {INT_MIN, 4, 4, 1024.0},
        {-4, INT_MAX, 1, 4096.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(bpmclock::pulseBeats(c.d, c.n, c.m), c.beats) << c.d << " " << c.n << "/" << c.m;
    EXPECT_DOUBLE_EQ(bpmclock::phaseError(0.9, 0.1), -0.2);
    EXPECT_DOUBLE_EQ(bpmclock::phaseError(0.1, 0.9), 0.2);
    EXPECT_DOUBLE_EQ(bpmclock::targetPhase(5.5, 1.0, 3.0), 0.5);
    EXPECT_DOUBLE_EQ(bpmclock::targetPhase(2.375, 0.0, 0.25), 0.5);
}

TEST(BpmClock3, SquareWavePeriodAndDuty) {
    const struct {
        int32_t d, n, m;
        int64_t period;
    } cases[] = {{4, 4, 4, 6000}, {1, 4, 4, 24000}, {-2, 4, 4, 48000}, {-4, 3, 4, 72000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "d " << c.d << " in " << c.n << "/" << c.m);
        auto host = clock(120.0f, c.d, c.n, c.m);
        host->run(3 * c.period + 100);
        const auto& out = host->audioOut(kOut);
        const auto up = edges(out, true);
        const auto down = edges(out, false);
        ASSERT_GE(up.size(), 3u);
        EXPECT_EQ(up[0], 2); // a transport start: the first rising edge two samples on
        for (size_t i = 1; i < up.size(); ++i)
            EXPECT_NEAR(static_cast<double>(up[i] - up[i - 1]), static_cast<double>(c.period), 1.0) << i;
        ASSERT_GE(down.size(), 2u);
        for (size_t i = 0; i < 2; ++i)
            EXPECT_NEAR(static_cast<double>(down[i] - up[i]), c.period / 2.0, 1.0) << i;
        for (float v : out)
            ASSERT_TRUE(v == 0.0f || v == 1.0f);
        EXPECT_TRUE(host->sleepRequests().empty());
    }
}

TEST(BpmClock3, TransportStartSyncsALongDivisionToOneBarFirst) {
    // Two bars in 4/4 at 120 BPM (a pulse of 192000 samples; 24000 samples per beat), the
    // transport started on the first bar line and on the second. A start first syncs to the
    // bar, so the clock rises at once on either; from the first rising edge on it follows the
    // two-bar grid of the song position.
    const struct {
        float startBeat;
        std::vector<int64_t> up, down;
    } cases[] = {
        {0.0f, {2, 192000, 384000}, {96000, 288000}},
        {4.0f, {2, 288000, 480000}, {192000, 384000}}, // high from beat 4 to the grid's 12
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startBeat);
        auto host = clock(120.0f, -8);
        host->setPin(0, kSongPosition, c.startBeat);
        host->run(500000);
        EXPECT_FALSE(moduleOf(*host).resyncPending());
        const auto up = edges(host->audioOut(kOut), true);
        const auto down = edges(host->audioOut(kOut), false);
        ASSERT_GE(up.size(), c.up.size());
        ASSERT_GE(down.size(), c.down.size());
        EXPECT_EQ(up[0], 2);
        for (size_t i = 1; i < c.up.size(); ++i)
            EXPECT_NEAR(static_cast<double>(up[i]), static_cast<double>(c.up[i]), 2.0) << i;
        for (size_t i = 0; i < c.down.size(); ++i)
            EXPECT_NEAR(static_cast<double>(down[i]), static_cast<double>(c.down[i]), 2.0) << i;
    }
}

TEST(BpmClock3, SongPositionJumpResyncsAndRestartsLow) {
    auto host = clock(120.0f, 4);
    host->run(25000); // high from the rising edge at 24002
    ASSERT_EQ(host->audioOut(kOut).back(), 1.0f);
    // 0.1 beat (0.4 of a pulse) ahead of the clock's own time.
    const float jumped = 25000.0f / 24000.0f + 0.1f;
    host->setPin(25000, kSongPosition, jumped);
    host->run(20000);
    const auto& out = host->audioOut(kOut);
    EXPECT_EQ(out[25000], 0.0f);
    std::vector<int64_t> up;
    for (int64_t t : edges(out, true))
        if (t > 25000)
            up.push_back(t);
    ASSERT_GE(up.size(), 3u);
    // Rising edges where the new song position crosses a quarter beat.
    for (int64_t t : up) {
        const double p = jumped + static_cast<double>(t - 25000) / 24000.0;
        EXPECT_NEAR(std::remainder(p, 0.25) * 24000.0, 0.0, 2.0) << t;
    }
    // A small correction (within 0.01 of a pulse) only nudges the phase: the output stays up.
    auto steady = clock(120.0f, 4);
    steady->run(25000);
    steady->setPin(25000, kSongPosition, 25000.0f / 24000.0f + 0.001f);
    steady->run(100);
    EXPECT_EQ(steady->audioOut(kOut).back(), 1.0f);
}

TEST(BpmClock3, HostileInputsStayBounded) {
    {
        // The fastest tempo at the shortest division: half a pulse per sample at most.
        auto host = clock(1e30f, INT_MAX);
        host->run(4096);
        EXPECT_DOUBLE_EQ(moduleOf(*host).increment(), 0.5);
        const auto& out = host->audioOut(kOut);
        for (float v : out)
            ASSERT_TRUE(v == 0.0f || v == 1.0f);
        EXPECT_GT(edges(out, true).size(), 1000u);
    }
    {
        // Tempos and song positions that are not finite are ignored: the 6000-sample period holds.
        auto host = clock(120.0f, 4);
        host->setPin(1000, kTempo, kNaN);
        host->setPin(2000, kTempo, kInf);
        host->setPin(3000, kSongPosition, kNaN);
        host->setPin(4000, kSongPosition, -kInf);
        host->setPin(5000, kBarStart, kNaN);
        host->setPin(5000, kSongPosition, 5000.0f / 24000.0f);
        host->run(30000);
        EXPECT_DOUBLE_EQ(moduleOf(*host).increment(), 1.0 / 6000.0);
        const auto up = edges(host->audioOut(kOut), true);
        ASSERT_GE(up.size(), 4u);
        for (size_t i = 1; i < up.size(); ++i)
            EXPECT_NEAR(static_cast<double>(up[i] - up[i - 1]), 6000.0, 1.0) << i;
        EXPECT_TRUE(std::isfinite(moduleOf(*host).phase()));
    }
    {
        // A tempo of 0 counts as 1 BPM; the slowest division is finite and still moves.
        auto host = clock(0.0f, INT_MIN, INT_MAX, 1);
        host->run(1000);
        EXPECT_GT(moduleOf(*host).increment(), 0.0);
        EXPECT_TRUE(std::isfinite(moduleOf(*host).phase()));
    }
}

TEST(BpmClock3, ProcessingNeverAllocates) {
    auto host = clock(140.0f, 8);
    host->run(64);
    host->setCountAllocations(true);
    for (int i = 0; i < 100; ++i) {
        const int64_t t = host->now() + 5;
        host->setPin(t, kSongPosition, static_cast<float>(t) * 140.0f / (48000.0f * 60.0f) + (i % 7) * 0.05f);
        if (i % 10 == 0) {
            host->setPin(t, kDivision, (i / 10) % 9 - 4);
            host->setPin(t, kTransport, i % 20 == 0);
        }
        host->run(256, i % 2 ? 19 : 0);
    }
    EXPECT_EQ(host->allocationsDuringProcess(), 0);
}
