// Waveshapers: map every audio sample through a transfer curve of 513 points that spans the
// inputs -5 V to +5 V (samples -0.5 to 0.5) in steps of 10/512 V, with linear interpolation
// between points and the end points held beyond them.
//
// "KV Waveshaper2B" and "KV Waveshaper2 XP" compute the curve from a formula in x (volts,
// the result in volts) with the formula evaluator; "KV Waveshaper3 XP" draws it through a
// list of up to eleven points "(x,y)". The curve lives in a shared table named after the
// module's handle, so the voice clones of one module share it; each instance refills it when
// its own text changes (the same curve). No table entry is ever NaN or infinite.
//
// Threads: construction and open (table lookup, text storage) run on the thread that builds
// the graph; onSetPins, the table fills and the routines run on the audio thread and allocate
// nothing (a formula or point list of up to 511 characters is stored without the heap).
#pragma once

#include "sdk/Evaluator.h"
#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <cstdint>
#include <string_view>

namespace waveshaper {

inline constexpr int32_t curvePoints = 513;           // entries 0 to 512
inline constexpr int32_t tableFloats = 514;           // entry 513 is never written or read
inline constexpr int32_t tableBytes = tableFloats * 4; // 2056
inline constexpr double pointStep = 0.01953125;        // 10 V / 512
inline constexpr int32_t maxPoints = 11;

// "KV waveshaper3 %x curve" with the handle in lower-case hexadecimal.
void tableName(int32_t handle, char16_t (&name)[40]);

// The module's shared curve table of tableBytes at sample rate -1, zero-filled by its first
// user; null when the host has none for it (for example one of another size). Open only.
float* acquireTable(gmpi::IMpHost* host);

// Audio thread: out[i] = the curve at in[i].
void shape(const float* table, const float* in, float* out, int32_t count);

// Audio thread: entry i = the formula at x = i x 10/512 - 5 V, x 0.1 (0 on an error, and for
// a NaN or infinite value). The formula is parsed once; an empty formula counts as "0"; one
// longer than the evaluator reads gives a table of zeros.
void fillFromFormula(Evaluator& evaluator, std::u16string_view formula, float* table);

// Audio thread: the curve through the points of text, linear from point to point. Returns
// false, leaving the table as it is, when a point has no ")" or the remaining text starts
// with one.
bool fillFromPoints(std::u16string_view text, float* table);

} // namespace waveshaper

// A text input whose storage is reserved in open, so that new texts up to that length are
// stored on the audio thread without allocating.
class WaveshaperTextPin : public StringInPin {
public:
    void reserve(std::size_t units) { value_.reserve(units); }
};

// Base of "KV Waveshaper2B" (MpBase): pins 0 "Formula" text, 1 "Signal In" audio,
// 2 "Signal Out" audio output. The shaper routine is installed once at open.
class Waveshaper : public MpBase {
public:
    Waveshaper();

    int32_t open() override;
    // Audio thread: a new text refills the table (an output on a static input steps to the new
    // curve's value at that time stamp); the output streams while the input does.
    void onSetPins() override;
    // Audio thread: fills the curve table from the text pin.
    virtual void fillTable() = 0;

    // Audio thread.
    void subProcess(int bufferOffset, int sampleFrames);
    void subProcessSilence(int bufferOffset, int sampleFrames);

protected:
    WaveshaperTextPin text_;
    AudioInPin in_;
    AudioOutPin out_;
    float* table_ = nullptr;
};

// "KV Waveshaper2B": the curve from the formula pin.
class Waveshaper2b : public Waveshaper {
public:
    void fillTable() override;
    const Evaluator& evaluator() const { return evaluator_; }

private:
    Evaluator evaluator_;
};

// Base of the XP waveshapers (MpBase2); each derived class registers the pins in its order.
class KvWaveshaperBase : public MpBase2 {
public:
    int32_t open() override;
    // Audio thread: a new text refills the table; the output streams while the input does.
    void onSetPins() override;
    // Audio thread: fills the curve table from the text pin.
    virtual void fillTable() = 0;

    // Audio thread.
    void subProcess(int sampleFrames);
    void subProcessSilence(int sampleFrames);

protected:
    WaveshaperTextPin text_;
    AudioInPin in_;
    AudioOutPin out_;
    float* table_ = nullptr;
};

// "KV Waveshaper2 XP": pins 0 formula text, 1 audio input, 2 audio output.
class KvWaveshaper2Xp : public KvWaveshaperBase {
public:
    KvWaveshaper2Xp();
    void fillTable() override;
    const Evaluator& evaluator() const { return evaluator_; }

private:
    Evaluator evaluator_;
};

// "KV Waveshaper3 XP": pins 0 audio input, 1 audio output, 2 point-list text.
class KvWaveshaper3Xp : public KvWaveshaperBase {
public:
    KvWaveshaper3Xp();
    void fillTable() override;
};
