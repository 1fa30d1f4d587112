// Patch parameters: set-up from the patch document (attributes, patch-list initial values,
// the voice-pitch host control), normalised and raw changes with the range mapping, the
// controller's messages in ("ppc" framing, polyphonic re-sends, malformed payloads) and the
// "ppc" messages out with their byte counts, gates, restart requests and the type registry.
#include "engine/graph/PatchLoader.h"
#include "sdk/HostControls.h"
#include "tests/engine/PatchParameterTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace patchtest;
using gmpi::hosting::makeMessageId;

namespace {
// A compile-time integer, so it can be compared directly with the id field of a message header,
// the second of its three ints.
constexpr int32_t kPpc = makeMessageId("ppc");

// The voices and values of a "ppc" payload to the controller (after the origin byte).
struct PpcOut {
    // Stays 0 for an empty payload too, so a test that relies on it also checks the voices or the
    // payload size.
    uint8_t originByte = 0;
    // Voice numbers with their raw value bytes, in payload order. The bytes stay undecoded because
    // the same parser serves floats, texts and blobs.
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> voices;
    bool terminated = false;
};
// Walks the payload with a running offset. With variable set, each value has its own byte count in
// front and valueSize is ignored; otherwise valueSize applies to every voice. One float voice
// takes 1 + 4 + 4 + 4 = 13 bytes: origin, voice, value and the closing -1. The sizes in the
// payload must match the bytes that follow them.
PpcOut parsePpc(const std::vector<uint8_t>& payload, bool variable, int32_t valueSize) {
    PpcOut out;
    if (payload.empty())
        return out;
    out.originByte = payload[0];
    size_t pos = 1;
    // Needs room for a whole voice number. A payload that ends without -1 therefore leaves the
    // loop with terminated still false, which is how a test can tell the two endings apart.
    while (pos + 4 <= payload.size()) {
        const int32_t voice = intOf(payload, pos);
        pos += 4;
        if (voice == -1) {
            out.terminated = true;
            break;
        }
        int32_t size = valueSize;
        if (variable) {
            // The size counts bytes, not characters, and sits between the voice number and the
            // value.
            size = intOf(payload, pos);
            pos += 4;
        }
        out.voices.push_back(
            {voice, std::vector<uint8_t>(payload.begin() + static_cast<std::ptrdiff_t>(pos),
                                         payload.begin() + static_cast<std::ptrdiff_t>(pos + size))});
        pos += static_cast<size_t>(size);
    }
    return out;
}
} // namespace

// The last column cannot identify a type by itself: 20 and 30 share code 1, 21 and 24 share 9, and
// both 19 and 23 give -1. Variable-size types report a value size of 0, so callers have to ask
// isVariableSize() before they use valueSize().
TEST(PatchParameterRegistry, TypesByNumber) {
    const struct {
        int32_t number;
        bool variable;
        int32_t valueSize;
        int32_t typeCode;
    } cases[] = {{19, true, 0, -1},  {20, true, 0, 1},  {21, false, 4, 9}, {22, false, 4, 6},
                 {23, false, 1, -1}, {24, false, 4, 9}, {28, true, 0, 10}, {30, true, 0, 1}};
    ParameterTypeRegistry& registry = getParameterTypeRegistry();
    for (const auto& c : cases) {
        // create() hands over a new object that the caller owns, so it goes straight into a
        // unique_ptr.
        std::unique_ptr<dsp_patch_parameter_base> p(registry.create(c.number));
        ASSERT_NE(p, nullptr) << c.number;
        EXPECT_EQ(p->isVariableSize(), c.variable) << c.number;
        EXPECT_EQ(p->valueSize(), c.valueSize) << c.number;
        EXPECT_EQ(p->typeCode(), c.typeCode) << c.number;
    }
    // 25 lies in the gap between the registered 24 and 28. Unregistered and negative numbers give
    // a null pointer instead of a default type, so callers have to test the result.
    EXPECT_EQ(registry.create(25), nullptr);
    EXPECT_EQ(registry.create(-1), nullptr);
    EXPECT_FALSE(registry.add(22, &PersistanceRegister<dsp_patch_parameter_bool, 22>::create)); // taken
    EXPECT_FALSE(registry.has(99));
}

TEST(PatchParameterSetup, AttributesAndDefaults) {
    ManagerFixture f(managerXml(R"(<Parameter DataType="22" Handle="5" Module="3" ModuleParamId="2" Index="1"
        persistant="no" ignoreProgramChange="yes" RangeMinimum="-2.5" RangeMaximum="7" HostControl="-1"
        MIDI="33554439" MIDI_SYSEX="F0 7F" isPolyphonic="0"/>
      <Parameter DataType="21" Handle="6" MetaData="Off,On=5" persistant="maybe"/>
      <Parameter DataType="99" Handle="7"/>)"));
    auto& params = f.manager->parameters();
    // An assertion and not an expectation, because params[0] and params[1] are used below.
    ASSERT_EQ(params.size(), 2u); // the unknown type is skipped
    auto* p = params[0].get();
    EXPECT_EQ(p->handle, 5);
    EXPECT_EQ(p->moduleHandle, 3);
    EXPECT_EQ(p->moduleParameterId, 2);
    EXPECT_EQ(p->index, 1);
    EXPECT_FALSE(p->persistent);
    EXPECT_TRUE(p->ignoreProgramChange);
    // The attribute is decimal: 33554439 is 0x2000000 + 7.
    EXPECT_EQ(p->midiCode, 0x2000007);
    EXPECT_EQ(p->sysexTemplate, u"F0 7F");
    EXPECT_EQ(p->voiceCount(), 1);
    // The range accessors belong to the concrete class, so the cast also proves that DataType 22
    // created a float parameter.
    auto* ranged = dynamic_cast<dsp_patch_parameter_float*>(p);
    ASSERT_NE(ranged, nullptr);
    EXPECT_EQ(ranged->rangeMinimum(), -2.5f);
    EXPECT_EQ(ranged->rangeMaximum(), 7.0f);
    // The MIDI code was filed with the manager at once.
    EXPECT_EQ(f.manager->parametersForKey(0x2000007), std::vector<dsp_patch_parameter_base*>({p}));

    auto* e = dynamic_cast<dsp_patch_parameter_enum*>(params[1].get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getEnumList(), u"Off,On=5");
    EXPECT_TRUE(e->persistent); // a text that is no boolean keeps the default
    // Starts at 0 so that the 1 expected below can only have come from queryField(), which writes
    // through the reference. Field 7 is answered with result 0, while field 5 gives -1.
    int32_t type = 0;
    EXPECT_EQ(e->queryField(7, type), 0);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(e->queryField(5, type), -1);
}

TEST(PatchParameterSetup, InitialValues) {
    ManagerFixture f(managerXml(R"(
      <Parameter DataType="22" Handle="1" isPolyphonic="1" VoiceCount="128"><patch-list>1 2 3<s>7</s></patch-list></Parameter>
      <Parameter DataType="22" Handle="2" HostControl="7" isPolyphonic="1" VoiceCount="128"/>
      <Parameter DataType="24" Handle="3" isPolyphonic="1" VoiceCount="4"><patch-list><s repeat="2">9</s><x>4</x><s repeat="0">8</s><s repeat="5">6</s></patch-list></Parameter>
      <Parameter DataType="22" Handle="4" val="0.5"><foo/></Parameter>
      <Parameter DataType="22" Handle="5" val="0.5"/>
      <Parameter DataType="30" Handle="6" VoiceCount="2" isPolyphonic="1"><patch-list>"a b" 'c'</patch-list></Parameter>
      <Parameter DataType="22" Handle="7" VoiceCount="100000"/>)"));
    // The three tokens 1 2 3 do not spread over voices 0 to 2. The element claims voice 0, the
    // text lands on voice 1 where its last token wins, and voice 2 keeps 0.
    auto* tokens = f.byHandle(1);
    EXPECT_EQ(floatValue(tokens, 0), 7.0f); // the "s" element
    EXPECT_EQ(floatValue(tokens, 1), 3.0f); // the last token decides the voice after it
    EXPECT_EQ(floatValue(tokens, 2), 0.0f);

    // Without a patch-list this host control fills its voices from (voice - 69) / 12 + 5. Voice 69
    // gives 5, voice 81 is twelve steps higher and gives 6, and voice 0 gives -0.75.
    auto* pitch = f.byHandle(2);
    EXPECT_EQ(floatValue(pitch, 69), 5.0f);
    EXPECT_EQ(floatValue(pitch, 81), 6.0f);
    EXPECT_FLOAT_EQ(floatValue(pitch, 0), (0 - 69) / 12.0f + 5.0f);

    // Repeats, any element name after the first "s", repeat 0 sets nothing, and values
    // beyond the voice count are ignored.
    auto* ints = f.byHandle(3);
    ASSERT_EQ(ints->voiceCount(), 4);
    // Traced: repeat 2 puts 9 into voices 0 and 1, the "x" element puts 4 into voice 2, repeat 0
    // is passed over, and repeat 5 puts 6 into voice 3 and drops the four surplus copies.
    const int32_t expected[] = {9, 9, 4, 6};
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(intValue(ints, v), expected[v]) << v;

    EXPECT_EQ(floatValue(f.byHandle(4)), 0.5f); // children, no patch-list: "val"
    EXPECT_EQ(floatValue(f.byHandle(5)), 0.0f); // no children: every voice starts empty

    // The quotes keep "a b" together as one token, so the list holds two tokens and not three.
    auto* text = dynamic_cast<dsp_patch_parameter_string*>(f.byHandle(6));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getValue(0), u"c"); // quoted tokens; the last decides voice 0
    // The requested 100000 voices are cut to the limit, so a document cannot ask for unbounded
    // voice storage. VoiceCount takes effect here although isPolyphonic is absent.
    EXPECT_EQ(f.byHandle(7)->voiceCount(), dsp_patch_parameter_base::kMaxVoices);
}

TEST(PatchParameterNormalised, RangeMappingGrabAndTypes) {
    ManagerFixture f(managerXml(R"(
      <Parameter DataType="22" Handle="1" RangeMinimum="10" RangeMaximum="0"/>
      <Parameter DataType="24" Handle="2" RangeMinimum="0" RangeMaximum="10"/>
      <Parameter DataType="24" Handle="3" RangeMinimum="10" RangeMaximum="0"/>
      <Parameter DataType="21" Handle="4" MetaData="A,B,C=7"/>
      <Parameter DataType="23" Handle="5"/>
      <Parameter DataType="30" Handle="6"/>)"));
    f.open();
    // Flag 1 marks a change from MIDI. In the range 10 .. 0 a host's 0.25 counts up from the low
    // end and gives 2.5, while MIDI gives 10 + 0.25 * (0 - 10) = 7.5. Integers round the same
    // results to 3 and 8. An enum maps onto its entries and not its values: with A=0, B=1, C=7,
    // 0.5 picks the middle entry, 1, and 1.0 the last, 7. A bool switches on at exactly 0.5.
    const struct {
        int32_t handle;
        float x;
        int32_t flags;
        double expected;
    } cases[] = {
        {1, 0.25f, 0, 2.5}, // an inverted range turns host values round
        {1, 0.25f, 1, 7.5}, // ... but not MIDI
        {2, 0.25f, 0, 3.0}, // 2.5 rounds away from zero
        {2, 0.24f, 0, 2.0}, {3, 0.25f, 0, 3.0}, {3, 0.25f, 1, 8.0}, {4, 0.5f, 0, 1.0},
        {4, 1.0f, 0, 7.0},  {5, 0.49f, 0, 0.0}, {5, 0.5f, 0, 1.0},
    };
    // The order of the rows matters, because the read-backs after the loop use the value each
    // parameter was left with: 7.5 for handle 1, 2 for handle 2, 7 for handle 4 and true for
    // handle 5.
    for (const auto& c : cases) {
        auto* p = f.byHandle(c.handle);
        p->setNormalised(0, 0, c.x, c.flags);
        // A double holds floats and 32-bit integers exactly, so one exact comparison serves all
        // the types. The bool is read as its single raw byte.
        double v;
        if (c.handle == 1)
            v = floatValue(p);
        else if (c.handle == 5)
            v = p->rawValue(0).data[0];
        else
            v = intValue(p);
        EXPECT_EQ(v, c.expected) << c.handle << " " << c.x << " flags " << c.flags;
    }
    // Reading back maps the value straight through the range: 7.5 in 10 .. 0 is 0.25.
    EXPECT_FLOAT_EQ(f.byHandle(1)->getNormalised(0), 0.25f);
    EXPECT_FLOAT_EQ(f.byHandle(2)->getNormalised(0), 0.2f);
    // The inverse also goes by position in the list: value 7 is the last of three entries, so it
    // reads as 2 / 2 = 1.
    EXPECT_FLOAT_EQ(f.byHandle(4)->getNormalised(0), 1.0f);
    EXPECT_EQ(f.byHandle(5)->getNormalised(0), 1.0f);
    EXPECT_EQ(f.byHandle(6)->getNormalised(0), 0.0f);
    f.byHandle(6)->setNormalised(0, 0, 0.5f, 0); // texts have no normalised form
    EXPECT_EQ(f.byHandle(6)->rawValue(0).size, 0);

    // A host's NaN or infinity changes nothing, nor does a preset text that reads as one.
    auto* floating = f.byHandle(1);
    // Both entry points are tried, since each takes a number from outside. The equality check
    // would catch a stored NaN too, because NaN compares unequal to 7.5.
    for (float x : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
        floating->setNormalised(0, 0, x, 0);
        floating->setNormalisedFirstVoice(x);
        EXPECT_EQ(floatValue(floating), 7.5) << x;
    }
    // 1e999 is a well-formed number but too large for a float, so it would read as infinity and is
    // refused like the spelled-out forms. A refusal is reported by the false result.
    for (const char* text : {"nan", "inf", "-Infinity", "1e999"}) {
        EXPECT_FALSE(floating->setValueText(text, 0, 0)) << text;
        EXPECT_EQ(floatValue(floating), 7.5) << text;
    }
    // Proves that the refusals left the parameter usable. Text holds the plain value, so "2"
    // becomes 2.0 with no mapping through the range 10 .. 0.
    EXPECT_TRUE(floating->setValueText("2", 0, 0));
    EXPECT_EQ(floatValue(floating), 2.0);

    // A MIDI change while the control is held is ignored; a host change is not.
    auto* p = f.byHandle(2);
    f.send(2, "GRAB", {1});
    EXPECT_EQ(p->grabbed, 1);
    // Without the hold this would store 10. The 2 that stays comes from the last row for handle 2
    // in the table above.
    p->setNormalised(0, 0, 1.0f, 1);
    EXPECT_EQ(intValue(p), 2);
    p->setNormalised(0, 0, 1.0f, 0);
    EXPECT_EQ(intValue(p), 10);
    f.send(2, "GRAB", {0});
    p->setNormalised(0, 0, 0.0f, 1);
    EXPECT_EQ(intValue(p), 0);
}

TEST(PatchParameterTransmit, ChangesReachPlugsShellAndController) {
    ManagerFixture f(managerXml(R"(<Parameter DataType="22" Handle="1"/>
                                   <Parameter DataType="22" Handle="2" HostControl="21"/>)"));
    f.drive(1);
    f.open();
    // Discards whatever opening queued for the controller, so the checks below see just the
    // messages they cause themselves.
    f.shell.flush();
    auto* p = f.byHandle(1);

    // A host change: transmitted, reported to the shell, not sent to the controller.
    p->setNormalised(0, 0, 0.5f, 0);
    // The plugs are looked at after a block has run. The default range is 0 to 10, so 0.5 arrives
    // as 5.
    f.run(64);
    EXPECT_EQ(f.received().back(), 5.0f);
    ASSERT_FALSE(f.shell.changes.empty());
    EXPECT_EQ(f.shell.changes.back().handle, 1);
    EXPECT_EQ(floatOf(f.shell.changes.back().bytes), 5.0f);
    EXPECT_TRUE(f.shell.flush().empty());

    // The same value again: nothing at all.
    const size_t changes = f.shell.changes.size();
    const size_t received = f.received().size();
    p->setNormalised(0, 0, 0.5f, kChangeNotifyController);
    f.run(64);
    EXPECT_EQ(f.shell.changes.size(), changes);
    EXPECT_EQ(f.received().size(), received);
    EXPECT_TRUE(f.shell.flush().empty());

    // A MIDI change marks the voice for the controller: one "ppc", origin byte 0.
    p->setNormalised(0, 0, 0.25f, kChangeFromMidi);
    const auto out = f.shell.flush();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].handle, 1);
    EXPECT_EQ(out[0].id, kPpc);
    // 5 bytes of framing, the origin byte and the closing -1, plus 8 for one voice number and its
    // float.
    ASSERT_EQ(out[0].payload.size(), 5u + 8u);
    const PpcOut ppc = parsePpc(out[0].payload, false, 4);
    EXPECT_EQ(ppc.originByte, 0);
    ASSERT_EQ(ppc.voices.size(), 1u);
    EXPECT_EQ(ppc.voices[0].first, 0);
    EXPECT_EQ(floatOf(ppc.voices[0].second), 2.5f);
    EXPECT_TRUE(ppc.terminated);
    // Writing the message clears the voice's mark, and with no voice left waiting the origin is
    // reset as well, so the next change starts afresh.
    EXPECT_FALSE(p->isDirty(0));
    EXPECT_EQ(p->originFlag, 0);

    // A structural host control asks for a restart, unless applied quietly.
    auto* polyphony = f.byHandle(2);
    // Requests are compared with a starting count, so any made during set-up do not matter.
    const int before = f.shell.restartRequests;
    f.send(2, "ppc", raw(8.0f));
    EXPECT_EQ(f.shell.restartRequests, before + 1);
    polyphony->setValueText("9", 0, 0);
    // The second argument is the quiet flag. The value moves from 8 to 9, a real change to a
    // structural control, yet the counter stays where it was.
    polyphony->update(0, true);
    EXPECT_EQ(f.shell.restartRequests, before + 1);
    EXPECT_TRUE(f.shell.flush().empty()); // a change from the controller is not echoed back
}

// Only the host controls that change the engine's structure ask for a restart.
TEST(PatchParameterTransmit, StructuralHostControlsAskForARestart) {
    const struct {
        int hostControl;
        bool restarts;
    } cases[] = {{21, true},  {22, true},  {23, true},  {24, true},  {49, true},
                 {50, true},  {42, false}, {44, false}, {57, false}, {58, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostControl);
        // A fresh fixture for each control keeps values and request counts from carrying over. The
        // new parameter starts at 0, so the 8 sent below is a real change.
        ManagerFixture f(managerXml(std::string(R"(<Parameter DataType="22" Handle="2" HostControl=")") +
                                    std::to_string(c.hostControl) + R"("/>)"));
        f.drive(1);
        f.open();
        f.shell.flush();
        const int before = f.shell.restartRequests;
        f.send(2, "ppc", raw(8.0f));
        EXPECT_EQ(f.shell.restartRequests, before + (c.restarts ? 1 : 0));
    }
}

// Converting a float outside the range of int32_t, or a NaN, is undefined behaviour in C++, so
// these readers have to clamp before they convert.
TEST(PatchParameterTransmit, FloatsOutsideTheIntegerRangeSaturateWhereIntegersAreRead) {
    // Float parameters whose values are read as integers: the voice-allocation mode that goes
    // to the container, and the oversampling rate that the loader reads.
    ManagerFixture f(managerXml(R"(
      <Parameter DataType="22" Handle="1" HostControl="14" RangeMinimum="-1e38" RangeMaximum="1e38"/>
      <Parameter DataType="22" Handle="2" HostControl="23" Module="7"/>)"));
    f.open();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // 2.9e9 is the near miss: an ordinary float, yet above the largest int32_t, 2147483647. Values
    // in range are cut towards zero and not rounded, so -7.75 gives -7 and 3.5 gives 3, unlike the
    // normalised mapping, which rounds. Neighbouring rows hold different values, so each message
    // is a real change.
    const struct {
        float value;
        int32_t expected; // NaN: the default (0 for the voice setting, the fallback for the loader)
    } cases[] = {{1e30f, kMax}, {-1e30f, kMin}, {kInf, kMax}, {-kInf, kMin}, {std::nanf(""), 0},
                 {2.9e9f, kMax}, {-7.75f, -7}, {3.5f, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Cleared for each row so that the count of 1 below belongs to this message alone.
        f.top->calls.clear();
        f.send(1, "ppc", raw(c.value));
        ASSERT_EQ(f.top->count("voiceSetting"), 1);
        EXPECT_EQ(f.top->calls.back().b, c.expected);
        // A raw value is not limited to the parameter's range: handle 2 has the default 0 to 10
        // and still hands 1e30 to the reader.
        f.send(2, "ppc", raw(c.value));
        // -5 appears nowhere among the expected values, so getting it shows that the fallback was
        // taken and not a converted NaN.
        EXPECT_EQ(readHostControlInt(f.manager.get(), hostControlOversamplingRate, 7, -5),
                  std::isnan(c.value) ? -5 : c.expected);
    }
}

TEST(PatchParameterMessages, PolyphonicPpcResendsLaterVoices) {
    ManagerFixture f(
        managerXml(R"(<Parameter DataType="22" Handle="1" isPolyphonic="1" VoiceCount="8" Module="0"/>)"));
    f.drive(1);
    // Attached before open(), as in the gate test, so the container is known when the parameters
    // start up.
    f.manager->attachVoiceContainer(f.top);
    f.open();
    auto* p = f.byHandle(1);
    // Drops the reports made while opening, so the list compared below comes from the one message.
    f.shell.changes.clear();
    // Voice 1 unchanged, voice 2 changes, voice 3 unchanged but follows, voice 99 does not
    // exist (read and dropped).
    f.send(1, "ppc",
           Bytes().i32(1).f32(0.0f).i32(2).f32(4.0f).i32(99).f32(1.0f).i32(3).f32(0.0f).i32(-1).data);
    EXPECT_EQ(floatValue(p, 2), 4.0f);
    std::vector<int32_t> voices;
    for (const auto& c : f.shell.changes)
        voices.push_back(c.voice);
    // The list also fixes order and count: each voice once, in payload order. Voice 3 stands
    // behind voice 99 in the message, so its presence shows that the value bytes of an unknown
    // voice are consumed and reading goes on.
    EXPECT_EQ(voices, std::vector<int32_t>({2, 3}));
}

TEST(PatchParameterMessages, MalformedPayloadsAreDroppedWhole) {
    ManagerFixture f(managerXml(R"(<Parameter DataType="22" Handle="1" isPolyphonic="1" VoiceCount="4"/>
        <Parameter DataType="30" Handle="2"/>
        <Parameter DataType="28" Handle="3" isPolyphonic="1" VoiceCount="4"/>
        <Parameter DataType="22" Handle="4"/>
        <Parameter DataType="21" Handle="5" MetaData="A,B"/>)"));
    f.open();
    auto* poly = f.byHandle(1);
    auto* text = dynamic_cast<dsp_patch_parameter_string*>(f.byHandle(2));
    auto* blob = f.byHandle(3);
    auto* single = f.byHandle(4);
    auto* e = dynamic_cast<dsp_patch_parameter_enum*>(f.byHandle(5));

    // Several rows start with a valid voice, such as 9.0 for voice 0 with no terminator, or a
    // complete two-byte blob before one that claims 64 bytes. None of it may be applied, so the
    // message has to be checked to its end before the first value is stored. The length 0x7FFFFFFF
    // catches a bounds check that adds the length to an offset in 32 bits and overflows.
    const struct {
        const char* what;
        int32_t handle;
        const char* id;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"no terminator", 1, "ppc", Bytes().i32(0).f32(9.0f).data},
        {"value cut short", 1, "ppc", Bytes().i32(0).f32(9.0f).i32(1).u8(1).data},
        {"empty", 1, "ppc", {}},
        {"negative text length", 2, "ppc", Bytes().i32(-4).data},
        {"oversized text length", 2, "ppc", Bytes().i32(1000).i32(0x00410041).data},
        {"huge text length", 2, "ppc", Bytes().i32(0x7FFFFFFF).data},
        {"poly blob oversized", 3, "ppc",
         Bytes().i32(0).i32(2).u8(1).u8(2).i32(1).i32(64).u8(1).i32(-1).data},
        {"poly blob negative", 3, "ppc", Bytes().i32(0).i32(-1).i32(-1).data},
        {"float cut short", 4, "ppc", Bytes().u8(1).u8(2).data},
        {"CCID cut short", 4, "CCID", Bytes().u8(2).data},
        {"CCSX oversized", 4, "CCSX", Bytes().i32(50).i32(0x00410041).data},
        {"CCSX negative", 4, "CCSX", Bytes().i32(-1).data},
        {"meta oversized", 5, "meta", Bytes().i32(40).i32(0x00410041).data},
        {"meta float half", 4, "meta", Bytes().f32(1.0f).data},
        {"GRAB empty", 4, "GRAB", {}},
    };
    // Every parameter is checked after each row, not just the one addressed, so a write to a
    // neighbour shows up as well. Because no row may change anything, the set-up defaults hold
    // through the whole loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.send(c.handle, c.id, c.payload);
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ(floatValue(poly, v), 0.0f);
        EXPECT_EQ(text->getValue(0), u"");
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ(blob->rawValue(v).size, 0);
        EXPECT_EQ(floatValue(single), 0.0f);
        EXPECT_EQ(single->midiCode, -1);
        EXPECT_EQ(single->sysexTemplate, u"");
        EXPECT_EQ(single->grabbed, 0);
        EXPECT_EQ(e->getEnumList(), u"A,B");
        auto* ranged = dynamic_cast<dsp_patch_parameter_float*>(single);
        EXPECT_EQ(ranged->rangeMinimum(), 0.0f);
        EXPECT_EQ(ranged->rangeMaximum(), 10.0f);
    }

    // Well-formed messages after them still work, through the real queue framing too.
    gmpi::hosting::interThreadQue toEngine(4096);
    // Frames a message as the queue carries it: three ints for handle, id and payload byte count,
    // then the payload. The commit comes last, so header and payload are published together.
    auto push = [&](int32_t handle, const char* id, const std::vector<uint8_t>& payload) {
        const int32_t header[3] = {handle, makeMessageId(id), static_cast<int32_t>(payload.size())};
        toEngine.push(12, header);
        if (!payload.empty())
            toEngine.push(static_cast<int32_t>(payload.size()), payload.data());
        toEngine.commit();
    };
    // The faulty messages go first and to the same parameters as good ones after them. Delivery of
    // the later ones depends on stepping over a dropped message by the length in its header.
    push(1, "ppc", Bytes().i32(0).f32(9.0f).data); // no terminator
    push(2, "ppc", Bytes().i32(-4).data);
    push(1, "ppc", Bytes().i32(1).f32(2.0f).i32(-1).data);
    push(2, "ppc", Bytes().i32(4).put(u"ok", 4).data); // a byte count, then UTF-16
    push(4, "CCSX", Bytes().wide(u"F0").data);
    push(5, "meta", Bytes().wide(u"X,Y,Z").data);
    // Minimum first, then maximum. One float alone was refused above.
    push(4, "meta", Bytes().f32(-1.0f).f32(1.0f).data);
    toEngine.pollMessages(f.master.get());
    // Still 0: the 9 from the unterminated message was not applied, although the next message for
    // this parameter was.
    EXPECT_EQ(floatValue(poly, 0), 0.0f);
    EXPECT_EQ(floatValue(poly, 1), 2.0f);
    EXPECT_EQ(text->getValue(0), u"ok");
    EXPECT_EQ(single->sysexTemplate, u"F0");
    EXPECT_EQ(e->getEnumList(), u"X,Y,Z");
    auto* ranged = dynamic_cast<dsp_patch_parameter_float*>(single);
    EXPECT_EQ(ranged->rangeMinimum(), -1.0f);
    EXPECT_EQ(ranged->rangeMaximum(), 1.0f);
}

TEST(PatchParameterMessages, PpcOutByteCountsAndCutting) {
    ManagerFixture f(managerXml(R"(<Parameter DataType="19" Handle="1" isPolyphonic="1" VoiceCount="4"/>)"));
    f.open();
    auto* p = f.byHandle(1);
    p->setRaw(0, 1, "abc", 3, kChangeNotifyController);
    p->setRaw(0, 3, "defgh", 5, kChangeNotifyController);
    // 5 bytes of framing, then voice number, size and value for each waiting voice: 4 + 4 + 3 = 11
    // and 4 + 4 + 5 = 13. The limit of 100000 is far above the 29 bytes needed.
    EXPECT_EQ(p->queryMessageLength(100000), 5 + 11 + 13);

    // Too little room for the second voice: the first goes, then -1, and the rest waits.
    std::vector<uint8_t> buffer(12 + 5 + 11);
    gmpi::hosting::memory_output_stream out(buffer);
    // The limit covers the payload alone; the 12 header bytes come on top, as the length of 16
    // checked below shows.
    p->writeMessage(out, 5 + 11);
    EXPECT_EQ(intOf(buffer, 0), 1);
    EXPECT_EQ(intOf(buffer, 4), kPpc);
    EXPECT_EQ(intOf(buffer, 8), 16);
    const PpcOut first = parsePpc(std::vector<uint8_t>(buffer.begin() + 12, buffer.end()), true, 0);
    ASSERT_EQ(first.voices.size(), 1u);
    EXPECT_EQ(first.voices[0].first, 1);
    EXPECT_TRUE(first.terminated);
    // The marks are cleared voice by voice as values are written, so what did not fit is still
    // known.
    EXPECT_FALSE(p->isDirty(1));
    EXPECT_TRUE(p->isDirty(3));
    EXPECT_EQ(p->originFlag, 1); // kept while voices wait

    // The scheduler was asked again and sends the rest.
    const auto rest = f.shell.flush();
    ASSERT_FALSE(rest.empty());
    const PpcOut second = parsePpc(rest.back().payload, true, 0);
    ASSERT_EQ(second.voices.size(), 1u);
    EXPECT_EQ(second.voices[0].first, 3);
    EXPECT_EQ(std::string(second.voices[0].second.begin(), second.voices[0].second.end()), "defgh");
    EXPECT_EQ(p->originFlag, 0);
    // With no voice waiting, the length is still that of an empty message: the origin byte and the
    // closing -1.
    EXPECT_EQ(p->queryMessageLength(100000), 5);
}

TEST(PatchParameterGate, GateStartsAndReleasesVoices) {
    ManagerFixture f(managerXml(
        R"(<Parameter DataType="22" Handle="1" isPolyphonic="1" isPolyphonicGate="1" VoiceCount="128" Module="0"/>)"));
    f.drive(1);
    f.manager->attachVoiceContainer(f.top);
    // A shift between the two clocks, so that a time passed on unconverted would be noticed: 50
    // has to arrive as 1050.
    f.top->localOffset = 1000;
    f.open();
    auto* gate = f.byHandle(1);
    f.shell.changes.clear();
    // The vector from raw() is a temporary that lives to the end of this statement, long enough
    // for the call but not for a pointer kept afterwards. A gate of 0.5 is enough to start the
    // voice.
    gate->setRaw(50, 3, raw(0.5f).data(), 4, 0);
    ASSERT_EQ(f.top->count("noteOn"), 1);
    EXPECT_EQ(f.top->calls.back().time, 1050); // in the voice container's clock
    EXPECT_EQ(f.top->calls.back().a, 3);
    EXPECT_TRUE(f.shell.changes.empty()); // nothing sent to the plugs yet

    // The release differs from the start: the zero goes on to the plugs at once.
    gate->setRaw(60, 3, raw(0.0f).data(), 4, 0);
    EXPECT_EQ(f.top->count("noteOff"), 1);
    ASSERT_EQ(f.shell.changes.size(), 1u);
    EXPECT_EQ(f.shell.changes[0].voice, 3);
    EXPECT_EQ(floatOf(f.shell.changes[0].bytes), 0.0f);

    // A voice beyond the gate's voices is ignored.
    gate->setRaw(70, 200, raw(1.0f).data(), 4, 0);
    // The count is still 1 from voice 3. Voice 200 is outside the 128 voices of this gate.
    EXPECT_EQ(f.top->count("noteOn"), 1);
}

TEST(PatchParameterMidi, EchoAndLearnMessage) {
    ManagerFixture f(managerXml(R"(<Parameter DataType="22" Handle="1" MIDI="33554442"/>
                                   <Parameter DataType="30" Handle="2"/>)"));
    f.top->midiOut = true;
    f.open();
    auto* p = f.byHandle(1);
    // 5 in the default range 0 to 10 is 0.5 normalised. As a 7-bit value that is 0.5 * 127 = 63.5,
    // remembered as 63.
    p->setValueText("5", 0, 0);
    p->update(0, false);
    ASSERT_EQ(f.top->count("midi"), 1);
    EXPECT_EQ(f.top->calls.back().a, 10); // the code's low 7 bits as the channel
    EXPECT_EQ(f.top->calls.back().b, 0x200000A);
    EXPECT_FLOAT_EQ(f.top->calls.back().x, 0.5f);
    EXPECT_EQ(p->lastMidiValue(0), 63);
    f.byHandle(2)->update(0, false); // texts are not echoed
    EXPECT_EQ(f.top->count("midi"), 1);

    // Removes what the value change above queued, so "lern" has to be the sole message.
    f.shell.flush();
    p->setMidiController(0x2000011, true);
    const auto out = f.shell.flush();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].handle, 1);
    EXPECT_EQ(out[0].id, makeMessageId("lern"));
    EXPECT_EQ(out[0].payload, rawInt(0x2000011));

    // A queue without room for the whole message drops "lern"; the assignment stands.
    RecordingShell tiny(32);
    // The parameter writes through whichever shell it was given last, so a shell with a very small
    // queue can stand in for the full one.
    p->setShell(&tiny);
    const int32_t filler[4] = {0, 0, 2, 0};
    // "lern" needs 12 header bytes and 4 for the code. Filling in steps of 4 bytes until fewer
    // than 16 are free leaves too little room for it, whatever capacity the queue really has.
    while (tiny.toController.freeSpace() >= 16)
        tiny.toController.push(4, filler);
    p->setMidiController(0x2000012, true);
    EXPECT_EQ(p->midiCode, 0x2000012);
    EXPECT_EQ(f.manager->parametersForKey(0x2000012).size(), 1u);
    // Neither the filler, which is not committed, nor a part of "lern" comes out.
    EXPECT_TRUE(tiny.drain().empty());
    // tiny is destroyed before the fixture, since locals go in reverse order, so the parameter
    // must not be left pointing at it.
    p->setShell(&f.shell);
}

TEST(PatchParameterWatch, WatchedPlugsReportBackOnlyChanges) {
    ManagerFixture f(managerXml(R"(<Parameter DataType="28" Handle="1"/>
                                   <Parameter DataType="22" Handle="2"/>)"));
    f.open();
    f.shell.flush();
    auto* blob = f.byHandle(1);
    UPlug in(f.sink, DR_IN, DT_BLOB);
    // Gives the plug its value storage; valueAs() below needs it to exist.
    in.allocateValue();
    auto* value = in.valueAs<MpBlob>();
    const std::string frame(88, 'x');
    value->assignRaw(88, frame.data());

    blob->setFromWatchedPin(0, &in);
    auto out = f.shell.flush();
    ASSERT_EQ(out.size(), 1u);
    const PpcOut ppc = parsePpc(out[0].payload, true, 0);
    EXPECT_EQ(ppc.originByte, 0); // from a module, not from the controller's side
    ASSERT_EQ(ppc.voices.size(), 1u);
    EXPECT_EQ(ppc.voices[0].second.size(), 88u);
    // Remembered to show further down that the storage is reused and not replaced.
    const uint8_t* block = blob->rawValue(0).data;

    blob->setFromWatchedPin(0, &in); // unchanged: nothing
    EXPECT_TRUE(f.shell.flush().empty());
    // A shorter frame reuses the block.
    value->assignRaw(40, frame.data());
    blob->setFromWatchedPin(0, &in);
    // The block that held 88 bytes has room for 40, so the address stays the same. A frame that
    // changes size on each pass does not cost an allocation as long as it fits.
    EXPECT_EQ(blob->rawValue(0).data, block);
    EXPECT_EQ(f.shell.flush().size(), 1u);

    // A plug of another type writes nothing.
    UPlug text(f.sink, DR_IN, DT_TEXT);
    text.allocateValue();
    *text.valueAs<std::u16string>() = u"no";
    blob->setFromWatchedPin(0, &text);
    // 40 is the size of the last accepted frame.
    EXPECT_EQ(blob->rawValue(0).size, 40);

    // The first-voice normalised set: the range maps straight; the controller hears of it.
    auto* ranged = f.byHandle(2);
    ranged->setNormalisedFirstVoice(0.3f);
    EXPECT_FLOAT_EQ(floatValue(ranged), 3.0f);
    // setNormalised() with flags 0 leaves the controller uninformed; this call tells it without
    // being given a flag.
    EXPECT_EQ(f.shell.flush().size(), 1u);
}

TEST(PatchParameterRealTime, NoAllocationUnderParameterTraffic) {
    ManagerFixture f(managerXml(R"(
      <Parameter DataType="22" Handle="1" MIDI="33554442"/>
      <Parameter DataType="22" Handle="2" isPolyphonic="1" VoiceCount="16"/>
      <Parameter DataType="21" Handle="3" MetaData="A,B,C"/>
      <Parameter DataType="30" Handle="4"/>
      <Parameter DataType="28" Handle="5" isPolyphonic="1" VoiceCount="4"/>)"));
    f.drive(1);
    f.open();
    // Keeping a copy of every change would use the heap and spoil the measurement. The shell then
    // just counts, and changeCount is read at the end.
    f.shell.record = false;
    f.sink->events.clear();
    gmpi::hosting::interThreadQue toEngine(1 << 16);
    const auto poly = Bytes().i32(3).f32(1.0f).i32(7).f32(2.0f).i32(-1).data;
    // 8 is the size in bytes of four UTF-16 units.
    const auto text = Bytes().i32(8).put(u"abcd", 8).data;
    const auto blobs = Bytes().i32(1).i32(5).put("hello", 5).i32(-1).data;
    auto push = [&](int32_t handle, const char* id, const std::vector<uint8_t>& payload) {
        const int32_t header[3] = {handle, makeMessageId(id), static_cast<int32_t>(payload.size())};
        toEngine.push(12, header);
        toEngine.push(static_cast<int32_t>(payload.size()), payload.data());
        toEngine.commit();
    };
    // Warm up: every text and blob reaches its largest size once.
    push(4, "ppc", text);
    push(5, "ppc", blobs);
    toEngine.pollMessages(f.master.get());
    f.run(64);
    f.shell.flush();

    const std::vector<uint8_t> learn = rawInt(-2);
    int64_t allocations = 0;
    for (int block = 0; block < 300; ++block) {
        push(2, "ppc", poly);
        push(4, "ppc", text);
        push(5, "ppc", blobs);
        push(1, "GRAB", {static_cast<uint8_t>(block % 2)});
        // Starts after the pushes, because the payload vector built for GRAB uses the heap itself.
        // The count covers the receiving side: polling, MIDI, the block and the replies.
        tavrix::test::ScopedAllocationCount count;
        toEngine.pollMessages(f.master.get());
        // The value runs through 0, 0.5 and 1, one for each entry of A, B, C, so it keeps
        // changing. The time moves through the 64 samples of the block.
        f.manager->setByHandleNormalised(f.master->getSampleClock() + block % 64, 3, (block % 3) / 2.0f, 0);
        // Controller 10 matches the low bits of handle 1's code, 0x200000A. GRAB holds that
        // parameter in odd blocks, so both the ignored and the applied path are run.
        const uint8_t cc[3] = {0xB0, 10, static_cast<uint8_t>(block % 128)};
        f.manager->onMidi(nullptr, f.master->getSampleClock(), cc, 3, false);
        const uint8_t entry[3] = {0xB0, 6, static_cast<uint8_t>(block % 100)};
        f.manager->onMidi(nullptr, f.master->getSampleClock(), entry, 3, false);
        // Six times in 300 blocks. The controller number, 20 + block / 50, runs from 20 to 25, so
        // a new one arrives each time.
        if (block % 50 == 0) {
            gmpi::hosting::memory_input_stream in(learn.data(), learn.size());
            f.byHandle(3)->receiveMessage(makeMessageId("CCID"), in, 4);
            const uint8_t learnCc[3] = {0xB0, static_cast<uint8_t>(20 + block / 50), 64};
            f.manager->onMidi(nullptr, f.master->getSampleClock(), learnCc, 3, false);
        }
        f.run(64); // the scheduler writes the "ppc" replies at the end of the block
        allocations += count.count();
        // Nothing reads this queue during the loop. Left alone it would fill up, and later blocks
        // would measure dropped messages instead of written ones.
        f.shell.toController.reset();
    }
    EXPECT_EQ(allocations, 0);
    // Guards against an empty success: zero allocations mean little unless the traffic reached the
    // plugs, here more than once per block on average.
    EXPECT_GT(f.shell.changeCount, 300);
}

TEST(PatchParameterRealTime, EveryControllerMessageIsHandledWithoutTheHeap) {
    ManagerFixture f(managerXml(R"(
      <Parameter DataType="22" Handle="1" MIDI="33554442"/>
      <Parameter DataType="21" Handle="2" MetaData="A,B,C"/>
      <Parameter DataType="20" Handle="3" MetaData="wav"/>
      <Parameter DataType="19" Handle="4" MetaData="txt"/>
      <Parameter DataType="28" Handle="5" isPolyphonic="1" VoiceCount="4"/>
      <Parameter DataType="22" Handle="6" isPolyphonic="1" VoiceCount="8"/>)"));
    f.open();
    f.shell.record = false;
    // The blob voices already hold values of the size that will arrive, so only the message
    // itself is at stake (a value that outgrows its voice takes a larger block, by design).
    const std::vector<uint8_t> large(3000, 9);
    // Grown in advance through the storage itself, so the message below finds blocks of 3000 bytes
    // already in place.
    for (int32_t v = 0; v < 4; ++v)
        f.byHandle(5)->storage(v)->setValue(large.data(), static_cast<int32_t>(large.size()), 0);
    // Each voice takes 4 + 4 + 3000 bytes, so with the closing -1 the payload is 12036 bytes long.
    // A handler that first copied it into a growing buffer would be caught.
    Bytes blobs;
    for (int32_t v = 0; v < 4; ++v)
        blobs.i32(v).i32(static_cast<int32_t>(large.size())).put(large.data(), large.size());
    blobs.i32(-1);
    Bytes floats;
    for (int32_t v = 0; v < 8; ++v)
        floats.i32(v).f32(static_cast<float>(v));
    floats.i32(-1);
    // Longer than the small-string buffers of the common standard libraries, as the list below is,
    // so storing them without the heap depends on room reserved beforehand.
    const std::u16string sysex = u"F0 7F 01 02 03 04 05 06 07 08 09 0A 0B 0C F7";
    const std::u16string list = u"Off=0,Soft=1,Medium=2,Hard=3,Brickwall=4";
    const struct {
        const char* name;
        int32_t handle;
        const char* id;
        std::vector<uint8_t> payload;
    } messages[] = {
        {"CCSX", 1, "CCSX", Bytes().wide(sysex).data},
        {"enum meta", 2, "meta", Bytes().wide(list).data},
        {"file-name meta", 3, "meta", Bytes().wide(u"aiff;wav;flac;ogg;mp3;w64").data},
        {"8-bit file-name meta", 4, "meta", Bytes().text("aiff;wav;flac;ogg;mp3;w64").data},
        {"range meta", 1, "meta", Bytes().f32(-5.0f).f32(5.0f).data},
        {"first large polyphonic blob ppc", 5, "ppc", blobs.data},
        {"polyphonic float ppc", 6, "ppc", floats.data},
        {"GRAB", 1, "GRAB", {1}},
    };
    for (const auto& m : messages) {
        // -1 cannot be a real count, so a measurement that was not taken would fail the check.
        int64_t allocations = -1;
        {
            // The inner scope keeps the counted stretch down to the one call. The result is copied
            // out before the expectation, whose failure text may allocate.
            tavrix::test::ScopedAllocationCount count;
            f.send(m.handle, m.id, m.payload);
            allocations = count.count();
        }
        EXPECT_EQ(allocations, 0) << m.name;
    }
    // The effects are checked as well, because a handler that simply dropped these messages would
    // also allocate nothing.
    EXPECT_EQ(f.byHandle(1)->sysexTemplate, sysex);
    EXPECT_EQ(dynamic_cast<dsp_patch_parameter_enum*>(f.byHandle(2))->getEnumList(), list);
    EXPECT_EQ(dynamic_cast<dsp_patch_parameter_text*>(f.byHandle(3))->getFileExtension(),
              u"aiff;wav;flac;ogg;mp3;w64");
    EXPECT_EQ(dynamic_cast<dsp_patch_parameter_text8*>(f.byHandle(4))->getFileExtension(),
              "aiff;wav;flac;ogg;mp3;w64");
    EXPECT_EQ(f.byHandle(5)->rawValue(3).size, 3000);
    EXPECT_FLOAT_EQ(floatValue(f.byHandle(6), 7), 7.0f);

    // A text longer than the room kept for it is dropped whole; the old one stays.
    const std::u16string huge(dsp_patch_parameter_base::kReservedTextChars + 1, u'x');
    f.send(1, "CCSX", Bytes().wide(huge).data);
    f.send(2, "meta", Bytes().wide(huge).data);
    EXPECT_EQ(f.byHandle(1)->sysexTemplate, sysex);
    EXPECT_EQ(dynamic_cast<dsp_patch_parameter_enum*>(f.byHandle(2))->getEnumList(), list);
}
