/*
 * Passes an integer setting on with two flags derived from it, and measures the peak level and
 * gain reduction of audio streams as decibel readings. Both meters take their reading period from
 * the sample rate in open, choose their sample loop in onSetPins, and then keep a running extreme
 * and a sample count in members, so a period may span several blocks. When the count reaches the
 * period, the extreme goes through meterDb to an output pin and both start afresh.
 */
#include "modules/loudness/maximiser/MeterModules.h"

#include "modules/loudness/LevelMath.h"

#include <algorithm>
#include <cmath>

// The negated test sends zero, negative levels and NaN to the floor before log10 sees them. A
// level of 0.5 reads about -6.02; 0.0001 would be -80 and is raised to -70.
float meterDb(float level) {
    if (!(level > 0.0f))
        return meterFloorDb;
    return std::max(20.0f * std::log10(level), meterFloorDb);
}

namespace {
// Samples between readings, rounded: 44100 / 30 gives 1470. The minimum of 1 keeps the period
// positive at very low rates.
int readingPeriod(float sampleRate) {
    return std::max(1, static_cast<int>(std::lround(sampleRate / meterReadingsPerSecond)));
}
} // namespace

// ---- VX Enum Memory -------------------------------------------------------------------------

const char* const VxEnumMemory::moduleXml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="VX Enum Memory" name="Enum Memory" category="Tavrix">
    <Parameters>
      <Parameter id="0" datatype="int" name="" />
    </Parameters>
    <Audio>
      <Pin name="Value In" datatype="int" private="true" parameterId="0" />
      <Pin name="Value Out" datatype="int" direction="out" />
      <Pin name="On" datatype="bool" direction="out" />
      <Pin name="Off" datatype="bool" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)xml";

VxEnumMemory::VxEnumMemory() {
    addPins({&value_, &out_, &on_, &off_});
}

// Both flags come from the same value in the same call, so exactly one of them is on after an
// update; a negative value counts as on.
void VxEnumMemory::onSetPins() {
    if (value_.isUpdated()) {
        out_.setValue(value_.getValue());
        on_.setValue(value_.getValue() != 0);
        off_.setValue(value_.getValue() == 0);
    }
}

// ---- VX Level Meter -------------------------------------------------------------------------

const char* const VxLevelMeter::moduleXml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="VX Level Meter" name="Level Meter" category="Tavrix">
    <Audio>
      <Pin name="Left" datatype="float" rate="audio" />
      <Pin name="Right" datatype="float" rate="audio" />
      <Pin name="Reset Clip L" datatype="bool" />
      <Pin name="Reset Clip R" datatype="bool" />
      <Pin name="Peak L (dB)" datatype="float" direction="out" />
      <Pin name="Peak R (dB)" datatype="float" direction="out" />
      <Pin name="Clip L" datatype="bool" direction="out" />
      <Pin name="Clip R" datatype="bool" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)xml";

VxLevelMeter::VxLevelMeter() {
    addPins({&left_, &right_, &resetL_, &resetR_, &peakL_, &peakR_,
                                                            &clipL_, &clipR_});
}

int32_t VxLevelMeter::open() {
    period_ = readingPeriod(getSampleRate());
    return openStage(); // the readings fall to the floor while the inputs are silent
}

// Only an update of a reset pin to true acts, so a reset that stays on clears its flag once and
// does not hold it off.
void VxLevelMeter::onSetPins() {
    // A reset clears the flag; it latches again at the next sample at full scale.
    if (resetL_.isUpdated() && resetL_.getValue() && clippedL_) {
        clippedL_ = false;
        clipL_.setValue(false);
    }
    if (resetR_.isUpdated() && resetR_.getValue() && clippedR_) {
        clippedR_ = false;
        clipR_.setValue(false);
    }
    setSubProcess(&VxLevelMeter::subProcess);
}

namespace {
// The first of n samples at or over full scale, -1 for none.
int firstClip(const float* x, int n) {
    // NaN fails the comparison and so never counts as a clip.
    for (int j = 0; j < n; ++j)
        if (std::fabs(x[j]) >= 1.0f)
            return j;
    return -1;
}
} // namespace

void VxLevelMeter::subProcess(int sampleFrames) {
    const int32_t p = getBlockPosition();
    const float* l = left_.getBuffer() + p;
    const float* r = right_.getBuffer() + p;
    // Runs up to the next reading at a time: the maximum does not depend on the order of the
    // samples, and the clip flags look for their first sample only until it is found.
    for (int i = 0; i < sampleFrames;) {
        // With a period of 1600, a count of 1500 and 256 frames, the runs are 100 and then 156
        // samples. The lower bound of 1 keeps the loop advancing even if the count has already
        // passed the period.
        const int run = std::min(sampleFrames - i, std::max(period_ - count_, 1));
        float ml = maxL_, mr = maxR_;
        for (int j = i; j < i + run; ++j) {
            ml = LevelMath::larger(ml, std::fabs(l[j]));
            mr = LevelMath::larger(mr, std::fabs(r[j]));
        }
        maxL_ = ml;
        maxR_ = mr;
        const int atL = clippedL_ ? -1 : firstClip(l + i, run);
        const int atR = clippedR_ ? -1 : firstClip(r + i, run);
        // In time order, left first at the same sample.
        if (atL >= 0 && (atR < 0 || atL <= atR)) {
            clippedL_ = true;
            clipL_.setValue(true, p + i + atL);
        }
        if (atR >= 0) {
            clippedR_ = true;
            clipR_.setValue(true, p + i + atR);
        }
        // Reached with the left flag still clear only when the right channel clipped earlier in
        // the run: with left at 5 and right at 3, right is sent first, then left.
        if (atL >= 0 && !clippedL_) {
            clippedL_ = true;
            clipL_.setValue(true, p + i + atL);
        }
        i += run;
        count_ += run;
        if (count_ >= period_) {
            // i has already moved past the run, so the reading is stamped at the last sample it
            // includes, never ahead of a clip event of the same run.
            peakL_.setValue(meterDb(maxL_), p + i - 1);
            peakR_.setValue(meterDb(maxR_), p + i - 1);
            maxL_ = maxR_ = 0.0f;
            count_ = 0;
        }
    }
}

// ---- VX Gain Meter --------------------------------------------------------------------------

const char* const VxGainMeter::moduleXml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="VX Gain Meter" name="Gain Meter" category="Tavrix">
    <Audio>
      <Pin name="Gain A" datatype="float" rate="audio" default="10" />
      <Pin name="Gain B" datatype="float" rate="audio" default="10" />
      <Pin name="Gain C" datatype="float" rate="audio" default="10" />
      <Pin name="Reduction (dB)" datatype="float" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)xml";

VxGainMeter::VxGainMeter() {
    addPins({&a_, &b_, &c_, &reduction_});
}

int32_t VxGainMeter::open() {
    period_ = readingPeriod(getSampleRate());
    return openStage();
}

void VxGainMeter::onSetPins() {
    setSubProcess(&VxGainMeter::subProcess);
}

void VxGainMeter::subProcess(int sampleFrames) {
    const int32_t p = getBlockPosition();
    const float* a = a_.getBuffer() + p;
    const float* b = b_.getBuffer() + p;
    const float* c = c_.getBuffer() + p;
    for (int i = 0; i < sampleFrames; ++i) {
        // The three gains multiply, so 0.5, 0.5 and 1 count as 0.25.
        minGain_ = LevelMath::smaller(minGain_, a[i] * b[i] * c[i]);
        if (++count_ >= period_) {
            // A minimum gain of 0.5 reads about 6.02, and zero gain reads 70, the negated floor.
            reduction_.setValue(std::max(0.0f, -meterDb(minGain_)), p + i);
            // Starting from unity makes a period without reduction read 0, even where the product
            // exceeds 1.
            minGain_ = 1.0f;
            count_ = 0;
        }
    }
}
