/*
 * Scales audio by a pair of complementary gains, either to spread one input over two outputs or to
 * mix two inputs into one. Both units share lawGains, which turns a position into the two gains,
 * and the tables that open fetches. onPlugStateChange then picks the cheapest routine that fits:
 * gains per sample while a control streams, stored gains while just the audio streams, and a
 * constant fill that counts down to sleep when nothing moves. The stored gains are refreshed
 * there, so the static routines depend on it having run for the latest control values.
 */
#include "engine/ugens/ug_pan.h"

#include "engine/ugens/GainCurves.h"
#include "engine/ugens/UnitMechanics.h"
#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>
#include <mutex>

using ugens::countDownToSleep;
using ugens::isStreaming;
using ugens::maxStreamState;

namespace {
std::mutex& panTableMutex() {
    static std::mutex m;
    return m;
}

const char16_t* const kFadeLaws = u"Equal Intensity (0dB), Equal Power(+3dB), Sqr Root";
} // namespace

// ---- Shared by Pan and X-Mix ---------------------------------------------------------------------

void ug_pan::obtainTables() {
    {
        std::lock_guard<std::mutex> lock(panTableMutex());
        // The names cross over here: the shared curve kEqualPower serves as the root law, while
        // the fade law kEqualPower reads the kSinEqualPower curve.
        rootLaw_ = ugens::sharedGainCurve(*this, ugens::GainCurve::kEqualPower);
        sineLaw_ = ugens::sharedGainCurve(*this, ugens::GainCurve::kSinEqualPower);
    }
    dbCurve_ = ugens::sharedGainCurve(*this, ugens::GainCurve::kDb);
    selectLaw();
}

void ug_pan::selectLaw() {
    // Equal intensity is given the root table as well, but lawGains does not read law_ for that
    // law.
    law_ = fadeLaw == kEqualPower ? sineLaw_ : rootLaw_;
}

void ug_pan::lawGains(float position, float& near, float& far) const {
    // The position is clamped in float before any table index: NaN counts as 0.
    const float c = ugens::clampFinite(0.5f - position, 0.0f, 1.0f, 0.0f);
    if (fadeLaw == kEqualIntensity) {
        // A pan of +2.5 V is the sample 0.25, which makes c 0.25: the left side gets 0.25 and the
        // right 0.75, always adding up to 1.
        near = c;
        far = 1.0f - c;
    } else {
        near = ugens::lookupCurve(law_, ugens::kPanLawSize, ugens::kPanLawScale * c);
        far = ugens::lookupCurve(law_, ugens::kPanLawSize, ugens::kPanLawScale * (1.0f - c));
    }
}

float ug_pan::volumeGain(float volume) const {
    return ugens::lookupCurve(dbCurve_, ugens::kVoltCurveSize, ugens::kVoltCurveScale * volume);
}

bool ug_pan::mustBePolyphonic() {
    // Guards the access to plug 4 below. X-Mix inherits this test, and there plug 1 is Input B and
    // plug 4 the fade law.
    if (plugs.size() < 5)
        return false;
    auto perVoice = [this](size_t i) { return (plugs[i]->flags & UPF_POLYPHONIC) != 0; };
    return perVoice(0) && (perVoice(1) || perVoice(4));
}

// ---- Pan -----------------------------------------------------------------------------------------

void ug_pan::listPins(ug_pin_list& pins) {
    // The order of these calls fixes the plug numbers that onPlugStateChange uses: 0 input, 1 pan,
    // 2 left, 3 right, 4 volume, 5 fade law.
    listPin(pins, nullptr, u"Input", DR_IN, DT_AUDIO, u"0", u"", PF_LINEAR_INPUT, u"Audio signal input", &in_);
    listPin(pins, nullptr, u"Pan", DR_IN, DT_AUDIO, u"0", u"5,-5,5,-5", 0, u"-5V = Left, +5V = Right", &pan_);
    listPin(pins, nullptr, u"Left Out", DR_OUT, DT_AUDIO, u"5", u"", 0, u"", &left_);
    listPin(pins, nullptr, u"Right Out", DR_OUT, DT_AUDIO, u"5", u"", 0, u"", &right_);
    listPin(pins, nullptr, u"Volume", DR_IN, DT_AUDIO, u"8", u"", 0,
            u"Controls the Volume of the input signal. 10 V = original volume, 0 V = silence", &volume_);
    listPin(pins, &fadeLaw, u"Fade Law", DR_IN, DT_ENUM, u"1", kFadeLaws, PF_MINIMISED,
            u"Chooses different cross fade laws", nullptr);
}

int ug_pan::open() {
    // The law table has to be in place before a plug change leads to lawGains.
    obtainTables();
    ug_base::open();
    setSubProcess(&ug_pan::processStaticGainsCounting);
    return 0;
}

void ug_pan::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    UPlug* input = plugs[0];
    UPlug* pan = plugs[1];
    UPlug* volume = plugs[4];
    // Comes before the gains are worked out, because lawGains reads law_ and would otherwise use
    // the table of the previous law.
    if (plug->index == 5)
        selectLaw();
    // While pan or volume streams, processVaryingGains works out its own gains. The change that
    // ends the streaming passes this test and stores the final ones.
    if ((plug->index == 1 || plug->index == 4 || plug->index == 5) && state != ST_RUN) {
        lawGains(pan->getCurrentSample(), leftGain, rightGain);
        const float v = volumeGain(volume->getCurrentSample());
        leftGain *= v;
        rightGain *= v;
    }
    int m = maxStreamState({input, pan, volume});
    // A constant zero at the input or the volume overrides any streaming plug, so a moving pan
    // does not keep a silent unit awake.
    if ((!isStreaming(input) && input->getCurrentSample() == 0.0f) ||
        (!isStreaming(volume) && volume->getCurrentSample() == 0.0f))
        m = ST_ONE_OFF;
    if (m == ST_RUN && (isStreaming(pan) || isStreaming(volume))) {
        setSubProcess(&ug_pan::processVaryingGains);
        plugs[2]->setStreaming(time, ST_RUN);
        plugs[3]->setStreaming(time, ST_RUN);
        return;
    }
    if (m == ST_RUN) { // only the input streams
        setSubProcess(&ug_pan::processStaticGains);
        // A side with a gain of exactly 0 stays constant however the input moves, so its receivers
        // are told of one change and not of a stream. Equal intensity at +5 V does this to the
        // left side.
        plugs[2]->setStreaming(time, leftGain == 0.0f ? ST_ONE_OFF : ST_RUN);
        plugs[3]->setStreaming(time, rightGain == 0.0f ? ST_ONE_OFF : ST_RUN);
        return;
    }
    // Starts the count that the counting routine runs down, so that the constant is written out
    // before the unit sleeps.
    armSleepCountdown();
    setSubProcess(&ug_pan::processStaticGainsCounting);
    // At least a one-off change: a new fade law alone changes the output too.
    plugs[2]->setStreaming(time, ST_ONE_OFF);
    plugs[3]->setStreaming(time, ST_ONE_OFF);
}

void ug_pan::processStaticGains(int start, int count) {
    // Local copies, because writes through the float outputs could alias the float members and
    // force them to be read again for each sample.
    const float l = leftGain;
    const float r = rightGain;
    for (int i = start; i < start + count; ++i) {
        left_[i] = in_[i] * l;
        right_[i] = in_[i] * r;
    }
}

void ug_pan::processStaticGainsCounting(int start, int count) {
    // With no plug streaming, the first input sample stands for the whole run.
    std::fill(left_ + start, left_ + start + count, in_[start] * leftGain);
    std::fill(right_ + start, right_ + start + count, in_[start] * rightGain);
    countDownToSleep(*this, count);
}

void ug_pan::processVaryingGains(int start, int count) {
    for (int i = start; i < start + count; ++i) {
        float l = 0.0f;
        float r = 0.0f;
        lawGains(pan_[i], l, r);
        const float v = volumeGain(volume_[i]);
        left_[i] = l * v * in_[i];
        right_[i] = r * v * in_[i];
    }
}

// ---- X-Mix ---------------------------------------------------------------------------------------

void ug_cross_fade::listPins(ug_pin_list& pins) {
    // Plug numbers here are 0 Input A, 1 Input B, 2 mix, 3 output, 4 fade law. They differ from
    // the pan's, so this class needs its own onPlugStateChange.
    listPin(pins, nullptr, u"Input A", DR_IN, DT_AUDIO, u"0", u"", PF_LINEAR_INPUT, u"", &a_);
    listPin(pins, nullptr, u"Input B", DR_IN, DT_AUDIO, u"0", u"", PF_LINEAR_INPUT, u"", &b_);
    listPin(pins, nullptr, u"Mix", DR_IN, DT_AUDIO, u"0", u"5,-5,5,-5", 0,
            u"Varies the mix from +5V - Input A, to -5V - Input B", &mix_);
    listPin(pins, nullptr, u"Signal Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out_);
    listPin(pins, &fadeLaw, u"Fade Law", DR_IN, DT_ENUM, u"1", kFadeLaws, PF_MINIMISED,
            u"Chooses different cross fade laws", nullptr);
}

int ug_cross_fade::open() {
    obtainTables();
    ug_base::open();
    setSubProcess(&ug_cross_fade::processMixStaticCounting);
    return 0;
}

void ug_cross_fade::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    UPlug* mix = plugs[2];
    if (plug->index == 4)
        selectLaw();
    // The near side of the law is B, hence the argument order. At +5 V the mix sample is 0.5 and
    // the clamped position 0, so equal intensity gives B 0 and A 1.
    if ((plug->index == 2 || plug->index == 4) && state != ST_RUN)
        lawGains(mix->getCurrentSample(), gainB, gainA);
    // A moving mix marks the output as streaming whatever the inputs do, since two different
    // constants still give a changing sum.
    if (isStreaming(mix)) {
        setSubProcess(&ug_cross_fade::processMixVarying);
        plugs[3]->setStreaming(time, ST_RUN);
        return;
    }
    const int m = maxStreamState({plugs[0], plugs[1]});
    if (m == ST_RUN) {
        setSubProcess(&ug_cross_fade::processMixStatic);
    } else {
        armSleepCountdown();
        setSubProcess(&ug_cross_fade::processMixStaticCounting);
    }
    // Raised to at least a one-off change, because a new mix or fade law alters the output even
    // when both inputs are static.
    plugs[3]->setStreaming(time, std::max(m, int{ST_ONE_OFF}));
}

void ug_cross_fade::processMixStatic(int start, int count) {
    const float ga = gainA;
    const float gb = gainB;
    for (int i = start; i < start + count; ++i)
        out_[i] = a_[i] * ga + b_[i] * gb;
}

void ug_cross_fade::processMixStaticCounting(int start, int count) {
    std::fill(out_ + start, out_ + start + count, a_[start] * gainA + b_[start] * gainB);
    countDownToSleep(*this, count);
}

void ug_cross_fade::processMixVarying(int start, int count) {
    for (int i = start; i < start + count; ++i) {
        float gb = 0.0f;
        float ga = 0.0f;
        lawGains(mix_[i], gb, ga);
        out_[i] = a_[i] * ga + b_[i] * gb;
    }
}
