// Analyser and scope modules: they capture audio and send it, or its spectrum, as blobs for the
// editor side.
// - "KV Freq Analyser2" / "KV Freq Analyser3": power spectra of Hann-windowed frames of N
//   samples (N a power of two, 128 .. 32768; other sizes send nothing), R frames per second
//   (R below 1 counts as 1), two more frames once the input has gone static; Analyser3 lets
//   frames overlap when R asks for more than fit.
// - "KV Impulse Response": 1024 samples from a trigger of 10 V on, raw or as magnitudes.
// - "KV Impulse Response2": 2048 samples either side of a trigger, raw (the middle 2048) or as
//   the magnitudes of all 4096.
// - "KV Scope3 XP": two signals in frames of 400 samples, each frame starting at a rising
//   zero crossing of Signal A (or after a time-out), every 0.1 s while A streams.
// A blob goes out as whole floats from a buffer sized at open, at the sample where its frame
// completes; the transform is the shared real FFT.
//
// Threads: construction and open (every buffer is sized here, for the largest frame) on the
// graph-build thread; onSetPins and the routines on the audio thread, without allocation.
#pragma once
#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <cstdint>
#include <vector>

namespace analyser {
inline constexpr int32_t kMinSize = 128;
inline constexpr int32_t kMaxSize = 32768;
// Frame sizes the analysers take: powers of two from kMinSize to kMaxSize.
bool acceptedSize(int32_t n);
// Frames per second as the analysers use them: below 1 (and below 2 for Analyser2's wait) is 1.
int32_t framesPerSecond(int32_t r);
// In place: the power spectrum of n windowed samples, P[0] = (|DC| x 0.5)^2, P[k] = |X[k]|^2.
void powerSpectrum(float* samples, int32_t n);
// In place: the magnitudes |DC| x 0.5, |X[k]| for k = 1 .. n/2 - 1, in the first n/2 floats.
void magnitudeSpectrum(float* samples, int32_t n);
} // namespace analyser

// Pins: 0 spectrum (blob out), 1 signal (audio in), 2 frame size N (int in), 3 frames per
// second R (int in). Overlap: false for "KV Freq Analyser2", true for "KV Freq Analyser3".
class FreqAnalyser : public MpBase2 {
public:
    explicit FreqAnalyser(bool overlap = false);
    int32_t open() override;
    void onSetPins() override;
    // Audio thread.
    void subProcessRun(int sampleFrames);

    int32_t frameSize() const { return n_; }
    int32_t framesToSend() const { return framesToSend_; }

protected:
    enum class State { Idle, Capture, Wait };
    void analyse(int32_t position);
    void frameDone();

    BlobOutPin spectrum_;
    AudioInPin signal_;
    IntInPin size_;
    IntInPin rate_;
    bool overlap_;
    std::vector<float> capture_, window_, work_;
    int32_t n_ = 0;
    int32_t writeIndex_ = 0;
    int32_t wait_ = 0;
    int32_t framesToSend_ = -1;
    State state_ = State::Idle;
};

class FreqAnalyser3 : public FreqAnalyser {
public:
    FreqAnalyser3() : FreqAnalyser(true) {}
};

// The pins of both impulse response modules: 0 trigger (audio in), 1 signal (audio in), 2 mode
// (int in: 0 raw, else magnitudes), 3 capture (blob out), 4 sample rate (float out).
struct ImpulseResponsePins {
    AudioInPin trigger;
    AudioInPin signal;
    IntInPin mode;
    BlobOutPin capture;
    FloatOutPin sampleRate;
    // Registers them with the module in that order (its constructor).
    void addTo(MpPluginBase& module);
};

class ImpulseResponse : public MpBase {
public:
    static constexpr int32_t frame = 1024;
    ImpulseResponse();
    int32_t open() override;
    void onSetPins() override;
    // Audio thread.
    void subProcessRun(int bufferOffset, int sampleFrames);

private:
    void analyse(int32_t position);

    ImpulseResponsePins pins_;
    std::vector<float> buffer_;
    int32_t writeIndex_ = 0;
    bool capturing_ = true;
};

class ImpulseResponse2 : public MpBase2 {
public:
    static constexpr int32_t ring = 4096;
    ImpulseResponse2();
    int32_t open() override;
    void onSetPins() override;
    // Audio thread.
    void subProcessRun(int sampleFrames);

private:
    void analyse(int32_t position);

    ImpulseResponsePins pins_;
    std::vector<float> ring_, work_;
    int32_t writeIndex_ = 0;
    int32_t triggerPosition_ = -1;
    int32_t countdown_ = 0;
};

// Pins as the module database describes them: 0 "Capture Data A", 1 "Capture Data B" (blob
// out), 2 "Signal A", 3 "Signal B" (audio in), 4 "VoiceActive" (float in), 5 "polydetect" (bool
// out).
class Scope3 : public MpBase {
public:
    static constexpr int32_t frame = 400;
    Scope3();
    int32_t open() override;
    void onSetPins() override;
    // Audio thread.
    void subProcessRun(int bufferOffset, int sampleFrames);

    int32_t framesA() const { return framesA_; }
    int32_t framesB() const { return framesB_; }

private:
    enum class State { Idle, Capture, Wait, Trigger };
    void finishFrame(int32_t position);

    BlobOutPin captureA_;
    BlobOutPin captureB_;
    AudioInPin signalA_;
    AudioInPin signalB_;
    FloatInPin voiceActive_;
    BoolOutPin polyDetect_;
    std::vector<float> bufferA_, bufferB_;
    int32_t index_ = 0;
    int32_t framesA_ = 0;
    int32_t framesB_ = 0;
    int32_t wait_ = 0;
    int32_t timeout_ = 0;
    bool seenLow_ = false;
    bool perVoice_ = false;
    State state_ = State::Capture;
};
