// Small modules of the stock library: the audio end of a panel slider, a signal inverter, a
// silence gate, a latency reporter, the audio side of a preference-backed text and two
// development aids. The unit converters have their own file (UnitConverters.h), as has the
// controller side of the text setting (UserSettingTextController.h).
#pragma once

#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <cstdint>

// "KV Slider": pin 0 "S0" (the parameter's value), pin 1 "Signal Out", an audio output that
// glides to S0 x 0.1 at an adaptive linear rate and is static once it arrives. A non-finite
// S0 is ignored.
class Slider : public MpBase2 {
public:
    Slider();

    // Graph-building thread: picks the adaptive glide (reads the sample rate).
    int32_t open() override;
    // Audio thread.
    void onSetPins() override;
    void subProcess(int sampleFrames);

private:
    FloatInPin s0_;
    SmartAudioPin out_;
};

// "Korvane Inverter2": out = -in (the sign bit flipped, so 0.0 gives -0.0); static while the
// input is static.
class Inverter : public MpBase2 {
public:
    Inverter();

    // Audio thread.
    void onSetPins() override;
    void subProcess(int sampleFrames);

private:
    AudioInPin in_;
    AudioOutPin out_;
};

// "KV Silence Gate": passes a span in which any sample exceeds 4.7683716e-8 in magnitude and
// writes zeros for a span that holds none; the output streams only while signal passes.
class SilenceGate : public MpBase2 {
public:
    // The largest magnitude that counts as silence (the float 0x334CCCCD).
    static constexpr float threshold = 4.7683716e-8f;

    SilenceGate();

    // Audio thread.
    void onSetPins() override;
    void subProcess(int sampleFrames);

private:
    AudioInPin in_;
    AudioOutPin out_;
};

// "KV Lookahead": pin 0 the look-ahead time in ms, pin 1 audio in, pin 2 audio out. Copies
// its input and reports trunc(fs x ms x 0.001 + 0.5) samples of latency, which the engine
// compensates on every parallel path, so this path runs ahead.
class Lookahead : public MpBase2 {
public:
    Lookahead();

    // The reported latency: computed in float, NaN gives 0, limited to [0, one second].
    static int32_t latencySamples(float sampleRate, float milliseconds);

    // Audio thread.
    void onSetPins() override;
    void subProcess(int sampleFrames);

private:
    FloatInPin time_;
    AudioInPin in_;
    AudioOutPin out_;
};

// "KV UserSettingText" (audio side): pin 0 text in, pin 1 text out; passes each new text on.
class UserSettingText : public MpBase2 {
public:
    UserSettingText();

    // Audio thread (a text is a value copy).
    void onSetPins() override;

private:
    StringInPin in_;
    StringOutPin out_;
};

// "KV CancellationFolder": pin 0 a text output that carries a fixed folder of the
// development environment from the graph start on.
class CancellationFolder : public MpBase2 {
public:
    static constexpr const char16_t* folder = u"/tmp/Tavrix/Cancellation/";

    CancellationFolder();

    // Audio thread: the first values as the base sends them, then the folder.
    void onGraphStart() override;

private:
    StringOutPin out_;
};

// "KV IDE Logger": pin 0 a text input, which it only holds.
class IdeLogger : public MpBase2 {
public:
    IdeLogger();

private:
    StringInPin in_;
};
