// The parameter table built from a parameters document.
#include "plugin/state/ParameterTable.h"

#include "engine/patch/RawValues.h"
#include "engine/patch/DawPreset.h"
#include "plugin/presets/PresetXml.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

namespace {

// Each element tests a rule. Entries with persistant="0", without a handle or with handle -1 are
// left out, and so is the Meta element, while the element called Other is accepted. Handle 18
// appears twice to show which definition wins.
const char* const document = R"(<Parameters>
  <Meta Handle="19" val="1"/>
  <Parameter Handle="10" ValueType="6" RangeMinimum="-12.5" RangeMaximum="0" Index="1" MetaData="dropped"><patch-list><s>-0.5</s></patch-list></Parameter>
  <Parameter Handle="11" ValueType="0" MetaData="OFF,ON" val="1" ignoreProgramChange="1" Private="1"/>
  <Parameter Handle="12" ValueType="12" MetaData="meta" MIDI="-1" MIDI_SYSEX="F0"/>
  <Parameter Handle="13" ValueType="6" HostControl="7"/>
  <Parameter Handle="14" ValueType="3"/>
  <Parameter Handle="15" ValueType="1" HostControl="4"/>
  <Parameter Handle="16" persistant="0" val="1"/>
  <Parameter ValueType="6" val="1"/>
  <Parameter Handle="-1" val="1"/>
  <Other Handle="17" ValueType="4" MIDI="20" MIDI_SYSEX="F0 7F" MetaData="x"/>
  <Parameter Handle="18" ValueType="6" val="2" ignoreProgramChange="1"/>
  <Parameter Handle="18" ValueType="8" val="5"/>
  <Parameter Handle="20" persistant="7" ValueType="9"/>
</Parameters>)";

// The XML document ends with this function, so the tests read the table after its source is gone.
// The parse check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a
// value.
ParameterTable buildFromText(const char* text) {
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    EXPECT_EQ(doc.Parse(text), tinyxml2::XML_SUCCESS);
    ParameterTable table;
    buildParameterTable(table, doc.RootElement());
    return table;
}

// Turns the raw bytes of each default back into text according to the entry's type, so rows of
// different types compare as strings.
std::vector<std::string> texts(const ParameterTableEntry& e) {
    std::vector<std::string> out;
    for (const auto& v : e.defaultValues)
        out.push_back(presetValueText(e.dataType, v));
    return out;
}

TEST(ParameterTable, PersistentParametersBecomeEntriesWithTheirAttributes) {
    // With a decimal comma in force, a parser that follows the locale would stop at the point and
    // read "-12.5" as -12.
    tavrix::test::ScopedCommaLocale comma; // ranges are read without the locale either way
    const ParameterTable table = buildFromText(document);

    std::vector<std::int32_t> handles;
    for (const auto& [handle, e] : table)
        handles.push_back(handle);
    // The vectors are compared in order, so this also checks that the table iterates by ascending
    // handle.
    EXPECT_EQ(handles, (std::vector<std::int32_t>{10, 11, 12, 13, 14, 15, 17, 18, 20}));

    struct Expected {
        std::int32_t handle;
        std::int32_t dataType;
        std::vector<std::string> defaults;
        double minimum, maximum;
        std::u16string metadata;
        bool isPrivate, ignoreProgramChange;
        std::int32_t hostControl, index, midi;
        std::u16string sysex;
    };
    // Absent attributes show their fallbacks: a range of 0 to 10, and -1 for host control, index
    // and MIDI. Metadata survives on the integer and text rows but not on the float and switch
    // ones, and the sysex text is dropped where MIDI is -1. Row 18 holds only the second
    // definition, without the first one's ignoreProgramChange. Handle 13 has a test of its own
    // below.
    const Expected rows[] = {
        {10, DT_FLOAT, {"-0.5"}, -12.5, 0, u"", false, false, -1, 1, -1, u""},
        {11, DT_INT, {"1"}, 0, 10, u"OFF,ON", true, true, -1, -1, -1, u""},
        {12, DT_TEXT8, {""}, 0, 10, u"meta", false, false, -1, -1, -1, u""},
        {14, DT_DOUBLE, {"0"}, 0, 10, u"", false, false, -1, -1, -1, u""},
        {15, DT_TEXT, {""}, 0, 10, u"", false, false, 4, -1, -1, u""},
        {17, DT_BOOL, {"0"}, 0, 10, u"", false, false, -1, -1, 20, u"F0 7F"},
        {18, DT_INT, {"5"}, 0, 10, u"", false, false, -1, -1, -1, u""},
        {20, DT_INT64, {"0"}, 0, 10, u"", false, false, -1, -1, -1, u""},
    };
    for (const Expected& row : rows) {
        SCOPED_TRACE(row.handle);
        // The at call throws for a missing handle, so an absent entry fails the test instead of
        // being compared as an empty one.
        const ParameterTableEntry& e = table.at(row.handle);
        EXPECT_EQ(e.dataType, row.dataType);
        EXPECT_EQ(texts(e), row.defaults);
        EXPECT_EQ(e.rangeMinimum, row.minimum);
        EXPECT_EQ(e.rangeMaximum, row.maximum);
        EXPECT_TRUE(e.metadata == row.metadata);
        EXPECT_EQ(e.isPrivate, row.isPrivate);
        EXPECT_EQ(e.ignoreProgramChange, row.ignoreProgramChange);
        EXPECT_EQ(e.hostControl, row.hostControl);
        EXPECT_EQ(e.index, row.index);
        EXPECT_EQ(e.midiController, row.midi);
        EXPECT_TRUE(e.sysex == row.sysex);
    }
    // A parameter without values gets one zero value of its fixed size (none for text).
    EXPECT_EQ(table.at(14).defaultValues.front(), std::string(8, '\0'));
    EXPECT_EQ(table.at(15).defaultValues.front(), "");
}

TEST(ParameterTable, VoicePitchWithoutValuesGetsOneValuePerKey) {
    const ParameterTable table = buildFromText(document);
    const ParameterTableEntry& pitch = table.at(13);
    // This has to stop the test on failure, because the lambda below indexes the values without a
    // check.
    ASSERT_EQ(pitch.defaultValues.size(), 128u);
    auto key = [&](int k) {
        const std::string& raw = pitch.defaultValues[static_cast<std::size_t>(k)];
        EXPECT_EQ(raw.size(), 4u);
        return rawValueTo<float>(raw.data(), 4);
    };
    // The expected values follow 5 + (key - 69) / 12, one unit per octave: key 81 gives 6, key 0
    // gives 5 - 5.75 = -0.75 and key 127 about 9.83.
    EXPECT_EQ(key(69), 5.0f);
    EXPECT_NEAR(key(81), 6.0f, 1e-6f);
    EXPECT_NEAR(key(0), -0.75f, 1e-5f);
    EXPECT_NEAR(key(127), 5.0f + 58.0f / 12.0f, 1e-5f);

    ParameterTable none;
    // A null root element is valid input and leaves the table empty.
    buildParameterTable(none, nullptr);
    EXPECT_TRUE(none.empty());
}

} // namespace
