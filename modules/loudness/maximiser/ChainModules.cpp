/*
 * Connects the maximiser's DSP objects to the pins of their patch modules. In each module open
 * prepares the DSP object for the sample rate, onSetPins passes on the pins that changed and
 * selects subProcess, and subProcess runs the DSP over one stretch of the block. The DSP objects
 * hold the signal state, so these wrappers stay thin. The AI control differs: it puts out no
 * audio, but sends control values when they change.
 */
#include "modules/loudness/maximiser/ChainModules.h"

#include <atomic>
#include <cstdint>

namespace {

// Each instance dithers with its own sequence.
std::uint64_t nextDitherSeed() {
    // Adding 1 to the old count makes the first factor 1, not 0, so even the first seed differs
    // from defaultSeed. The multiplier is odd, so different counts give different seeds until the
    // 64-bit counter wraps. The atomic counter keeps seeds distinct if modules open on several
    // threads.
    static std::atomic<std::uint64_t> counter{0};
    return DitherDsp::defaultSeed ^ (0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1));
}

} // namespace

// ---- VX Drive Contour -----------------------------------------------------------------------

const char* const VxDriveContour::moduleXml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="VX Drive Contour" name="Drive Contour" category="Tavrix">
    <Audio>
      <Pin name="In L" datatype="float" rate="audio" />
      <Pin name="In R" datatype="float" rate="audio" />
      <Pin name="Drive (dB)" datatype="float" />
      <Pin name="Contour" datatype="float" />
      <Pin name="Clip L" datatype="float" rate="audio" direction="out" />
      <Pin name="Clip R" datatype="float" rate="audio" direction="out" />
      <Pin name="Bass L" datatype="float" rate="audio" direction="out" />
      <Pin name="Bass R" datatype="float" rate="audio" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)xml";

VxDriveContour::VxDriveContour() {
    // The pins stand in the order of the Pin entries in moduleXml. They carry no names here, so a
    // pin added or moved in one list has to change in the other as well.
    addPins({&inL_, &inR_, &drive_, &contour_, &clipL_, &clipR_, &bassL_, &bassR_});
}

int32_t VxDriveContour::open() {
    dsp_.prepare(getSampleRate());
    return openStage();
}

void VxDriveContour::onSetPins() {
    if (drive_.isUpdated())
        dsp_.setDriveDb(drive_.getValue());
    if (contour_.isUpdated())
        dsp_.setContour(contour_.getValue());
    streamOutputs({&clipL_, &clipR_, &bassL_, &bassR_});
    setSubProcess(&VxDriveContour::subProcess);
}

void VxDriveContour::subProcess(int sampleFrames) {
    const int32_t p = getBlockPosition();
    // Pin buffers cover the whole block, while the DSP counts its samples from 0, so every pointer
    // is moved on by the block position. With p = 64 and 32 frames, samples 64 to 95 are read and
    // written.
    dsp_.process(inL_.getBuffer() + p, inR_.getBuffer() + p, clipL_.getBuffer() + p, clipR_.getBuffer() + p,
                 bassL_.getBuffer() + p, bassR_.getBuffer() + p, sampleFrames);
}

// ---- VX AI Control --------------------------------------------------------------------------

const char* const VxAiControl::moduleXml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="VX AI Control" name="AI Control" category="Tavrix">
    <Audio>
      <Pin name="In L" datatype="float" rate="audio" />
      <Pin name="In R" datatype="float" rate="audio" />
      <Pin name="AI" datatype="bool" />
      <Pin name="Release (ms)" datatype="float" default="20" />
      <Pin name="Mix" datatype="float" default="50" />
      <Pin name="Hardness" datatype="float" default="50" />
      <Pin name="Contour" datatype="float" />
      <Pin name="Release Out" datatype="float" direction="out" />
      <Pin name="Auto Release" datatype="bool" direction="out" />
      <Pin name="Mix Out" datatype="float" direction="out" />
      <Pin name="Hardness Out" datatype="float" direction="out" />
      <Pin name="Contour Out" datatype="float" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)xml";

VxAiControl::VxAiControl() {
    // The start values that the header gives release_, mix_ and hardness_ (20, 50, 50) repeat the
    // defaults in moduleXml; keep the two equal.
    addPins({&inL_, &inR_, &enabled_, &release_, &mix_, &hardness_, &contour_, &releaseOut_,
                    &autoReleaseOut_, &mixOut_, &hardnessOut_, &contourOut_});
}

int32_t VxAiControl::open() {
    dsp_.prepare(getSampleRate());
    return openStage();
}

void VxAiControl::onSetPins() {
    if (enabled_.isUpdated())
        dsp_.setEnabled(enabled_.getValue());
    // The setter takes the four user values as one set, so a change of any one pin passes all of
    // them, the unchanged ones with their present values.
    if (release_.isUpdated() || mix_.isUpdated() || hardness_.isUpdated() || contour_.isUpdated())
        dsp_.setUserControls(release_.getValue(), mix_.getValue(), hardness_.getValue(), contour_.getValue());
    // Without AI the user's values pass at once, at their own time stamp.
    dsp_.process(nullptr, nullptr, 0);
    // The zero-length call above reads no samples, which is why null inputs are allowed there; it
    // only refreshes the controls. Sending here gives a changed setting the position of the pin
    // change instead of leaving it to the next subProcess.
    sendControls(getBlockPosition());
    setSubProcess(&VxAiControl::subProcess);
}

// Compares each control with the value last sent and sends only those that differ, so steady
// controls cause no traffic while a glide sends a new value per call. sentOnce_ forces all five
// out the first time: sent_ starts with the defaults, and a first release of 20 ms would otherwise
// look already sent.
void VxAiControl::sendControls(int32_t position) {
    const AiControlDsp::Controls& c = dsp_.controls();
    if (!sentOnce_ || c.releaseMs != sent_.releaseMs)
        releaseOut_.setValue(c.releaseMs, position);
    if (!sentOnce_ || c.autoRelease != sent_.autoRelease)
        autoReleaseOut_.setValue(c.autoRelease, position);
    if (!sentOnce_ || c.mix != sent_.mix)
        mixOut_.setValue(c.mix, position);
    if (!sentOnce_ || c.hardness != sent_.hardness)
        hardnessOut_.setValue(c.hardness, position);
    if (!sentOnce_ || c.contour != sent_.contour)
        contourOut_.setValue(c.contour, position);
    // Copying the whole set is right even if only some values went out, since the others were
    // equal anyway.
    sent_ = c;
    sentOnce_ = true;
}

void VxAiControl::subProcess(int sampleFrames) {
    const int32_t p = getBlockPosition();
    // The DSP updates its controls at the end of the call, so they already reflect this whole
    // stretch, yet they are sent with the position of its first sample.
    dsp_.process(inL_.getBuffer() + p, inR_.getBuffer() + p, sampleFrames);
    sendControls(p);
}

// ---- VX Unity -------------------------------------------------------------------------------

const char* const VxUnity::moduleXml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="VX Unity" name="Unity" category="Tavrix">
    <Audio>
      <Pin name="Reference L" datatype="float" rate="audio" />
      <Pin name="Reference R" datatype="float" rate="audio" />
      <Pin name="In L" datatype="float" rate="audio" />
      <Pin name="In R" datatype="float" rate="audio" />
      <Pin name="On" datatype="bool" />
      <Pin name="Out L" datatype="float" rate="audio" direction="out" />
      <Pin name="Out R" datatype="float" rate="audio" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)xml";

VxUnity::VxUnity() {
    addPins({&refL_, &refR_, &inL_, &inR_, &enabled_, &outL_, &outR_});
}

int32_t VxUnity::open() {
    dsp_.prepare(getSampleRate());
    return openStage();
}

void VxUnity::onSetPins() {
    if (enabled_.isUpdated())
        dsp_.setEnabled(enabled_.getValue());
    streamOutputs({&outL_, &outR_});
    setSubProcess(&VxUnity::subProcess);
}

void VxUnity::subProcess(int sampleFrames) {
    const int32_t p = getBlockPosition();
    // The reference pair comes first and the signal to be matched second, as in the pin list; both
    // are read at the same block position.
    dsp_.process(refL_.getBuffer() + p, refR_.getBuffer() + p, inL_.getBuffer() + p, inR_.getBuffer() + p,
                 outL_.getBuffer() + p, outR_.getBuffer() + p, sampleFrames);
}

// ---- VX Dither ------------------------------------------------------------------------------

const char* const VxDither::moduleXml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="VX Dither" name="Dither" category="Tavrix">
    <Audio>
      <Pin name="In L" datatype="float" rate="audio" />
      <Pin name="In R" datatype="float" rate="audio" />
      <Pin name="On" datatype="bool" />
      <Pin name="Ceiling (dB)" datatype="float" />
      <Pin name="Ceiling Active" datatype="bool" default="1" />
      <Pin name="Out L" datatype="float" rate="audio" direction="out" />
      <Pin name="Out R" datatype="float" rate="audio" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)xml";

VxDither::VxDither() {
    addPins({&inL_, &inR_, &enabled_, &ceiling_, &ceilingActive_, &outL_, &outR_});
}

int32_t VxDither::open() {
    // Every open draws a new seed, so a module opened again does not repeat its earlier dither
    // sequence.
    dsp_.prepare(nextDitherSeed(), getSampleRate());
    return openStage();
}

void VxDither::onSetPins() {
    if (enabled_.isUpdated())
        dsp_.setEnabled(enabled_.getValue());
    if (ceiling_.isUpdated())
        dsp_.setCeilingDb(ceiling_.getValue());
    // The ceiling's level and its switch are passed on separately, so the level is kept up to date
    // while the switch is off.
    if (ceilingActive_.isUpdated())
        dsp_.setCeilingActive(ceilingActive_.getValue());
    streamOutputs({&outL_, &outR_});
    setSubProcess(&VxDither::subProcess);
}

void VxDither::subProcess(int sampleFrames) {
    const int32_t p = getBlockPosition();
    dsp_.process(inL_.getBuffer() + p, inR_.getBuffer() + p, outL_.getBuffer() + p, outR_.getBuffer() + p,
                 sampleFrames);
}

// ---- VX Bypass ------------------------------------------------------------------------------

const char* const VxBypass::moduleXml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="VX Bypass" name="Bypass" category="Tavrix">
    <Audio>
      <Pin name="Processed L" datatype="float" rate="audio" />
      <Pin name="Processed R" datatype="float" rate="audio" />
      <Pin name="Dry L" datatype="float" rate="audio" />
      <Pin name="Dry R" datatype="float" rate="audio" />
      <Pin name="Bypass" datatype="bool" />
      <Pin name="Out L" datatype="float" rate="audio" direction="out" />
      <Pin name="Out R" datatype="float" rate="audio" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)xml";

VxBypass::VxBypass() {
    addPins({&wetL_, &wetR_, &dryL_, &dryR_, &bypass_, &outL_, &outR_});
}

int32_t VxBypass::open() {
    // A new module starts out not bypassed, so a patch loaded with Bypass on fades from processed
    // to dry over its first 10 ms.
    dsp_.prepare(getSampleRate());
    return openStage();
}

void VxBypass::onSetPins() {
    // This only sets the flag; the crossfade itself runs in the process calls that follow,
    // starting at this block position.
    if (bypass_.isUpdated())
        dsp_.setBypassed(bypass_.getValue());
    streamOutputs({&outL_, &outR_});
    setSubProcess(&VxBypass::subProcess);
}

void VxBypass::subProcess(int sampleFrames) {
    const int32_t p = getBlockPosition();
    // The wet pair takes the place of the processed signal, ahead of the dry pair; swapping them
    // would invert the switch.
    dsp_.process(wetL_.getBuffer() + p, wetR_.getBuffer() + p, dryL_.getBuffer() + p, dryR_.getBuffer() + p,
                 outL_.getBuffer() + p, outR_.getBuffer() + p, sampleFrames);
}
