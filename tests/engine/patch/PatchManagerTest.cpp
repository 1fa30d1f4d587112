// The patch manager: parameters by handle and index, MIDI 1.0 and 2.0 to controller codes
// (RPN/NRPN data entry, resets, SysEx), MIDI learn with "lern", malformed MIDI, presets (raw
// and the DSP-side preset XML with its one-space indent, also under a comma-decimal locale),
// host-control routing, initialise and the proxy's time mapping.
#include "engine/patch/DspPatchManager.h"
#include "engine/patch/DawPreset.h"
#include "sdk/BundleInfo.h"
#include "tests/engine/PatchParameterTestSupport.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace patchtest;
using gmpi::hosting::makeMessageId;

namespace {
// The last argument goes straight to onMidi. With it set, control changes and the 20-byte
// controller SysEx are not dispatched, but the Roland SysEx and MIDI 2.0 registered controllers
// still are.
void midi(ManagerFixture& f, std::vector<uint8_t> bytes, bool flag = false) {
    f.manager->onMidi(nullptr, 0, bytes.data(), static_cast<int32_t>(bytes.size()), flag);
}

// The id as the preset writer prints it: eight lowercase hex digits with leading zeros, or eight
// zeros when there is no bundle information.
std::string pluginIdText() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x",
                  BundleInfo::instance() ? BundleInfo::instance()->getPluginId() : 0u);
    return buf;
}

// Each parameter stands for one preset rule: 1 has controller 7 assigned, 2 holds text for three
// voices, 3 and 4 supply the preset's name and category, 5 and 6 are not persistent (6 drives a
// host control), 7 has a wide range, and 8 ignores program changes.
const char* const kPresetParameters = R"(
  <Parameter DataType="22" Handle="1" MIDI="33554439" val="0.5"><patch-list><s>0.5</s></patch-list></Parameter>
  <Parameter DataType="30" Handle="2" isPolyphonic="1" VoiceCount="3"><patch-list><s>abc</s></patch-list></Parameter>
  <Parameter DataType="30" Handle="3" HostControl="4"/>
  <Parameter DataType="30" Handle="4" HostControl="51"/>
  <Parameter DataType="22" Handle="5" persistant="false"/>
  <Parameter DataType="24" Handle="6" persistant="false" HostControl="21"/>
  <Parameter DataType="22" Handle="7" RangeMinimum="-10" RangeMaximum="2000000"/>
  <Parameter DataType="22" Handle="8" ignoreProgramChange="true"/>)";
} // namespace

TEST(PatchManagerLookup, ByHandleIndexHostControlAndModuleParameter) {
    ManagerFixture f(managerXml(R"(
      <Parameter DataType="22" Handle="10" Index="2"/>
      <Parameter DataType="22" Handle="11" Index="0" HostControl="21" Module="5" ModuleParamId="3"/>
      <Parameter DataType="22" Handle="12" HostControl="21" Module="-1"/>)",
                                "MidiChannel=\"4\""));
    f.open();
    EXPECT_EQ(f.manager->getMidiChannel(), 4);
    // The table reaches up to the highest Index, 2, so it has three slots. Slot 1 stays null
    // because no parameter claims it, and handle 12, which has no Index, is absent.
    ASSERT_EQ(f.manager->indexTable().size(), 3u);
    EXPECT_EQ(f.manager->indexTable()[0], f.byHandle(11));
    EXPECT_EQ(f.manager->indexTable()[1], nullptr);
    EXPECT_EQ(f.manager->indexTable()[2], f.byHandle(10));
    EXPECT_EQ(f.master->findByHandle(10), f.byHandle(10)); // handles registered with the master

    // Normalised values are spread over the parameter's range, which is 0 to 10 when the XML gives
    // none: 0.5 becomes 5 and 0.25 becomes 2.5.
    f.manager->setByHandleNormalised(0, 10, 0.5f, 0);
    EXPECT_EQ(floatValue(f.byHandle(10)), 5.0f);
    f.manager->setByIndexNormalised(0, 0, 0.25f, 0);
    EXPECT_EQ(floatValue(f.byHandle(11)), 2.5f);
    for (int32_t bad : {-1, 1, 3, 1000}) // empty, outside: nothing happens
        f.manager->setByIndexNormalised(0, bad, 1.0f, 0);
    f.manager->setByHandleNormalised(0, 999, 1.0f, 0);

    // Two parameters share host control 21, so the module handle decides which one is found.
    EXPECT_EQ(f.manager->findByHostControl(21, 5), f.byHandle(11));
    EXPECT_EQ(f.manager->findByHostControl(21, -1), f.byHandle(12));
    EXPECT_EQ(f.manager->findByHostControl(22, -1), nullptr);
    EXPECT_EQ(f.manager->findByModuleParameter(5, 3), f.byHandle(11));
    EXPECT_EQ(f.manager->findByModuleParameter(5, 4), nullptr);
    EXPECT_EQ(f.manager->createParameter(77), nullptr);
}

TEST(PatchManagerMidi, DataEntryOfRpnAndNrpn) {
    ManagerFixture f(managerXml(R"(
      <Parameter DataType="22" Handle="1" MIDI="50331648" RangeMinimum="0" RangeMaximum="1"/>
      <Parameter DataType="22" Handle="2" MIDI="67109631" RangeMinimum="0" RangeMaximum="1"/>
      <Parameter DataType="22" Handle="3" MIDI="33554438" RangeMinimum="0" RangeMaximum="1"/>)"));
    f.open();
    auto* rpn = f.byHandle(1);   // 0x3000000: RPN 0
    auto* nrpn = f.byHandle(2);  // 0x40002FF: NRPN with low 7 bits still 127
    auto* entry = f.byHandle(3); // 0x2000006: data entry with nothing selected

    // Controllers 101 and 100 select RPN 0, and controller 6 then supplies the upper seven bits of
    // a 14-bit value: 2 << 7 = 256. Multiplying by 16385 repeats the 14 bits to fill 28, so
    // dividing by 2^28 maps 16383 to almost exactly 1. Here the result is about 0.015626.
    midi(f, {0xB0, 101, 0});
    midi(f, {0xB0, 100, 0});
    midi(f, {0xB0, 6, 2});
    EXPECT_NEAR(floatValue(rpn), 0.015626, 1e-6);
    EXPECT_FLOAT_EQ(floatValue(rpn), static_cast<float>(256.0 * 16385.0 / 268435456.0));
    const size_t changes = f.shell.changes.size();
    // Controller 38 supplies the lower seven bits. Zero leaves the combined value at 256, and an
    // unchanged value must not be reported to the shell again.
    midi(f, {0xB0, 38, 0}); // the low 7 bits stay 0: unchanged
    EXPECT_EQ(f.shell.changes.size(), changes);
    EXPECT_EQ(f.manager->rpnNumber(), 0);

    midi(f, {0xB0, 99, 5}); // NRPN MSB only: 5 << 7 | 127
    EXPECT_EQ(f.manager->nrpnNumber(), 0x2FF);
    // Selecting an NRPN deselects the RPN, which 0xFFFF marks, so the data entry that follows can
    // only reach the NRPN.
    EXPECT_EQ(f.manager->rpnNumber(), 0xFFFF);
    // The data entry comes on channel 1 although the NRPN was chosen on channel 0, so the
    // selection is shared between channels. The value is 127 << 7 = 16256, about 0.992 of full
    // scale.
    midi(f, {0xB1, 6, 127});
    EXPECT_NEAR(floatValue(nrpn), 127.0 * 128 * 16385.0 / 268435456.0, 1e-6);
    EXPECT_EQ(floatValue(rpn),
              static_cast<float>(256.0 * 16385.0 / 268435456.0)); // each number has its own value
    // While an RPN or NRPN is selected, controller 6 counts as data entry for it and is not also
    // dispatched as the plain controller 0x2000006.
    EXPECT_EQ(floatValue(entry), 0.0f);
}

TEST(PatchManagerMidi, ControlChangesResetsAndPedals) {
    std::string params;
    // One parameter for each controller 0 to 119, with handle 100 + c and code 0x2000000 | c, so a
    // reset can be checked controller by controller.
    for (int c = 0; c < 120; ++c)
        params += "<Parameter DataType=\"22\" Handle=\"" + std::to_string(100 + c) + "\" MIDI=\"" +
                  std::to_string(0x2000000 | c) + "\" RangeMinimum=\"0\" RangeMaximum=\"1\"/>";
    // Hold pedal with and without a host control.
    params +=
        R"(<Parameter DataType="22" Handle="1" MIDI="33554496" HostControl="44" RangeMinimum="0" RangeMaximum="1"/>)";
    ManagerFixture f(managerXml(params));
    f.open();
    auto value = [&](int c) { return floatValue(f.byHandle(100 + c)); };

    midi(f, {0xB3, 74, 127});
    EXPECT_EQ(value(74), 1.0f);
    midi(f, {0xB3, 74, 64});
    EXPECT_NEAR(value(74), 64.0 / 127.0, 2e-3);
    midi(f, {0xB0, 74, 10}, true); // flag: not dispatched
    EXPECT_NEAR(value(74), 64.0 / 127.0, 2e-3);

    // The hold pedal reaches the host-control parameter only with that permission.
    f.manager->dispatchController(f.top, 0, 0x2000040, 1.0f, false, true);
    EXPECT_EQ(floatValue(f.byHandle(1)), 0.0f);
    EXPECT_EQ(value(64), 1.0f);
    // The two flags work independently. The first lets the value reach the parameter bound to host
    // control 44, the second the one without a host control. Both carry code 0x2000040, yet each
    // call changes just one of them.
    f.manager->dispatchController(f.top, 0, 0x2000040, 0.5f, true, false);
    EXPECT_EQ(floatValue(f.byHandle(1)), 0.5f);
    EXPECT_EQ(value(64), 1.0f);

    // MIDI 1.0 reset-all-controllers resets 0 - 119, 7 and 10 included.
    for (int c : {0, 7, 10, 32, 71, 93, 119})
        midi(f, {0xB0, static_cast<uint8_t>(c), 100});
    midi(f, {0xB0, 121, 0});
    for (int c : {0, 7, 10, 32, 71, 93, 119})
        EXPECT_EQ(value(c), 0.0f) << c;

    // The MIDI 2.0 form leaves 0, 7, 10, 32, 70-79 and 91-95 alone.
    for (int c : {0, 7, 10, 32, 71, 93, 20, 119})
        midi(f, {0x40, 0xB0, static_cast<uint8_t>(c), 0, 0x80, 0, 0, 0});
    // The last four bytes of the eight-byte packet are a 32-bit value, most significant byte
    // first, so 0x80000000 is half of full scale.
    EXPECT_FLOAT_EQ(value(20), 0.5f);
    midi(f, {0x40, 0xB0, 121, 0, 0, 0, 0, 0});
    for (int c : {0, 7, 10, 32, 71, 93})
        EXPECT_FLOAT_EQ(value(c), 0.5f) << c;
    // Controllers 20 and 119 are outside the exempt groups, so they do return to zero.
    EXPECT_EQ(value(20), 0.0f);
    EXPECT_EQ(value(119), 0.0f);
}

TEST(PatchManagerMidi, SysexAndMidi2Rpn) {
    ManagerFixture f(managerXml(R"(
      <Parameter DataType="22" Handle="1" MIDI="83886080" RangeMinimum="0" RangeMaximum="1"/>
      <Parameter DataType="22" Handle="2" MIDI="33554437" RangeMinimum="0" RangeMaximum="1"/>
      <Parameter DataType="22" Handle="3" MIDI="50331648" RangeMinimum="0" RangeMaximum="1"/>)"));
    f.open();
    // A Roland SysEx of 10 bytes: byte 7 / 127 under 0x5000000, whatever the flag.
    midi(f, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 100, 0x00, 0xF7}, true);
    // The data byte 100 gives 100 / 127, about 0.787, and arrives even though the flag is set.
    EXPECT_NEAR(floatValue(f.byHandle(1)), 100.0 / 127.0, 1e-6);
    // Another maker's SysEx: nothing.
    midi(f, {0xF0, 0x43, 0x10, 0x42, 0x12, 0x40, 0x00, 5, 0x00, 0xF7});
    EXPECT_NEAR(floatValue(f.byHandle(1)), 100.0 / 127.0, 1e-6);

    // The 20-byte controller SysEx: controller 5, value 0xFFF.
    std::vector<uint8_t> cc(20, 0);
    cc[0] = 0xF0;
    cc[1] = 0x7F;
    cc[3] = 0x70;
    cc[8] = 0xB0;
    cc[10] = 0xFF;
    // The word at byte 12 carries the controller number from bit 20 upwards and the value in its
    // low twelve bits. 0xFFF is the largest twelve-bit value and therefore becomes 1.0.
    const uint32_t w = (5u << 20) | 0xFFFu;
    std::memcpy(cc.data() + 12, &w, 4);
    midi(f, cc, true); // only without the flag
    EXPECT_EQ(floatValue(f.byHandle(2)), 0.0f);
    midi(f, cc);
    EXPECT_EQ(floatValue(f.byHandle(2)), 1.0f);

    // MIDI 2.0 registered controller bank 0 index 0: the pitch-bend range.
    midi(f, {0x40, 0x20, 0, 0, 0x80, 0, 0, 0}, true);
    // The 32-bit value is cut to its top 14 bits, 0x80 << 6 = 8192, and then scaled like RPN data
    // entry, giving about 0.50003. It lands on code 0x3000000, the same parameter that MIDI 1.0
    // RPN 0 would reach.
    EXPECT_NEAR(floatValue(f.byHandle(3)), (0x80 << 6) * 16385.0 / 268435456.0, 1e-6);
    midi(f, {0x40, 0x20, 0, 1, 0xFF, 0xFF, 0, 0}); // another index: ignored
    EXPECT_NEAR(floatValue(f.byHandle(3)), (0x80 << 6) * 16385.0 / 268435456.0, 1e-6);
}

TEST(PatchManagerMidi, LearnTakesTheNextControlChange) {
    ManagerFixture f(managerXml(R"(<Parameter DataType="22" Handle="1" RangeMinimum="0" RangeMaximum="1"/>
                                   <Parameter DataType="22" Handle="2" MIDI="83886080"/>)"));
    f.open();
    // Messages queued by opening are dropped here, so the later flush holds only what learning
    // produced.
    f.shell.flush();
    auto* p = f.byHandle(1);
    // The code -2 is not an assignment but the request to learn. It stays in midiCode until a
    // suitable controller arrives, and the manager remembers which parameter is waiting.
    f.send(1, "CCID", rawInt(-2));
    EXPECT_EQ(p->midiCode, -2);
    EXPECT_EQ(f.manager->learningParameter(), p);

    // A SysEx (kind 5) is not learnable: still learning.
    midi(f, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 100, 0x00, 0xF7});
    EXPECT_EQ(f.manager->learningParameter(), p);
    midi(f, {0xB0, 74, 127});
    // The learned code joins kind 2, a control change, with controller number 74 (0x4A). Learning
    // ends at once, so the manager no longer holds a waiting parameter.
    EXPECT_EQ(p->midiCode, 0x0200004A);
    EXPECT_EQ(f.manager->learningParameter(), nullptr);
    EXPECT_EQ(floatValue(p), 1.0f); // the controller's value arrives as well
    const auto out = f.shell.flush();
    // The user interface must hear of the new assignment exactly once, addressed to the
    // parameter's handle and with the full code as an integer payload.
    int lern = 0;
    for (const auto& m : out) {
        if (m.id != makeMessageId("lern"))
            continue;
        ++lern;
        EXPECT_EQ(m.handle, 1);
        EXPECT_EQ(m.payload, rawInt(0x0200004A));
    }
    EXPECT_EQ(lern, 1);
    // Learning is over after one controller, so a second one must not replace the assignment.
    midi(f, {0xB0, 75, 127});
    EXPECT_EQ(p->midiCode, 0x0200004A);

    // "CCID" -1 removes the assignment.
    f.send(1, "CCID", rawInt(-1));
    // Removing the assignment must also clear the lookup by code. Otherwise controller 74 would go
    // on moving the parameter.
    EXPECT_TRUE(f.manager->parametersForKey(0x0200004A).empty());
}

TEST(PatchManagerMidi, MalformedMidiIsDroppedAndLaterMessagesWork) {
    ManagerFixture f(managerXml(R"(
      <Parameter DataType="22" Handle="1" MIDI="33554474" RangeMinimum="0" RangeMaximum="1"/>
      <Parameter DataType="22" Handle="2" MIDI="83886080" RangeMinimum="0" RangeMaximum="1"/>
      <Parameter DataType="22" Handle="3" MIDI="318767104" isPolyphonic="1" VoiceCount="128" Module="0"/>)"));
    f.open();
    const std::vector<std::vector<uint8_t>> cases = {
        {},
        {0xB0},
        {0xB0, 42},
        {0xF0},
        {0xF0, 0x41},
        {0xF0, 0x41, 0x10},
        {0x90, 60},
        {0x90, 60, 0},
        {0x40, 0xB0, 42, 0},                     // a 64-bit packet cut to 4 bytes
        {0x40, 0xB0, 42, 0, 0xFF, 0xFF, 0xFF},   // ... or 7
        {0x20, 0xB0, 42, 0x7F},                  // a MIDI 1.0 packet: not used
        {0xF0, 0x7F, 0x00, 0x70, 0x00, 0, 0, 0}, // a controller SysEx cut short
    };
    // Each case goes to the same manager, so a cut-off message that left state behind would show
    // in a later case or in the valid messages at the end. Parameters 1 and 2 listen to controller
    // 42 and the Roland SysEx, the messages most of these cases imitate.
    for (const auto& bytes : cases) {
        auto* copy = new uint8_t[bytes.size() + 1]; // exact size, so overreads show
        std::copy(bytes.begin(), bytes.end(), copy);
        f.manager->onMidi(nullptr, 0, bytes.empty() ? nullptr : copy, static_cast<int32_t>(bytes.size()),
                          false);
        delete[] copy;
        EXPECT_EQ(floatValue(f.byHandle(1)), 0.0f);
        EXPECT_EQ(floatValue(f.byHandle(2)), 0.0f);
    }
    // Per-voice codes: key numbers above 127 never index a voice.
    f.manager->dispatchController(f.top, 0, 0x13000000 | 0x7F, 0.5f, true, true);
    // The low bits of a 0x13000000 code are the key number, which picks the voice. Key 127 is the
    // last of the 128 voices and is set to 0.5, or 5 in the range 0 to 10. Key 0xFFFF is beyond
    // them and must be dropped, as must key 200 in the tuning call.
    f.manager->dispatchController(f.top, 0, 0x13000000 | 0xFFFF, 0.5f, true, true);
    f.manager->dispatchTuning(f.top, 0, 200, 1000);
    // Tuning counts 16384 steps per semitone. The factor 5.0862633e-7 turns a semitone into 1/120
    // of the normalised range, or 1/12 once multiplied by 10, so an octave is one unit. Key 69 at
    // its standard pitch gives 69 / 12 - 0.75 = 5.
    f.manager->dispatchTuning(f.top, 0, 69, 69 * 16384);
    EXPECT_FLOAT_EQ(floatValue(f.byHandle(3), 69),
                    static_cast<float>(69 * 16384 * 5.0862633e-7 - 0.075) * 10.0f);
    EXPECT_FLOAT_EQ(floatValue(f.byHandle(3), 127), 5.0f);

    // Valid messages of both kinds still work, so none of the broken ones left the manager stuck.
    midi(f, {0xB0, 42, 127});
    EXPECT_EQ(floatValue(f.byHandle(1)), 1.0f);
    midi(f, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 127, 0x00, 0xF7});
    EXPECT_EQ(floatValue(f.byHandle(2)), 1.0f);
}

TEST(PatchManagerPresets, RawPresetIntoExistingVoices) {
    ManagerFixture f(managerXml(R"(<Parameter DataType="22" Handle="1"/>
                                   <Parameter DataType="22" Handle="2" isPolyphonic="1" VoiceCount="2"/>
                                   <Parameter DataType="22" Handle="3" ignoreProgramChange="true"/>)"));
    f.open();
    DawPreset preset;
    // The preset holds each value as the raw bytes of the float. Building the string from
    // iterators keeps zero bytes, which a C string would end at.
    auto rawText = [](float v) {
        const auto b = raw(v);
        return std::string(b.begin(), b.end());
    };
    preset.parameters[1].values = {rawText(1.0f), rawText(9.0f)}; // a second value for a single voice
    // Three values meet two voices: the first two are taken in order and the third is dropped. A
    // preset never adds voices to a parameter.
    preset.parameters[2].values = {rawText(2.0f), rawText(3.0f), rawText(4.0f)};
    preset.parameters[3].values = {rawText(5.0f)};
    preset.parameters[42].values = {rawText(6.0f)}; // no such handle
    preset.respectIgnoreProgramChange = true;
    f.manager->applyPreset(preset);
    EXPECT_EQ(floatValue(f.byHandle(1)), 1.0f);
    EXPECT_EQ(f.byHandle(1)->voiceCount(), 1);
    EXPECT_EQ(floatValue(f.byHandle(2), 0), 2.0f);
    EXPECT_EQ(floatValue(f.byHandle(2), 1), 3.0f);
    EXPECT_EQ(floatValue(f.byHandle(3)), 0.0f); // respected
    // resetAll outweighs respectIgnoreProgramChange, which is still set, so parameter 3 now takes
    // its value.
    preset.resetAll = true;
    f.manager->applyPreset(preset);
    EXPECT_EQ(floatValue(f.byHandle(3)), 5.0f);
}

TEST(PatchManagerPresets, XmlTextWithOneSpaceIndent) {
    ManagerFixture f(managerXml(kPresetParameters));
    f.open();
    // Parameters 3 and 4 carry host controls 4 and 51. The writer puts their text into the name
    // and category attributes of the root and gives them no Param element of their own.
    auto* name = dynamic_cast<dsp_patch_parameter_string*>(f.byHandle(3));
    name->setValueText("My Song", 0, 0);
    f.byHandle(4)->setValueText("Pads", 0, 0);
    // Floats are written with six significant digits, so 1234567 comes out as 1.23457e+06 and
    // loses its last digits.
    f.byHandle(7)->setValueText("1234567", 0, 0);
    f.byHandle(1)->sysexTemplate = u"F0 x";

    std::string text;
    f.manager->writePresetXml(text, false);
    // Parameters follow in handle order, and 5 and 6 are missing because they are not persistent.
    // Equal neighbouring voices are folded into one element with a repeat count, as with the three
    // voices of parameter 2. MIDI attributes appear only where there is an assignment.
    const std::string expected = "<?xml version=\"1.0\" ?>\n"
                                 "<Preset pluginId=\"" +
                                 pluginIdText() +
                                 "\" name=\"My Song\" category=\"Pads\">\n"
                                 " <Param id=\"1\" val=\"0.5\" MIDI=\"33554439\" MIDI_SYSEX=\"F0 x\">\n"
                                 "  <patch-list>\n"
                                 "   <s>0.5</s>\n"
                                 "  </patch-list>\n"
                                 " </Param>\n"
                                 " <Param id=\"2\" val=\"abc\">\n"
                                 "  <patch-list>\n"
                                 "   <s repeat=\"3\">abc</s>\n"
                                 "  </patch-list>\n"
                                 " </Param>\n"
                                 " <Param id=\"7\" val=\"1.23457e+06\">\n"
                                 "  <patch-list>\n"
                                 "   <s>1.23457e+06</s>\n"
                                 "  </patch-list>\n"
                                 " </Param>\n"
                                 " <Param id=\"8\" val=\"0\">\n"
                                 "  <patch-list>\n"
                                 "   <s>0</s>\n"
                                 "  </patch-list>\n"
                                 " </Param>\n"
                                 "</Preset>\n";
    EXPECT_EQ(text, expected);

    // With all, the non-persistent structural host control is written as well; the
    // non-persistent parameter that drives nothing is not.
    std::string everything;
    f.manager->writePresetXml(everything, true);
    EXPECT_NE(everything.find("<Param id=\"6\""), std::string::npos);
    EXPECT_EQ(everything.find("<Param id=\"5\""), std::string::npos);
}

TEST(PatchManagerPresets, XmlRoundTripUnderCommaLocale) {
    // This stays in force for the whole test, so both writing and reading happen while the
    // locale's decimal sign is a comma. The text must use a point regardless.
    tavrix::test::ScopedCommaLocale comma;
    ManagerFixture from(managerXml(kPresetParameters));
    from.open();
    from.byHandle(1)->setValueText("0.125", 0, 0);
    from.byHandle(7)->setValueText("-2.75", 0, 0);
    auto* poly = dynamic_cast<dsp_patch_parameter_string*>(from.byHandle(2));
    // The first voice is empty and the second contains a space. If the empty entry were lost, "b
    // c" and "d" would each move down one voice.
    poly->setValueText("", 0, 0);
    poly->setValueText("b c", 1, 0);
    poly->setValueText("d", 2, 0);
    from.byHandle(3)->setValueText("Name", 0, 0);
    std::string text;
    from.manager->writePresetXml(text, true);
    EXPECT_NE(text.find("val=\"0.125\""), std::string::npos) << text;
    EXPECT_NE(text.find("val=\"-2.75\""), std::string::npos) << text;
    EXPECT_EQ(text.find("0,125"), std::string::npos);

    ManagerFixture to(managerXml(kPresetParameters));
    to.open();
    to.manager->readPresetXml(text, true);
    EXPECT_EQ(floatValue(to.byHandle(1)), 0.125f);
    EXPECT_EQ(floatValue(to.byHandle(7)), -2.75f);
    auto* copy = dynamic_cast<dsp_patch_parameter_string*>(to.byHandle(2));
    EXPECT_EQ(copy->getValue(0), u"");
    EXPECT_EQ(copy->getValue(1), u"b c");
    EXPECT_EQ(copy->getValue(2), u"d");
    EXPECT_EQ(dynamic_cast<dsp_patch_parameter_string*>(to.byHandle(3))->getValue(0), u"Name");
    EXPECT_EQ(to.byHandle(1)->midiCode, 0x2000007);
    EXPECT_EQ(intValue(to.byHandle(6)), 0);
    std::string again;
    to.manager->writePresetXml(again, true);
    // Writing the restored state again must give the same text, which catches a loss in any
    // written parameter, not just those checked above.
    EXPECT_EQ(again, text);
}

TEST(PatchManagerPresets, XmlReadingRules) {
    ManagerFixture f(managerXml(kPresetParameters));
    f.open();
    // The three texts fail in different ways: the first is not XML, the second has an unknown
    // root, and the third names a handle that does not exist.
    const std::string id = pluginIdText();
    // Texts that change nothing.
    for (const std::string& bad :
         {std::string("not xml <"), std::string("<Other><Param id=\"1\" val=\"3\"/></Other>"),
          std::string("<Preset><Param id=\"99\" val=\"3\"/></Preset>")}) {
        f.manager->readPresetXml(bad, false);
        EXPECT_EQ(floatValue(f.byHandle(1)), 0.5f) << bad;
    }
    // The second entry of a handle wins; "Parameters" is a root too; values beyond a
    // parameter's voices are skipped; without force changed voices are sent on.
    f.shell.changes.clear();
    // The repeat count of 200 fills voices 0 to 2 and the rest is dropped, and the loose text
    // after the element reaches no voice.
    f.manager->readPresetXml("<Parameters><Param id=\"1\" val=\"2\"/><Param id=\"1\" val=\"3\"/>"
                             "<Param id=\"2\"><patch-list><s repeat=\"200\">z</s>q r s t</patch-list></Param>"
                             "</Parameters>",
                             false);
    EXPECT_EQ(floatValue(f.byHandle(1)), 3.0f);
    auto* poly = dynamic_cast<dsp_patch_parameter_string*>(f.byHandle(2));
    for (int v = 0; v < 3; ++v)
        EXPECT_EQ(poly->getValue(v), u"z") << v;
    EXPECT_FALSE(f.shell.changes.empty());
    EXPECT_EQ(f.byHandle(1)->midiCode, 0x2000007); // no pluginId: assignments untouched

    // Emulated ignore-program-change: a preset without force leaves such parameters, but
    // their MIDI assignments still come from a text with a plug-in id.
    gmpi::hosting::memory_input_stream none(nullptr, 0);
    f.manager->receiveMessage(makeMessageId("EIPC"), none);
    EXPECT_TRUE(f.manager->ignoreProgramChangeEmulation());
    const std::string text = "<Preset pluginId=\"" + id +
                             "\"><Param id=\"8\" val=\"4\" MIDI=\"33554440\" MIDI_SYSEX=\"s\"/>"
                             "<Param id=\"1\" val=\"6\" MIDI=\"-1\"/></Preset>";
    // Parameter 8 ignores program changes, so without force its value stays 0 while its controller
    // code and SysEx template are taken over. Parameter 1 has no such mark and takes 6. The forced
    // read further down sets parameter 8 to 4 as well.
    f.manager->readPresetXml(text, false);
    EXPECT_EQ(floatValue(f.byHandle(8)), 0.0f);
    EXPECT_EQ(f.byHandle(8)->midiCode, 0x2000008);
    EXPECT_EQ(f.byHandle(8)->sysexTemplate, u"s");
    EXPECT_EQ(floatValue(f.byHandle(1)), 6.0f);
    EXPECT_EQ(f.byHandle(1)->midiCode, 0x2000007); // -1 keeps the assignment
    f.manager->readPresetXml(text, true);
    EXPECT_EQ(floatValue(f.byHandle(8)), 4.0f);
    // The name and category host controls read absent attributes as empty.
    f.byHandle(3)->setValueText("x", 0, 0);
    // The forced read of an empty preset still writes the name, so the "x" set before is cleared
    // instead of being left over from the previous preset.
    f.manager->readPresetXml("<Preset/>", true);
    EXPECT_EQ(dynamic_cast<dsp_patch_parameter_string*>(f.byHandle(3))->getValue(0), u"");
}

TEST(PatchManagerRouting, HostControlsAndInitialise) {
    ManagerFixture f(managerXml(R"(
      <Parameter DataType="22" Handle="1" HostControl="6" Module="9"/>
      <Parameter DataType="22" Handle="2" HostControl="23" Module="4"/>
      <Parameter DataType="22" Handle="3" HostControl="44" Module="-1"/>
      <Parameter DataType="22" Handle="4" MIDI="134217728"/>
      <Parameter DataType="22" Handle="5" isPolyphonic="1" isPolyphonicGate="1" VoiceCount="4"/>)"));
    // This container has handle 9, the module of parameter 1, and becomes the polyphonic ancestor
    // of the top one. Both count the calls made on them, which shows where each route ends.
    auto* voices = new HookedContainer();
    voices->handle = 9;
    f.top->addUg(voices);
    f.top->ancestor = voices;
    UPlug* plug = f.setter->addOutput(DT_FLOAT);

    f.manager->routeHostControl(6, plug); // per voice: the polyphonic ancestor's setter
    ASSERT_EQ(voices->count("connect"), 1);
    // The recorded argument is the handle of the parameter that was chosen, 1.
    EXPECT_EQ(voices->calls.back().a, 1);
    f.manager->routeHostControl(23, plug); // container-bound: the first with it
    f.manager->routeHostControl(44, plug); // anything else: module handle -1
    EXPECT_EQ(f.top->count("connect"), 2);
    f.manager->routeHostControl(45, plug); // none: the container's router
    EXPECT_EQ(f.top->count("router"), 1);

    // Binding returns the parameter and also records the plug in it, unlike routing, which leaves
    // the connection to a container.
    EXPECT_EQ(f.manager->bindHostControlPlug(44, plug), f.byHandle(3));
    EXPECT_EQ(f.byHandle(3)->connectedPlugs().size(), 1u);
    EXPECT_EQ(f.manager->bindHostControlPlug(6, plug),
              nullptr); // module handle 9 is not the plug's container
    EXPECT_EQ(f.manager->bindPlugByHandle(77, plug), nullptr);

    // The container goes only to parameters whose module handle equals its own: parameter 1 names
    // module 9, parameter 2 names module 4.
    f.manager->attachVoiceContainer(voices);
    EXPECT_EQ(f.byHandle(1)->getVoiceContainer(), voices);
    EXPECT_EQ(f.byHandle(2)->getVoiceContainer(), nullptr);

    // Parameter 4 has the code 0x8000000, whose kind 8 is the transport. Opening finds it and
    // enables the automator once.
    f.open(); // a transport code enables the patch automator
    EXPECT_EQ(f.top->count("enable"), 1);

    // The channel travels as a four-byte integer. The manager stores it and passes it on to its
    // container.
    const std::vector<uint8_t> three = rawInt(3);
    gmpi::hosting::memory_input_stream channel(three.data(), three.size());
    f.manager->receiveMessage(makeMessageId("setc"), channel);
    EXPECT_EQ(f.manager->getMidiChannel(), 3);
    EXPECT_EQ(f.top->calls.back().what, "channel");

    // With MIDI output on, resending sends one program change and then one message each for
    // parameters 1 to 4. Parameter 5 is polyphonic and is left out.
    f.top->midiOut = true;
    f.manager->resendAll();
    EXPECT_EQ(f.top->count("programChange"), 1);
    EXPECT_EQ(f.top->count("midi"), 4); // every parameter that is not polyphonic
}

TEST(PatchManagerProxy, ForwardsWithTheInnerClock) {
    ManagerFixture f(
        managerXml(R"(<Parameter DataType="22" Handle="1" MIDI="33554442" RangeMinimum="0" RangeMaximum="1"/>
                                   <Parameter DataType="22" Handle="2" HostControl="23" Module="-1"/>)"));
    f.drive(1);
    f.open();
    struct Owner : IPatchManagerProxyOwner {
        IDspPatchManagerExtension* manager = nullptr;
        IDspPatchManagerExtension* getEnclosingPatchManager() override { return manager; }
        // With offset 10 and factor 4 the inner time is (time - 10) / 4. The division rounds
        // toward zero: 53 gives 43 / 4 = 10, and 7 gives -3 / 4 = 0, while 2 gives exactly -2.
        int64_t getClockOffset() override { return 10; }
        int32_t getOversamplingFactor() override { return 4; }
    } owner;
    owner.manager = f.manager.get();
    DspPatchManagerProxy proxy(&owner);
    const struct {
        int64_t time;
        int64_t inner;
    } times[] = {{10, 0}, {50, 10}, {53, 10}, {7, 0}, {2, -2}};
    for (const auto& t : times)
        EXPECT_EQ(proxy.toInnerTime(t.time), t.inner) << t.time;
    EXPECT_EQ(proxy.findByHostControl(23, -1), f.byHandle(2));
    EXPECT_EQ(proxy.createParameter(22), nullptr);
    EXPECT_EQ(proxy.getMidiChannel(), 0);
    EXPECT_EQ(proxy.getContainer(), nullptr);

    proxy.dispatchController(f.top, 210, 0x200000A, 1.0f, true, true);
    EXPECT_EQ(floatValue(f.byHandle(1)), 1.0f);
    // The event is due at inner time 50, so running 64 samples is enough for it to reach the sink.
    f.run(64);
    ASSERT_FALSE(f.sink->events.empty());
    EXPECT_EQ(f.sink->events.back().time, 50); // (210 - 10) / 4

    // This owner keeps its default null manager. The proxy must then return null from its lookups
    // and drop MIDI without touching a manager.
    Owner empty;
    DspPatchManagerProxy orphan(&empty);
    uint8_t cc[3] = {0xB0, 1, 2};
    orphan.onMidi(nullptr, 0, cc, 3, false); // no enclosing manager: nothing
    EXPECT_EQ(orphan.bindPlugByHandle(1, nullptr), nullptr);
    EXPECT_EQ(orphan.findByModuleParameter(0, 0), nullptr);
}
