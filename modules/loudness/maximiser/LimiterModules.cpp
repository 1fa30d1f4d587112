/*
 * Connects the patch's pins to the two limiter DSP classes; the signal processing itself happens
 * in those. In both modules open prepares the DSP and reports its latency, onSetPins passes
 * changed parameters on and selects subProcess, and subProcess hands the DSP pointers into the pin
 * buffers. Each module owns its dsp_, which keeps the parameters and signal state between calls.
 */
#include "modules/loudness/maximiser/LimiterModules.h"

// ---- VX Clip Limit ------------------------------------------------------------------------

const char* const VxClipLimit::moduleXml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="VX Clip Limit" name="Clip Limit" category="Tavrix">
    <Audio>
      <Pin name="Clip L" datatype="float" rate="audio" />
      <Pin name="Clip R" datatype="float" rate="audio" />
      <Pin name="Bass L" datatype="float" rate="audio" />
      <Pin name="Bass R" datatype="float" rate="audio" />
      <Pin name="Ceiling (dB)" datatype="float" />
      <Pin name="Mix" datatype="float" default="50" />
      <Pin name="Hardness" datatype="float" default="50" />
      <Pin name="Release (ms)" datatype="float" default="20" />
      <Pin name="Auto Release" datatype="bool" />
      <Pin name="Out L" datatype="float" rate="audio" direction="out" />
      <Pin name="Out R" datatype="float" rate="audio" direction="out" />
      <Pin name="Limiter Gain" datatype="float" rate="audio" direction="out" />
      <Pin name="Clipper Gain" datatype="float" rate="audio" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)xml";

// The pins are listed in the same order as in moduleXml. Only their addresses are passed, no
// names, so a pin added or moved in one list needs the same change in the other.
VxClipLimit::VxClipLimit() {
    addPins({&clipL_, &clipR_, &bassL_, &bassR_, &ceiling_, &mix_,
                                                            &hardness_, &release_, &autoRelease_, &outL_, &outR_,
                                                            &limiterGain_, &clipperGain_});
}

// prepare comes first, so that the latency reported is that of the DSP as set up for the current
// sample rate.
int32_t VxClipLimit::open() {
    dsp_.prepare(getSampleRate());
    return openStage(dsp_.latency());
}

void VxClipLimit::onSetPins() {
    if (ceiling_.isUpdated())
        dsp_.setCeilingDb(ceiling_.getValue());
    if (mix_.isUpdated())
        dsp_.setMix(mix_.getValue());
    if (hardness_.isUpdated())
        dsp_.setHardness(hardness_.getValue());
    // Release time and auto release share one setter, so a change of either sends both current
    // values.
    if (release_.isUpdated() || autoRelease_.isUpdated())
        dsp_.setRelease(release_.getValue(), autoRelease_.getValue());
    // Runs on every call, whichever pin changed, so the outputs are marked as streaming whatever
    // the inputs do.
    streamOutputs({&outL_, &outR_, &limiterGain_, &clipperGain_});
    setSubProcess(&VxClipLimit::subProcess);
}

void VxClipLimit::subProcess(int sampleFrames) {
    // The block may start partway into the buffers, so every pointer, input and output alike, is
    // moved on by the same offset. The initialiser is positional: its order has to follow the
    // fields of Buffers.
    const int32_t p = getBlockPosition();
    const ClipLimitDsp::Buffers b{clipL_.getBuffer() + p, clipR_.getBuffer() + p,      bassL_.getBuffer() + p,
                                  bassR_.getBuffer() + p, outL_.getBuffer() + p,       outR_.getBuffer() + p,
                                  limiterGain_.getBuffer() + p, clipperGain_.getBuffer() + p};
    dsp_.process(b, sampleFrames);
}

// ---- VX True Peak Limiter -----------------------------------------------------------------

const char* const VxTruePeakLimiter::moduleXml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="VX True Peak Limiter" name="True Peak Limiter" category="Tavrix">
    <Audio>
      <Pin name="In L" datatype="float" rate="audio" />
      <Pin name="In R" datatype="float" rate="audio" />
      <Pin name="Ceiling (dB)" datatype="float" />
      <Pin name="True Peak" datatype="bool" />
      <Pin name="Ceiling Active" datatype="bool" default="1" />
      <Pin name="Out L" datatype="float" rate="audio" direction="out" />
      <Pin name="Out R" datatype="float" rate="audio" direction="out" />
      <Pin name="Gain" datatype="float" rate="audio" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)xml";

// Same order as the pins in this module's moduleXml. ceilingActive_ starts true in the class,
// matching the default of 1 given there.
VxTruePeakLimiter::VxTruePeakLimiter() {
    addPins({&inL_, &inR_, &ceiling_, &truePeak_, &ceilingActive_,
                                                            &outL_, &outR_, &gain_});
}

int32_t VxTruePeakLimiter::open() {
    dsp_.prepare(getSampleRate());
    return openStage(dsp_.latency());
}

// Each of the three parameters has its own setter, so an update of one leaves the others as the
// DSP holds them. Ceiling Active is passed on separately from the ceiling's value, which is
// forwarded even while the switch is off.
void VxTruePeakLimiter::onSetPins() {
    if (ceiling_.isUpdated())
        dsp_.setCeilingDb(ceiling_.getValue());
    if (truePeak_.isUpdated())
        dsp_.setTruePeak(truePeak_.getValue());
    if (ceilingActive_.isUpdated())
        dsp_.setCeilingActive(ceilingActive_.getValue());
    streamOutputs({&outL_, &outR_, &gain_});
    setSubProcess(&VxTruePeakLimiter::subProcess);
}

// Takes the buffers as plain arguments, inputs first, then the outputs and the gain, all from the
// same block offset. The gain is written per sample, like the audio.
void VxTruePeakLimiter::subProcess(int sampleFrames) {
    const int32_t p = getBlockPosition();
    dsp_.process(inL_.getBuffer() + p, inR_.getBuffer() + p, outL_.getBuffer() + p, outR_.getBuffer() + p,
                 gain_.getBuffer() + p, sampleFrames);
}
