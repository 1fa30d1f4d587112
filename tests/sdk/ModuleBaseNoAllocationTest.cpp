// Processing allocates nothing once a module is open: block splitting, event delivery to
// every kind of pin, routine switching, output sends, glides, stream changes and sleeping.
#include "sdk/MpBase.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Has pins of many kinds so that one run exercises them together. onSetPins picks the routine by
// the input's stream state and starts the glides; either routine then calls report, which advances
// the glide and sends the periodic outputs.
class BusyModule : public MpBase2 {
public:
    BusyModule() {
        // The numbers are the ids that addPin assigns in call order. The test addresses pins by
        // these ids, so a pin inserted in the middle would shift its events and checks.
        addPin(gain);    // 0
        addPin(mode);    // 1
        addPin(flag);    // 2
        addPin(in);      // 3
        addPin(midi);    // 4
        addPin(out);     // 5
        addPin(smooth);  // 6
        addPin(level);   // 7
        addPin(blob);    // 8
        addPin(midiOut); // 9
        addPin(choice);  // 10
        addPin(d);       // 11
        addPin(big);     // 12
        addPin(hold);    // 13
    }
    int32_t open() override {
        // Storage for the largest blob is set aside here, before the test begins to count, so that
        // setValueRaw has room while processing.
        blob.reserve(sizeof(bytes));
        smooth.setTransitionSamples(24);
        return MpBase2::open();
    }
    void onSetPins() override {
        if (in.isStreaming())
            setSubProcess(&BusyModule::renderStreaming);
        else
            setSubProcess(&BusyModule::renderStatic);
        out.setStreaming(in.isStreaming());
        if (gain.isUpdated()) {
            // The test raises the mode by one with each gain change, so all four ways of moving
            // the smoothed output take their turn.
            switch (mode.getValue() % 4) {
            case 0:
                smooth.setValueSmoothed(gain.getValue());
                break;
            case 1:
                smooth.setSmoothingMode(SmartAudioPin::Cubic);
                smooth.setValueSmoothed(gain.getValue());
                break;
            case 2:
                smooth.resetValue(gain.getValue());
                break;
            default:
                smooth.setValueImmediate(gain.getValue());
                break;
            }
        }
        hold.setValue(flag.getValue() ? d.getValue() + static_cast<double>(big.getValue() + choice.getValue())
                                      : 0.0);
    }
    void onMidiMessage(int32_t, const uint8_t* data, int32_t size) override { midiOut.send(data, size); }
    void renderStreaming(int n) {
        // getBuffer() points at the start of the block, while a routine may be called for a part
        // of it; the block position leads to the first sample of this part.
        const float* x = in.getBuffer() + getBlockPosition();
        float* y = out.getBuffer() + getBlockPosition();
        for (int i = 0; i < n; ++i) {
            y[i] = x[i] * gain.getValue();
            peak = std::max(peak, std::fabs(y[i]));
        }
        report(n);
    }
    void renderStatic(int n) {
        float* y = out.getBuffer() + getBlockPosition();
        for (int i = 0; i < n; ++i)
            y[i] = 0.0f;
        report(n);
    }
    void report(int n) {
        smooth.subProcess(getBlockPosition(), n);
        countdown -= n;
        if (countdown <= 0) {
            // Adds 100 instead of restarting at 100, so the overshoot carries over and the average
            // interval stays at 100 samples. With 20 left, a call of 64 gives -44 and then 56. One
            // addition is enough because a call covers at most the 64 samples of a block.
            countdown += 100;
            level.setValue(peak);
            peak = 0.0f;
            // Changes the content, so that each blob differs from the one before.
            ++bytes[0];
            blob.setValueRaw(static_cast<int32_t>(sizeof(bytes)), bytes);
            blob.sendValue();
        }
    }

    FloatInPin gain;
    IntInPin mode;
    BoolInPin flag;
    AudioInPin in;
    MidiInPin midi;
    AudioOutPin out;
    SmartAudioPin smooth;
    FloatOutPin level;
    BlobOutPin blob;
    MidiOutPin midiOut;
    EnumInPin choice;
    DoubleInPin d;
    Int64InPin big;
    DoubleOutPin hold;
    float peak = 0.0f;
    int countdown = 100;
    uint8_t bytes[64] = {};
};

TEST(ModuleBaseNoAllocation, ProcessingWithTrafficOnEveryPinKindAllocatesNothing) {
    // The same traffic is repeated with different span arguments, and a fresh host and module each
    // time, so that no state carries over.
    for (int32_t span : {0, 16, 5}) {
        tavrix::test::SdkTestHost host(48000.0f, 64);
        host.create<BusyModule>();
        host.connectAudioIn(3, [](int64_t t, float* out, int32_t n) {
            for (int32_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(t + i)));
        });
        const int64_t frames = 20000;
        // 20000 - 2500 = 17500: events are scheduled only up to about this time, and the remaining
        // frames give the module room to fall asleep.
        const int64_t quiet = frames - 2500; // then no traffic and a static input: it sleeps
        for (int64_t t = 10; t < quiet; t += 50) {
            // Mode is queued before gain at the same time, since onSetPins reads the mode when the
            // gain is updated.
            host.setPin(t, 1, static_cast<int32_t>(t / 50));
            host.setPin(t, 0, static_cast<float>((t / 50) % 3) * 0.5f);
            host.setPin(t + 3, 2, (t / 50) % 2 == 0);
            host.setPin(t + 7, 10, static_cast<int32_t>(t % 5));
            host.setPin(t + 7, 11, 0.5 * static_cast<double>(t));
            // The shift moves the value beyond 32 bits, so it needs the full width of the 64-bit
            // pin.
            host.setPin(t + 7, 12, static_cast<int64_t>(t) << 33);
        }
        for (int64_t t = 5; t < quiet; t += 70)
            host.sendMidi(t, 4, {0x90, static_cast<uint8_t>(t % 128), 100});
        for (int64_t t = 1000; t < quiet; t += 1000)
            host.setStreaming(t, 3, (t / 1000) % 2 == 0); // the last one (17000) stops it
        // Opening may allocate, so it comes before counting starts; only what happens inside run
        // is held to zero.
        host.open();
        host.setCountAllocations(true);
        host.run(frames, span);
        EXPECT_EQ(host.allocationsDuringProcess(), 0) << "spans of " << span;
        // The module did its work: values, blobs, MIDI and stream changes went out.
        EXPECT_GT(host.outputValues<float>(7).size(), 50u);
        EXPECT_GT(host.outputValues<MpBlob>(8).size(), 50u);
        EXPECT_GT(host.outputValues<std::string>(9).size(), 100u);
        EXPECT_GT(host.streamingChanges(5).size(), 10u);
        EXPECT_FALSE(host.sleepRequests().empty());
        EXPECT_TRUE(host.errors().empty());
    }
}

} // namespace
