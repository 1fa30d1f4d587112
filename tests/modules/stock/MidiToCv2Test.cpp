// "KV MIDI to CV 2": the voice's controls as Trigger, Gate, Pitch, Velocity and Aftertouch:
// the glide from the start pitch, pedals holding the gate, bend jumps and adaptive bend glides,
// velocity set at a voice start and glided otherwise, poly aftertouch winning over channel
// pressure (both on the scale the voice routing writes), no bend before the first one, no
// allocation while the controls move.
#include "modules/stock/MidiToCv2.h"
#include "tests/modules/stock/StockTestSupport.h"

#include <cmath>

using namespace tavrix::test;

namespace {
using P = MidiToCv2;

MidiToCv2& moduleOf(SdkTestHost& host) {
    return *static_cast<MidiToCv2*>(host.plugin());
}

// A voice whose first update (time 0) sets the mode and portamento, started at 64: key 5 V from
// a glide start of 4 V, velocity 8 V.
std::unique_ptr<SdkTestHost> voice(float portamento = 0.0f, int32_t mode = 0) {
    auto host = hostFor(u"KV MIDI to CV 2");
    host->setPin(0, P::kVoiceAllocationMode, mode);
    host->setPin(0, P::kPortamento, portamento);
    host->setPin(64, P::kGlideStartPitch, 4.0f);
    host->setPin(64, P::kVoicePitch, 5.0f);
    host->setPin(64, P::kVelocityKeyOn, 8.0f);
    host->setPin(64, P::kVoiceActive, 1.0f);
    host->setPin(64, P::kVoiceGate, 1.0f);
    host->setPin(64, P::kVoiceTrigger, 1.0f);
    return host;
}
} // namespace

TEST(MidiToCv2, VoiceStartGlidesFromTheStartPitch) {
    auto host = voice();
    host->run(256);
    const auto& pitch = host->audioOut(P::kPitch);
    // One octave at portamento 0 with a constant rate: 1 ms (48 samples).
    EXPECT_FLOAT_EQ(pitch[63], 0.0f);
    EXPECT_NEAR(pitch[64], 0.4f + 0.1f / 48.0f, 1e-6f);
    EXPECT_NEAR(pitch[64 + 23], 0.45f, 1e-5f);
    EXPECT_FLOAT_EQ(pitch[64 + 47], 0.5f);
    EXPECT_FLOAT_EQ(pitch.back(), 0.5f);
    EXPECT_EQ(host->audioOut(P::kGate)[64], 1.0f);
    EXPECT_EQ(host->audioOut(P::kGate)[63], 0.0f);
    EXPECT_FLOAT_EQ(host->audioOut(P::kVelocity)[64], 0.8f); // at once at a voice start
    // The trigger: 1.0 for 0.5 ms (24 samples), then 0.
    const auto& trigger = host->audioOut(P::kTrigger);
    EXPECT_EQ(trigger[64], 1.0f);
    EXPECT_EQ(trigger[64 + 23], 1.0f);
    EXPECT_EQ(trigger[64 + 24], 0.0f);
    // With a constant glide time (bit 18) the distance does not matter: portamento 5 is
    // 10^-1 s whatever the interval.
    auto timed = voice(5.0f, P::kConstantGlideTime);
    timed->run(64 + 4800 + 64);
    EXPECT_NEAR(timed->audioOut(P::kPitch)[64 + 2399], 0.45f, 1e-4f);
    EXPECT_FLOAT_EQ(timed->audioOut(P::kPitch)[64 + 4800], 0.5f);
}

TEST(MidiToCv2, PedalsHoldTheGate) {
    const struct {
        const char* name;
        int32_t pedal;
        float down;
    } cases[] = {{"hold pedal", P::kHoldPedal, 5.0f}, {"sostenuto", P::kSostenutoPedal, 7.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = voice();
        host->setPin(100, c.pedal, c.down);
        host->setPin(200, P::kVoiceGate, 0.0f); // key up while the pedal is down
        host->setPin(300, c.pedal, 0.0f);       // pedal up
        host->run(512);
        const auto& gate = host->audioOut(P::kGate);
        EXPECT_EQ(gate[250], 1.0f);
        EXPECT_EQ(gate[299], 1.0f);
        EXPECT_EQ(gate[300], 0.0f);
    }
    // A pedal below 5 holds nothing.
    auto host = voice();
    host->setPin(100, P::kHoldPedal, 4.9f);
    host->setPin(200, P::kVoiceGate, 0.0f);
    host->run(256);
    EXPECT_EQ(host->audioOut(P::kGate)[200], 0.0f);
}

TEST(MidiToCv2, BendJumpsAtTheMaximumRateAndSmallStepsAdapt) {
    auto host = voice();
    host->setPin(0, P::kBenderRange, 60.0f); // 60 semitones x full bend x 1/120 = 0.5
    host->setPin(0, P::kBender, 0.0f);
    host->setPin(256, P::kBender, 1.0f); // a jump of 5 V
    host->run(512);
    const auto& pitch = host->audioOut(P::kPitch);
    EXPECT_FLOAT_EQ(pitch[255], 0.5f);
    EXPECT_NEAR(pitch[256 + 23], 0.75f, 1e-3f); // 1 ms for the whole jump
    EXPECT_NEAR(pitch[256 + 47], 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(pitch.back(), 1.0f);

    // Small steps: the first from rest slows to 0.9 of the rate, one while gliding speeds up 5 %.
    auto steps = voice();
    steps->setPin(0, P::kBenderRange, 12.0f);
    steps->setPin(0, P::kBender, 0.0f);
    steps->run(256);
    const double start = moduleOf(*steps).bendRate();
    EXPECT_DOUBLE_EQ(start, 66.666666666666667 / 48000.0);
    steps->setPin(256, P::kBender, 0.5f);
    steps->run(4);
    EXPECT_DOUBLE_EQ(moduleOf(*steps).bendRate(), start * 0.9);
    EXPECT_NE(moduleOf(*steps).bendIncrement(), 0.0);
    steps->setPin(260, P::kBender, 0.6f);
    steps->run(4);
    EXPECT_DOUBLE_EQ(moduleOf(*steps).bendRate(), start * 0.9 * 1.05);
}

TEST(MidiToCv2, NoBendBeforeTheFirstOne) {
    // Only the pitch arrives (no first values of the bend inputs): the bend stays unset and adds 0.
    auto host = hostFor(u"KV MIDI to CV 2");
    host->setSendInitialValues(false);
    host->setPin(0, P::kVoicePitch, 6.0f);
    host->run(128);
    EXPECT_FALSE(moduleOf(*host).bendSet());
    for (float v : host->audioOut(P::kPitch))
        ASSERT_EQ(v, 0.6f);
}

TEST(MidiToCv2, VelocityGlidesAfterTheStart) {
    const struct {
        const char* name;
        bool withGateRise;
        double samples;
    } cases[] = {{"with a new key", true, 72.0}, {"alone", false, 384.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = voice();
        if (c.withGateRise) {
            host->setPin(1000, P::kVoiceGate, 0.0f);
            host->setPin(2000, P::kVoiceGate, 1.0f);
        }
        host->setPin(2000, P::kVelocityKeyOn, 4.0f);
        host->run(3000);
        const auto& v = host->audioOut(P::kVelocity);
        EXPECT_FLOAT_EQ(v[1999], 0.8f);
        EXPECT_GT(v[2000], 0.4f);
        EXPECT_NEAR(v[2000 + static_cast<int>(c.samples / 2)], 0.6f, 0.02f);
        EXPECT_NEAR(v[2000 + static_cast<int>(c.samples)], 0.4f, 1e-5f);
    }
}

TEST(MidiToCv2, PolyAftertouchWinsOverChannelPressure) {
    auto host = voice();
    host->setPin(100, P::kChannelPressure, 0.5f); // 0 .. 1, as the voice routing writes it
    host->setPin(2000, P::kVoiceAftertouch, 10.0f); // 0 .. 10 V
    host->setPin(4000, P::kChannelPressure, 0.2f);  // ignored from now on
    host->setPin(6000, P::kVoiceAftertouch, 3.0f);
    host->run(8000);
    const auto& a = host->audioOut(P::kAftertouch);
    EXPECT_NEAR(a[1999], 0.5f, 1e-5f);
    EXPECT_NEAR(a[3999], 1.0f, 1e-5f);
    EXPECT_NEAR(a[5999], 1.0f, 1e-5f);
    EXPECT_NEAR(a[7999], 0.3f, 1e-5f);
}

TEST(MidiToCv2, ControlsMoveWithoutAllocation) {
    auto host = voice();
    host->run(128);
    host->setCountAllocations(true);
    for (int i = 0; i < 200; ++i) {
        const int64_t t = host->now() + 3;
        host->setPin(t, P::kVoicePitch, 4.0f + static_cast<float>(i % 12) / 12.0f);
        host->setPin(t, P::kBender, static_cast<float>(i % 5) * 0.2f);
        host->setPin(t, P::kVoiceGate, i % 2 ? 1.0f : 0.0f);
        host->setPin(t + 7, P::kVoiceAftertouch, static_cast<float>(i % 10));
        host->setPin(t + 9, P::kVelocityKeyOn, static_cast<float>(i % 9));
        host->run(64, i % 2 ? 17 : 0);
    }
    EXPECT_EQ(host->allocationsDuringProcess(), 0);
    for (int32_t pin : {P::kTrigger, P::kGate, P::kPitch, P::kVelocity, P::kAftertouch})
        for (float v : host->audioOut(pin))
            ASSERT_TRUE(std::isfinite(v)) << pin;
}
