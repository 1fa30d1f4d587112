/*
 * Counts gate rises, either as an integer output or as the index of the audio input to copy.
 * open() asks the host for the pin count and makes the step inputs from it. After that onSetPins
 * moves step_ and passes on the streaming state, and subProcess copies the selected input. step_
 * stays within the inputs, while end_ only decides where a gate rise wraps.
 */
#include "engine/ugens/StepSequencer.h"

#include "sdk/ModuleFactory.h"
#include "sdk/MpModuleFactory.h"

#include <algorithm>
#include <cstring>

// ---- KV Integer Counter2 -----------------------------------------------------------------

const char* const IntegerCounter::moduleXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="KV Integer Counter2" name="Integer Counter" category="Experimental">
    <Audio>
      <Pin name="Gate" datatype="bool" />
      <Pin name="Reset" datatype="bool" />
      <Pin name="Steps" datatype="int" default="4" />
      <Pin name="Out" datatype="int" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)";

IntegerCounter::IntegerCounter() {
    addPin(gate_);
    addPin(reset_);
    addPin(steps_);
    addPin(out_);
}

void IntegerCounter::onSetPins() {
    // The output pin itself holds the count. With Steps at 4, gate rises give 1, 2, 3, 0; if Steps
    // drops to 4 while the count is 6, it stays 6 until the next rise sends it to 0.
    const int32_t count = out_.getValue();
    if (gate_.isUpdated() && gate_.getValue() && !reset_.getValue()) {
        // Compared as count + 1 < Steps without overflow: Steps of 1 or less stays at 0.
        const int32_t steps = steps_.getValue();
        const int32_t next = steps > 1 && count < steps - 1 ? count + 1 : 0;
        if (next != count)
            out_.setValue(next);
    }
    // Tested after the gate, so a reset rise wins; while reset is held high, gate rises are
    // ignored.
    if (reset_.isUpdated() && reset_.getValue() && out_.getValue() != 0)
        out_.setValue(0);
}

// ---- Step sequencers ---------------------------------------------------------------------

const char* const StepSequencer2::moduleXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="KV StepSequencer2" name="Step Sequencer2" category="Old">
    <Audio>
      <Pin name="Gate" datatype="bool" />
      <Pin name="Reset" datatype="bool" />
      <Pin name="Out" datatype="float" rate="audio" direction="out" />
      <Pin name="In" datatype="float" rate="audio" autoDuplicate="true" />
    </Audio>
  </Plugin>
</PluginList>
)";

const char* const StepSequencer3::moduleXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="KV StepSequencer3" name="Step Sequencer3" category="Experimental">
    <Audio>
      <Pin name="Gate" datatype="bool" />
      <Pin name="Reset" datatype="bool" />
      <Pin name="Steps" datatype="int" default="8" />
      <Pin name="Out" datatype="float" rate="audio" direction="out" />
      <Pin name="In" datatype="float" rate="audio" autoDuplicate="true" />
    </Audio>
  </Plugin>
</PluginList>
)";

// The 3 counts gate, reset and out. It must equal the pins added here, or open() would make too
// many or too few inputs.
StepSequencer2::StepSequencer2() : StepSequencer(3) {
    addPin(gate_);
    addPin(reset_);
    addPin(out_);
}

StepSequencer3::StepSequencer3() : StepSequencer(4) {
    addPin(gate_);
    addPin(reset_);
    addPin(steps_);
    addPin(out_);
}

int32_t StepSequencer::open() {
    int32_t pinCount = 0;
    if (gmpi::IMpHost* host = getHost()) {
        MpInterfacePtr<gmpi::IMpPinIterator> it;
        if (host->createPinIterator(it.put()) == gmpi::MP_OK && it)
            pinCount = it->getCount();
    }
    // For StepSequencer3 a patch with 12 pins gives 12 - 4 = 8 inputs. Without a host or an
    // iterator there are none.
    const int steps = std::max(0, pinCount - fixedPins_);
    // Sized once, before any is registered: the pin map keeps their addresses.
    inputs_.clear();
    inputs_.resize(static_cast<size_t>(steps));
    for (AudioInPin& pin : inputs_)
        addPin(pin);
    step_ = 0;
    end_ = steps;
    setSubProcess(&StepSequencer::subProcess);
    return MpBase2::open();
}

void StepSequencer::onSetPins() {
    const int count = inputCount();
    if (count == 0) {
        // With no inputs the clamp below would get an upper bound of -1, and there would be no
        // inputs_[0] to select.
        out_.setStreaming(false);
        return;
    }
    const int before = step_;
    // Runs before the gate test, so a Steps change and a gate rise arriving together use the new
    // range.
    updateRange();
    if (gate_.isUpdated() && gate_.getValue() && !reset_.getValue()) {
        // At or past the end of the range (which may have shrunk below the step): the first.
        step_ = step_ + 1 >= end_ ? 0 : step_ + 1;
    }
    if (reset_.isUpdated() && reset_.getValue())
        step_ = 0;
    step_ = std::clamp(step_, 0, count - 1);
    const AudioInPin& selected = inputs_[static_cast<size_t>(step_)];
    // A change on an input that is not selected leaves the output's streaming state alone.
    if (step_ != before || selected.isUpdated())
        out_.setStreaming(selected.isStreaming());
}

void StepSequencer::subProcess(int sampleFrames) {
    float* out = out_.getBuffer();
    if (!out || inputs_.empty())
        return;
    const float* in = inputs_[static_cast<size_t>(step_)].getBuffer();
    const int32_t at = getBlockPosition();
    if (in)
        std::memcpy(out + at, in + at, static_cast<size_t>(sampleFrames) * sizeof(float));
    else
        std::fill(out + at, out + at + sampleFrames, 0.0f);
}

void StepSequencer3::updateRange() {
    if (!steps_.isUpdated())
        return;
    const int count = inputCount();
    const int32_t steps = steps_.getValue();
    // With 8 inputs, Steps of 3 gives 3, while 0, -1 or 20 give 8.
    end_ = steps > 0 && steps < count ? steps : count;
}

// ---- Registration ------------------------------------------------------------------------

void registerSequencerModules() {
    registerModuleFactoryXml(0, IntegerCounter::moduleXml, &createSdkModule<IntegerCounter>);
    registerModuleFactoryXml(0, StepSequencer2::moduleXml, &createSdkModule<StepSequencer2>);
    registerModuleFactoryXml(0, StepSequencer3::moduleXml, &createSdkModule<StepSequencer3>);
}
