/*
 * Files module descriptions with the process-wide module registry, in two forms. The Container
 * record is described by a pair of callbacks that fill in a record and its pins on request, while
 * the helper modules are described by XML texts handed over as they stand. registerEngineModules
 * is the single entry: it files both forms first and then calls the registration functions of
 * modules whose code lies elsewhere. Nothing here keeps changing state of its own between calls.
 */
#include "engine/master/EngineRegistration.h"

#include "engine/graph/LatencyAdjust.h"
#include "engine/oversampler/DawSampleRate.h"
#include "engine/units/UPlug.h"
#include "engine/ugens/ug_voice.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"

#include <iterator>
#include <string_view>

// Every table here lives inside a function: registration never depends on the order in
// which the statics of different files are initialised.

namespace {

// ---- "Container": its GUI side (the audio side is the graph loader's record) ---------------

void containerInfo(ModuleInfoRecord& record) {
    // Only id, text and flags are written; the other fields of the record keep what the caller put
    // there.
    record.id = "Container";
    record.text = u"Container";
    record.flags = 0x180;
}

// Answers pin n, counted from 0, and returns false past either end of the table, leaving pin
// untouched. With four rows, n = 3 gives "Ignore Program Change" and n = 4 gives false, so the
// pins can be counted by asking upward from 0.
bool containerGuiPin(std::int32_t n, StaticPinDescription& pin) {
    // The row order is the pin numbering, so a row inserted in the middle renumbers those after
    // it.
    static constexpr StaticPinDescription pins[] = {
        {u"Controls on Parent", DR_OUT, DT_BOOL, u"", u"", 0x8040000, u""},
        {u"Controls on Module", DR_IN, DT_BOOL, u"", u"", 0x8002000, u""},
        {u"Visible", DR_IN, DT_BOOL, u"", u"", 0, u""},
        {u"Ignore Program Change", DR_IN, DT_BOOL, u"", u"", 0x2000, u""},
    };
    // The bound follows the table, so a new row needs no change here; the cast keeps both sides of
    // the comparison signed.
    if (n < 0 || n >= static_cast<std::int32_t>(std::size(pins)))
        return false;
    pin = pins[n];
    return true;
}

// ---- Descriptions of inserted helper modules (their factories register elsewhere) ---------

void registerHelperDescriptions() {
    // Each element is one complete PluginList document. A document may describe more than one
    // module, as the one with "KV LatencyAdjust-eventbased" and "KV DAW Sample Rate" does, so the
    // number of texts is not the number of modules. The views point at the texts without copying
    // them.
    const std::string_view texts[] = {
        R"(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="KV MIDI to CV 2" name="MIDI-CV 2" category="MIDI" polyphonicSource="true" cloned="true">
    <Audio>
      <Pin name="MIDI In" datatype="midi" />
      <Pin name="Channel" datatype="enum" default="-1" ignorePatchChange="true" metadata="All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16" />
      <Pin name="Trigger" datatype="float" rate="audio" direction="out" />
      <Pin name="Gate" datatype="float" rate="audio" direction="out" />
      <Pin name="Pitch" datatype="float" rate="audio" direction="out" />
      <Pin name="Velocity" datatype="float" rate="audio" direction="out" />
      <Pin name="Aftertouch" datatype="float" rate="audio" direction="out" />
      <Pin name="Voice/Active" datatype="float" private="true" isPolyphonic="true" hostConnect="Voice/Active" />
      <Pin name="Voice/Gate" datatype="float" private="true" isPolyphonic="true" hostConnect="Voice/Gate" />
      <Pin name="Voice/Trigger" datatype="float" private="true" isPolyphonic="true" hostConnect="Voice/Trigger" />
      <Pin name="Voice/VelocityKeyOn" datatype="float" private="true" isPolyphonic="true" hostConnect="Voice/VelocityKeyOn" />
      <Pin name="Voice/Pitch" datatype="float" private="true" isPolyphonic="true" hostConnect="Voice/Pitch" />
      <Pin name="Voice/VirtualVoiceId" datatype="int" private="true" isPolyphonic="true" hostConnect="Voice/VirtualVoiceId" />
      <Pin name="Bender" datatype="float" private="true" hostConnect="Bender" />
      <Pin name="HoldPedal" datatype="float" private="true" hostConnect="HoldPedal" />
      <Pin name="SostenutoPedal" datatype="float" private="true" isPolyphonic="true" hostConnect="SostenutoPedal" />
      <Pin name="GlideStartPitch" datatype="float" private="true" isPolyphonic="true" hostConnect="Voice/GlideStartPitch" />
      <Pin name="VoiceAllocationMode" datatype="int" private="true" hostConnect="VoiceAllocationMode" />
      <Pin name="Portamento" datatype="float" private="true" hostConnect="Portamento" />
      <Pin name="BenderRange" datatype="float" private="true" hostConnect="BenderRange" />
      <Pin name="Voice/Aftertouch" datatype="float" private="true" isPolyphonic="true" hostConnect="Voice/Aftertouch" />
      <Pin name="ChannelPressure" datatype="float" private="true" isPolyphonic="true" hostConnect="Channel Pressure" />
      <Pin name="Voice/Bender" datatype="float" private="true" isPolyphonic="true" hostConnect="Voice/Bender" />
    </Audio>
  </Plugin>
</PluginList>
)",
        R"(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="KV Voice Mute" name="Voice Mute" category="Debug" simdOverwritesBufferEnd="true" alwaysExport="true">
    <Audio>
      <Pin id="0" name="Input1" datatype="float" rate="audio" />
      <Pin id="1" name="VoiceActive" datatype="float" hostConnect="Voice/Active" isPolyphonic="true" />
      <Pin id="2" name="Output" datatype="float" rate="audio" direction="out" />
      <Pin id="3" name="legacyMode" datatype="bool" />
    </Audio>
  </Plugin>
</PluginList>
)", latencyAdjustDescription(),
        R"(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="KV LatencyAdjust-eventbased" name="LA" category="Debug">
    <Audio />
  </Plugin>
  <Plugin id="KV DAW Sample Rate" name="DAW Sample Rate" category="Diagnostic">
    <Audio>
      <Pin name="DAW Sample Rate" datatype="float" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)",
        R"(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="KV Poly to MonoA" name="Poly to Mono helper" category="Debug">
    <Audio>
      <Pin name="Input" datatype="float" rate="audio" linearInput="false" />
      <Pin name="LastVoice" datatype="midi" direction="out" private="true" />
      <Pin name="VoiceActive" datatype="float" hostConnect="Voice/Active" isPolyphonic="true" />
    </Audio>
  </Plugin>
</PluginList>
)",
    };
    // The texts are filed in array order, and one added to the array is picked up without a change
    // here.
    for (std::string_view text : texts)
        registerModuleXml(text);
}

} // namespace

// Descriptions go in first and factories after them, so by the time the latency and sample-rate
// modules register, their XML has already been handed over.
void registerEngineModules() {
    // Both callbacks are plain functions over constant data, so it does not matter when or how
    // often the registry calls them.
    ModuleFactory::instance().registerModuleCallbacks(&containerInfo, &containerGuiPin);
    registerHelperDescriptions();
    // The two described helpers that run in graphs get their factories: latency compensation
    // inserts "KV LatencyAdjust", patches use "KV DAW Sample Rate".
    registerLatencyAdjustModule();
    registerDawSampleRateModule();
    registerVoiceSdkModules();
}
