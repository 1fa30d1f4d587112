// The filter module base, seen through the Butterworth low-pass modules: a static input after a
// burst runs until 32 examined samples settle within 1e-6, then holds and sleeps (also in calls
// shorter than 32 samples); a pin change while holding wakes and re-arms; a streaming input
// never arms the monitor; the periodic state check staggered by the handle; a non-finite
// sample never poisons a filter for good nor becomes the held value; the second generation's
// crossfade reproduced sample for sample, its timing, a static input after a change, control
// changes during a fade kept pending, and no allocation while parameters move.
#include "engine/dsp/Butterworth.h"
#include "engine/dsp/SimpleFilter.h"
#include "modules/stock/ButterworthFilters.h"
#include "tests/modules/stock/StockTestSupport.h"

#include <cmath>
#include <limits>

using namespace tavrix::test;

namespace {
enum Pin { kIn, kFrequency, kOrder, kOut };
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

float noise(int64_t t) {
    uint32_t x = static_cast<uint32_t>(t) * 2654435761u + 12345u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<float>(x & 0xffff) / 32768.0f - 1.0f;
}

// A burst of noise up to `until`, then the constant `after` (static from `until` on).
SdkTestHost::AudioSource burstThen(int64_t until, float after) {
    return [until, after](int64_t t, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = t + i < until ? 0.5f * noise(t + i) : after;
    };
}

SdkTestHost::AudioSource noiseSource() {
    return [](int64_t t, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = 0.5f * noise(t + i);
    };
}

std::unique_ptr<SdkTestHost> lowPass(const char16_t* id, float hz, int32_t order, float fs = 48000.0f) {
    auto host = hostFor(id, fs);
    host->setPin(0, kFrequency, hz);
    host->setPin(0, kOrder, order);
    return host;
}

// The time the output went static (-1: never).
int64_t staticFrom(const SdkTestHost& host) {
    for (const auto& c : host.streamingChanges(kOut))
        if (!c.streaming)
            return c.time;
    return -1;
}

// The module counts its state checks and the process calls before each.
class CountingLp : public ButterworthLp {
public:
    std::vector<int64_t> checkedAt;
    void sanitizeState() override {
        checkedAt.push_back(calls);
        ButterworthLp::sanitizeState();
    }
    int64_t calls = 0;
    void countCall() { ++calls; }
};
} // namespace

TEST(FilterBase, StaticInputAfterABurstSettlesThenHoldsAndSleeps) {
    for (const char16_t* id : {u"KV Butterworth LP", u"KV Butterworth LP2"}) {
        for (int32_t span : {0, 7}) { // whole blocks, and calls shorter than 32 samples
            SCOPED_TRACE(testing::Message() << (id[17] == u'2' ? "LP2" : "LP") << " span " << span);
            auto host = lowPass(id, 2000.0f, 4);
            host->connectAudioIn(kIn, burstThen(6000, 0.25f), true);
            host->setStreaming(6000, kIn, false);
            host->run(48000, span);
            const auto& out = host->audioOut(kOut);
            const int64_t t = staticFrom(*host);
            ASSERT_GT(t, 6000);
            const float held = out[static_cast<size_t>(t)];
            EXPECT_NEAR(held, 0.25f, 1e-5f);
            // The 32 samples before the hold lay within 1e-6 of the held value's neighbourhood.
            for (int64_t i = t - 32; i < t; ++i)
                EXPECT_NEAR(out[static_cast<size_t>(i)], held, 2e-6f) << i;
            // and the filter had not settled long before (the tail was still moving).
            EXPECT_GT(std::abs(out[static_cast<size_t>(t - 400)] - held), 1e-6f);
            for (size_t i = static_cast<size_t>(t); i < out.size(); ++i)
                ASSERT_EQ(out[i], held) << i;
            ASSERT_FALSE(host->sleepRequests().empty());
            EXPECT_TRUE(host->isAsleep());
            EXPECT_LE(host->sleepRequests().front(), t + 2 * 64);
        }
    }
}

TEST(FilterBase, PinChangeWhileHoldingWakesAndRearms) {
    auto host = lowPass(u"KV Butterworth LP", 1000.0f, 2);
    host->connectAudioIn(kIn, burstThen(1000, -0.5f), true);
    host->setStreaming(1000, kIn, false);
    host->run(24000);
    ASSERT_TRUE(host->isAsleep());
    auto& module = *static_cast<ButterworthLp*>(host->plugin());
    host->setPin(24000, kFrequency, 100.0f);
    host->run(64);
    EXPECT_FALSE(host->isAsleep());
    // The redesign in place moves the output; the monitor counts again.
    EXPECT_GT(module.getSettleCountdown(), 0);
    EXPECT_EQ(module.getSubProcess(), static_cast<MpBase2::SubProcess_ptr2>(&FilterBase::steadyStateMonitor));
    const auto changes = host->streamingChanges(kOut);
    ASSERT_GE(changes.size(), 2u);
    EXPECT_TRUE(changes.back().streaming);
    EXPECT_EQ(changes.back().time, 24000);
    host->run(24000);
    EXPECT_TRUE(host->isAsleep());
    EXPECT_NEAR(host->audioOut(kOut).back(), -0.5f, 1e-5f);
}

TEST(FilterBase, StreamingInputNeverArmsTheMonitor) {
    for (const char16_t* id : {u"KV Butterworth LP", u"KV Butterworth LP2"}) {
        auto host = lowPass(id, 1000.0f, 3);
        host->connectAudioIn(kIn, [](int64_t, float* out, int32_t n) { std::fill_n(out, n, 0.125f); }, true);
        host->run(4800);
        host->setPin(4800, kFrequency, 2000.0f);
        host->run(48000);
        const auto& module = *static_cast<FilterBase*>(static_cast<MpBase2*>(host->plugin()));
        EXPECT_EQ(module.getSavedProcess(), nullptr);
        EXPECT_TRUE(host->sleepRequests().empty());
        EXPECT_EQ(staticFrom(*host), -1);
    }
}

TEST(FilterBase, StateCheckStaggeredByTheHandle) {
    for (int32_t handle : {5, 64 + 5, 0, 63}) {
        SCOPED_TRACE(handle);
        SdkTestHost host(48000.0f, 64);
        host.setHandle(handle);
        auto& module = host.create<CountingLp>();
        host.connectAudioIn(kIn, noiseSource(), true);
        host.open();
        EXPECT_EQ(module.getRecheckCountdown(), handle & 63);
        // One process-routine call per block: the check runs on call (handle & 63) + 1, then on
        // every 51st.
        for (int64_t block = 0; block < 200; ++block) {
            module.countCall();
            host.run(64);
        }
        const int64_t first = (handle & 63) + 1;
        ASSERT_GE(module.checkedAt.size(), 2u);
        EXPECT_EQ(module.checkedAt[0], first);
        EXPECT_EQ(module.checkedAt[1], first + 51);
    }
}

TEST(FilterBase, NonFiniteInputNeverPoisonsTheFilterForGood) {
    const struct {
        const char16_t* id;
        int32_t out;
    } cases[] = {{u"KV Butterworth LP", 3}, {u"KV Butterworth LP2", 3}, {u"KV Butterworth BP", 4},
                 {u"KV Butterworth BS2", 5}, {u"KV Butterworth HS", 4}};
    for (const auto& [id, outPin] : cases) {
        SCOPED_TRACE(narrow(id));
        auto host = hostFor(id);
        host->setPin(0, kFrequency, 1000.0f);
        host->setPin(0, outPin - 1, 4); // the order
        host->connectAudioIn(kIn, [](int64_t t, float* out, int32_t n) {
            for (int32_t i = 0; i < n; ++i)
                out[i] = t + i == 10000 ? kNaN : 0.5f * noise(t + i);
        });
        host->run(10000 + 64 * 60);
        const auto& out = host->audioOut(outPin);
        ASSERT_EQ(out.size(), 10000u + 64 * 60);
        EXPECT_TRUE(std::isnan(out[10001]));
        for (size_t i = out.size() - 64; i < out.size(); ++i)
            ASSERT_TRUE(std::isfinite(out[i])) << i;
    }
}

TEST(FilterBase, HeldValueIsNeverNonFinite) {
    // A NaN just before the input goes static: the output stays NaN until the state check,
    // which the monitor must not take for settled.
    auto host = lowPass(u"KV Butterworth LP", 1000.0f, 2);
    host->connectAudioIn(kIn, [](int64_t t, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = t + i == 999 ? kNaN : (t + i < 1000 ? noise(t + i) : 0.5f);
    });
    host->setStreaming(1000, kIn, false);
    host->run(48000);
    ASSERT_TRUE(host->isAsleep());
    EXPECT_NEAR(host->audioOut(kOut).back(), 0.5f, 1e-5f);
}

TEST(FilterBase, CrossfadeReproducedSampleForSample) {
    // The second generation at 48 kHz: both instances designed at graph start from the values
    // of time 0, which (updated at that time) also start a fade to the same design; a change
    // at 9600 is faded in over 4800 samples; checked against the same designs run by hand.
    using Design = Dsp::SimpleFilter<Dsp::Butterworth::LowPass<12>, 1>;
    constexpr float fs = 48000.0f;
    auto host = lowPass(u"KV Butterworth LP2", 3000.0f, 4, fs);
    host->connectAudioIn(kIn, noiseSource(), true);
    host->setPin(9600, kFrequency, 500.0f);
    host->run(19200);
    auto& module = *static_cast<ButterworthLp2*>(host->plugin());
    EXPECT_FLOAT_EQ(module.getFadeIncrement(), 1.0f / 2400.0f);

    Design f[2];
    f[0].setup(4, 1.0, 3000.0 / 48000.0);
    f[1].setup(4, 1.0, 3000.0 / 48000.0);
    Design* standby = &f[0];
    Design* active = &f[1];
    const float inc = 1.0f / (fs * 0.05f);
    float position = 1.0f;
    bool fading = false;
    std::vector<float> expected;
    auto startFade = [&](double normalised) {
        standby->setup(4, 1.0, normalised);
        standby->reset();
        position = -1.0f;
        fading = true;
    };
    for (int64_t t = 0; t < 19200; ++t) {
        if (t % 64 == 0 || t == 9600) { // call starts
            if (fading && position == 1.0f) {
                std::swap(standby, active);
                fading = false;
            }
            if (t == 0)
                startFade(3000.0 / 48000.0);
            if (t == 9600)
                startFade(500.0 / 48000.0);
        }
        float x = 0.5f * noise(t);
        float y = x;
        float* a[] = {&y};
        active->process(1, a);
        if (fading) {
            const float p = std::min(position + inc, 1.0f);
            float s = x * std::min(p + 1.0f, 1.0f);
            float* b[] = {&s};
            standby->process(1, b);
            position = p;
            y = y + (s - y) * std::max(position, 0.0f);
        }
        expected.push_back(y);
    }
    const auto& out = host->audioOut(kOut);
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], expected[i]) << i;
}

TEST(FilterBase, ChangeTakes4800SamplesAndSwapsAtTheNextCall) {
    auto host = lowPass(u"KV Butterworth LP2", 1000.0f, 2);
    host->connectAudioIn(kIn, noiseSource(), true);
    host->run(6400); // the start-up fade is over
    auto& module = *static_cast<ButterworthLp2*>(host->plugin());
    ASSERT_FALSE(module.isFading());
    host->setPin(6400, kFrequency, 4000.0f);
    host->run(64);
    EXPECT_TRUE(module.isFading());
    EXPECT_NEAR(module.getFadePosition(), -1.0f + 64.0f / 2400.0f, 1e-5f);
    host->run(4800 - 64); // position reaches 1 at the last of the 4800 samples
    EXPECT_TRUE(module.isFading());
    EXPECT_EQ(module.getFadePosition(), 1.0f);
    host->run(64);
    EXPECT_FALSE(module.isFading());
    Dsp::Butterworth::LowPass<12> reference;
    reference.setup(2, 1.0, 4000.0 / 48000.0);
    EXPECT_EQ(module.active().getStage(0).a1, reference.getStage(0).a1);
}

TEST(FilterBase, ControlChangeDuringAFadeStaysPending) {
    auto host = lowPass(u"KV Butterworth LP2", 1000.0f, 2);
    host->connectAudioIn(kIn, noiseSource(), true);
    host->run(6400);
    auto& module = *static_cast<ButterworthLp2*>(host->plugin());
    host->setPin(6400, kFrequency, 4000.0f);
    host->setPin(7400, kFrequency, 250.0f);  // during the fade
    host->setStreaming(7800, kIn, true);     // an event that changes no control
    host->run(2000);
    EXPECT_TRUE(module.isFading());
    EXPECT_TRUE(module.hasPendingSettings());
    EXPECT_NEAR(module.getFadePosition(), -1.0f + 2000.0f / 2400.0f, 1e-4f);
    host->run(4800 - 2000 + 64); // the first fade ends and swaps; the pending one starts
    EXPECT_TRUE(module.isFading());
    EXPECT_FALSE(module.hasPendingSettings());
    host->run(4800 + 64);
    EXPECT_FALSE(module.isFading());
    Dsp::Butterworth::LowPass<12> reference;
    reference.setup(2, 1.0, 250.0 / 48000.0);
    EXPECT_EQ(module.active().getStage(0).a1, reference.getStage(0).a1);
    // No click: the output moved smoothly through both fades.
    const auto& out = host->audioOut(kOut);
    for (size_t i = 6400; i + 1 < out.size(); ++i)
        ASSERT_LT(std::abs(out[i + 1] - out[i]), 0.5f) << i;
}

TEST(FilterBase, StaticInputWithAControlChangeFadesSwapsThenHolds) {
    auto host = lowPass(u"KV Butterworth LP2", 1000.0f, 2);
    host->connectAudioIn(kIn, [](int64_t, float* out, int32_t n) { std::fill_n(out, n, 0.5f); }, false);
    host->run(24000);
    ASSERT_TRUE(host->isAsleep());
    host->setPin(24000, kFrequency, 300.0f);
    host->run(2400);
    EXPECT_FALSE(host->isAsleep());
    auto& module = *static_cast<ButterworthLp2*>(host->plugin());
    EXPECT_TRUE(module.isFading());
    host->run(48000);
    EXPECT_FALSE(module.isFading());
    EXPECT_TRUE(host->isAsleep());
    const int64_t lastStatic = host->streamingChanges(kOut).back().time;
    EXPECT_GT(lastStatic, 24000 + 4800);
    EXPECT_NEAR(host->audioOut(kOut).back(), 0.5f, 1e-5f);
}

TEST(FilterBase, MovingParametersNeverAllocate) {
    for (const char16_t* id : {u"KV Butterworth LP", u"KV Butterworth LP2"}) {
        auto host = lowPass(id, 1000.0f, 4);
        host->connectAudioIn(kIn, noiseSource(), true);
        host->run(64);
        host->setCountAllocations(true);
        for (int i = 0; i < 200; ++i) {
            host->setPin(host->now() + 5, kFrequency, 100.0f + 97.0f * static_cast<float>(i));
            host->setPin(host->now() + 9, kOrder, i % 14);
            host->run(64 * 3, i % 2 ? 13 : 0);
        }
        EXPECT_EQ(host->allocationsDuringProcess(), 0);
    }
}
