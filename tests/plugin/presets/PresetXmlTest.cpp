// Preset XML: the writer byte for byte, the hash of the canonical text, the accepted roots and
// the "patch-list" values, and exact round trips whatever the process locale.
#include "plugin/presets/PresetXml.h"

#include "engine/patch/RawValues.h"
#include "sdk/StringUtils.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>

namespace {

// Each expected document starts with this text, and its newline is part of the byte comparison.
const char* const declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The defaults describe a parameter without MIDI data: controller -1 stands for none, as summary()
// also assumes, and sysex is empty.
ParamState state(std::int32_t dataType, std::vector<std::string> values, std::int32_t midi = -1,
                 std::u16string sysex = {}) {
    ParamState s;
    s.dataType = dataType;
    s.values = std::move(values);
    s.midiController = midi;
    s.sysex = std::move(sysex);
    return s;
}

// The raw default becomes the entry's single default value. A hostControl of -1 leaves the
// parameter unbound, so the reader tests expect its default to be filled in when a preset lacks
// it.
ParameterTableEntry entry(std::int32_t dataType, std::string defaultRaw, std::int32_t hostControl = -1,
                          bool ignoreProgramChange = false) {
    ParameterTableEntry e;
    e.dataType = dataType;
    e.defaultValues = {std::move(defaultRaw)};
    e.hostControl = hostControl;
    e.ignoreProgramChange = ignoreProgramChange;
    return e;
}

// A small table: float 1, int 2 (kept over program changes), text 3, the ProgramName host
// control 4, int 7.
ParameterTable fixtureTable() {
    // Handle 4 is the only entry bound to a host control, so it shows up in a read preset only
    // when the XML names it. The handles leave gaps, so the reader cases can use 8 and 99 as
    // handles the table does not know.
    ParameterTable table;
    table[1] = entry(DT_FLOAT, valueToRawFloat(0.25f));
    table[2] = entry(DT_INT, rawFromValue<std::int32_t>(7), -1, true);
    table[3] = entry(DT_TEXT, rawFromWideString(u"hello"));
    table[4] = entry(DT_TEXT, rawFromWideString(u"Init"), hostControlProgramName);
    table[7] = entry(DT_INT, rawFromValue<std::int32_t>(0));
    return table;
}

// "name|category|handle=value,value[midi:sysex];..." with values in their preset text.
std::string summary(const DawPreset& preset) {
    // Parameters appear in the container's iteration order, and the expected strings rely on that
    // being ascending by handle. A default-constructed preset gives "||", because both bars are
    // added even when name and category are empty.
    std::string out = preset.name + "|" + preset.category + "|";
    for (const auto& [handle, s] : preset.parameters) {
        out += std::to_string(handle) + "=";
        for (std::size_t i = 0; i < s.values.size(); ++i) {
            if (i)
                out += ',';
            // Raw values are turned into text according to the parameter's own data type, so a
            // wrong type changes the summary as well as a wrong value.
            out += presetValueText(s.dataType, s.values[i]);
        }
        // Either field alone is enough to print the bracket, so stray sysex without a controller
        // cannot pass unnoticed. Controller 20 with "F0 01" on handle 7 holding 5 gives "7=5[20:F0
        // 01];", and controller 4 without sysex gives "[4:]".
        if (s.midiController != -1 || !s.sysex.empty())
            out += "[" + std::to_string(s.midiController) + ":" + wideToUtf8(s.sysex) + "]";
        out += ";";
    }
    return out;
}

TEST(PresetXmlWriter, WritesTheDocumentByteForByte) {
    DawPreset full;
    full.name = "Fast Limiter";
    full.category = "Mastering";
    // Inserted first but expected last, since the output is sorted by signed handle: -3, 7, 9, 11,
    // 12, 3045102. Of its two values only 4 is expected, because the writer emits the first value
    // alone.
    full.parameters[3045102] = state(DT_FLOAT, {valueToRawFloat(4.0f), valueToRawFloat(9.0f)});
    full.parameters[-3] = state(DT_DOUBLE, {valueToRawDouble(0.1)});
    full.parameters[5] = state(DT_FLOAT, {}); // no value: not written
    full.parameters[7] = state(DT_INT, {rawFromValue<std::int32_t>(3)}, 20, u"F0 7F");
    full.parameters[9] = state(DT_BOOL, {valueToRawBool(true)}, -1, u"ignored without MIDI");
    // A controller with empty sysex must produce the MIDI attribute and no MIDI_SYSEX attribute at
    // all, rather than an empty one.
    full.parameters[11] = state(DT_INT, {rawFromValue<std::int32_t>(-12)}, 8, u"");
    // Holds the four characters &, ", < and >, which the expected attribute text shows as
    // entities.
    full.parameters[12] = state(DT_TEXT, {rawFromWideString(u"Rock & \"Roll\" <1>")});

    // The preset is held by reference, so the presets named in the table must outlive it. An empty
    // nameOverride means the preset's own name is used.
    struct Case {
        const char* name;
        const DawPreset& preset;
        std::uint32_t pluginId;
        const char* nameOverride;
        std::int32_t version;
        std::string expected;
    };
    const DawPreset empty;
    // Shared by both cases that use the full preset. It runs through the closing tag, so those
    // cases differ only in their opening tag.
    const std::string fullParams = "    <Param id=\"-3\" val=\"0.1\"/>\n"
                                   "    <Param id=\"7\" val=\"3\" MIDI=\"20\" MIDI_SYSEX=\"F0 7F\"/>\n"
                                   "    <Param id=\"9\" val=\"1\"/>\n"
                                   "    <Param id=\"11\" val=\"-12\" MIDI=\"8\"/>\n"
                                   "    <Param id=\"12\" val=\"Rock &amp; &quot;Roll&quot; &lt;1&gt;\"/>\n"
                                   "    <Param id=\"3045102\" val=\"4\"/>\n"
                                   "</Preset>\n";
    // The cases fix the attribute order as version, pluginId, name, category. The id is always
    // eight lowercase hex digits, so 0xABCDEF becomes "00abcdef". Versions -1 and 0 leave the
    // attribute out while 2 is written, and an empty name or category is left out too. A preset
    // with no parameters closes its root in the same tag.
    const Case cases[] = {
        {"empty unnamed preset", empty, 0, "", 0,
         std::string(declaration) + "<Preset pluginId=\"00000000\"/>\n"},
        {"override names an unnamed preset; version -1 omitted", empty, 0xABCDEF, "Mine", -1,
         std::string(declaration) + "<Preset pluginId=\"00abcdef\" name=\"Mine\"/>\n"},
        {"every attribute", full, 0x56783031, "", 2,
         std::string(declaration) +
             "<Preset version=\"2\" pluginId=\"56783031\" name=\"Fast Limiter\" category=\"Mastering\">\n" +
             fullParams},
        {"override wins over the own name; version 0 omitted", full, 1, "Other", 0,
         std::string(declaration) + "<Preset pluginId=\"00000001\" name=\"Other\" category=\"Mastering\">\n" +
             fullParams},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = writePresetXml(c.preset, c.pluginId, c.nameOverride, c.version);
        EXPECT_EQ(text, c.expected);
        // The string must not count a terminator among its characters. The size tinyxml2's printer
        // reports includes the terminating null, so a string built from that size unchanged would
        // end in one.
        EXPECT_EQ(text.find('\0'), std::string::npos);
    }
}

TEST(PresetXmlWriter, HashIsFnv1aOfTheCanonicalTextAndIgnoresThePluginId) {
    DawPreset empty;
    calcPresetHash(empty);
    // A pinned value: any change to the text written for an empty preset, even in whitespace or
    // attribute order, changes this hash.
    EXPECT_EQ(empty.hash, 0x1a83547e308987e9ull);
    // With no bytes to mix in, FNV-1a returns its 64-bit offset basis.
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);

    DawPreset base;
    base.parameters[1] = state(DT_FLOAT, {valueToRawFloat(0.5f)});
    calcPresetHash(base);
    // The hashed text is the one written with plugin id 0 and default name and version arguments,
    // so the same preset hashes alike whichever plugin id it is later saved under.
    EXPECT_EQ(base.hash, fnv1a64(writePresetXml(base, 0)));

    // Changes a copy of base and hashes it again, leaving base untouched, so each check below
    // measures exactly one change.
    auto variant = [&](auto change) {
        DawPreset p = copyPreset(base);
        change(p);
        calcPresetHash(p);
        return p.hash;
    };
    // These two flags have no place in the XML, so they must not affect the hash.
    EXPECT_EQ(variant([](DawPreset& p) { p.addToUndo = false, p.resetAll = true; }), base.hash);
    EXPECT_EQ(variant([](DawPreset& p) { p.parameters[1].values.push_back(valueToRawFloat(9.f)); }),
              base.hash)
        << "only first values are written";
    EXPECT_NE(variant([](DawPreset& p) { p.name = "A"; }), base.hash);
    EXPECT_NE(variant([](DawPreset& p) { p.category = "A"; }), base.hash);
    // This float is two representable steps above 0.5. The hash sees it because values are written
    // with enough digits to tell neighbouring floats apart.
    EXPECT_NE(variant([](DawPreset& p) { p.parameters[1].values[0] = valueToRawFloat(0.5000001f); }),
              base.hash);
    // The base has controller -1 and so no MIDI attribute; setting 3 adds one to the hashed text.
    EXPECT_NE(variant([](DawPreset& p) { p.parameters[1].midiController = 3; }), base.hash);
}

TEST(PresetXmlReader, AcceptsPresetBankParametersAndControllerRoots) {
    const ParameterTable table = fixtureTable();
    // Table parameters not bound to a host control and missing from a preset take defaults.
    const std::string defaults = "1=0.25;2=7;3=hello;7=0;";
    // The index picks a preset within a bank. An empty expectation is a safe marker for a failed
    // read, since summary() returns at least the two bars.
    struct Case {
        const char* name;
        std::string xml;
        int index;
        std::string expected; // summary(); "" for an empty preset with hash 0
    };
    // MIDI attributes count only if the root carries a pluginId attribute, and its presence is
    // enough: "zz" is not a number and still enables them. Handles outside the table, such as 99
    // and 8, are dropped. "1e999" overflows to infinity and is refused like "-inf". In the
    // Controller form with Parameter elements, handle 2, flagged ignoreProgramChange, stays at 7
    // despite val="9", whereas a Param element does change it.
    const Case cases[] = {
        {"factory preset",
         R"(<Preset pluginId="56783031" name="Fast Limiter"><Param id="1" val="0.5"/><Param id="99" val="1"/><Param id="4" val="Named"/></Preset>)",
         0, "Fast Limiter||1=0.5;2=7;3=hello;4=Named;7=0;"},
        {"Param without val is skipped",
         R"(<Preset name="P"><Param id="2"/><Param id="1" val="2"/></Preset>)", 0, "P||1=2;2=7;3=hello;7=0;"},
        {"non-finite numbers are refused: the default stays",
         R"(<Preset><Param id="1" val="nan"/><Param id="7" val="nan"/></Preset>)", 0, "||1=0.25;2=7;3=hello;7=0;"},
        {"an infinity is refused, a later finite value taken",
         R"(<Preset><Param id="1" val="-inf"/><Param id="1" val="1e999"/><Param id="1" val="0.5"/></Preset>)", 0,
         "||1=0.5;2=7;3=hello;7=0;"},
        {"handle listed twice keeps the last",
         R"(<Preset><Param id="1" val="1"/><Param id="1" val="2"/></Preset>)", 0, "||1=2;2=7;3=hello;7=0;"},
        {"MIDI read with pluginId",
         R"(<Preset pluginId="zz"><Param id="7" val="5" MIDI="20" MIDI_SYSEX="F0 01"/><Param id="2" val="1" MIDI="-1"/></Preset>)",
         0, "||1=0.25;2=1;3=hello;7=5[20:F0 01];"},
        {"MIDI ignored without pluginId",
         R"(<Preset><Param id="7" val="5" MIDI="20" MIDI_SYSEX="F0 01"/></Preset>)", 0,
         "||1=0.25;2=7;3=hello;7=5;"},
        {"bank, index past the end gives the last",
         R"(<Presets><Preset name="a"/><Preset name="b"/><Preset name="c" category="k"/></Presets>)", 5,
         "c|k|" + defaults},
        {"bank, second preset",
         R"(<Presets><Preset name="a"/><Preset name="b"/><Preset name="c"/></Presets>)", 1, "b||" + defaults},
        {"bank siblings of any name count", R"(<Presets><Preset name="a"/><Other name="o"/></Presets>)", 1,
         "o||" + defaults},
        {"Parameters root reads like Preset",
         R"(<Parameters name="n" category="c" pluginId="0"><Param id="3" val="x" MIDI="4"/></Parameters>)", 0,
         "n|c|1=0.25;2=7;3=x[4:];7=0;"},
        {"Controller with Param children",
         R"(<Controller><PatchManager><Parameters name="n"><Param id="1" val="3"/></Parameters></PatchManager></Controller>)",
         0, "n||1=3;2=7;3=hello;7=0;"},
        {"Controller parameters document",
         R"(<Controller><PatchManager><Parameters><Parameter Handle="1"><patch-list><s>0.75</s></patch-list></Parameter><Parameter Handle="2" val="9"/><Parameter Handle="8" val="1"/></Parameters></PatchManager></Controller>)",
         0, "||1=0.75;2=7;3=hello;7=0;"},
        {"Controller without children", "<Controller/>", 0, ""},
        {"Controller child without Parameters", "<Controller><PatchManager/></Controller>", 0, ""},
        {"bank without Preset", R"(<Presets><Other/></Presets>)", 0, ""},
        {"unknown root", R"(<Patch name="x"><Param id="1" val="1"/></Patch>)", 0, ""},
        {"not XML", "<Preset name=\"x\"><Param", 0, ""},
        {"empty text", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DawPreset preset = readPresetXml(table, c.xml, c.index);
        if (c.expected.empty()) {
            EXPECT_EQ(summary(preset), "||");
            // A zero hash marks that nothing was read. A valid but empty preset is different: its
            // hash is the nonzero value pinned in the writer test.
            EXPECT_EQ(preset.hash, 0u);
        } else {
            EXPECT_EQ(summary(preset), c.expected);
            // The hash is computed afresh on a copy, so the reader must return a hash that already
            // matches the final content, filled-in defaults included.
            DawPreset check = preset;
            calcPresetHash(check);
            EXPECT_EQ(preset.hash, check.hash);
        }
    }
}

TEST(PresetXmlReader, PatchListValuesFollowTheRepeatAndTokenRules) {
    struct Case {
        const char* name;
        const char* element;
        std::int32_t dataType;
        std::vector<std::string> expected; // preset texts of the values
    };
    // Values come from the children of patch-list and of its siblings, in document order, each
    // repeated as asked: repeat 3 of "0" followed by "1" gives 0,0,0,1. The element's own text
    // counts only when the children yield no value, and is then split at spaces except inside
    // quotes. Numbers are read from the leading part of the text, so "-4.5e1xyz" is -45 and "abc"
    // is 0, while NaN and infinities yield no value.
    const Case cases[] = {
        {"val only", R"(<P val="3"/>)", DT_INT, {"3"}},
        {"nothing", R"(<P/>)", DT_INT, {}},
        {"patch-list wins over val", R"(<P val="3"><patch-list><s>1</s></patch-list></P>)", DT_INT, {"1"}},
        {"repeat",
         R"(<P><patch-list><s repeat="3">0</s><s>1</s></patch-list></P>)",
         DT_INT,
         {"0", "0", "0", "1"}},
        {"repeat 0 and no text", R"(<P><patch-list><s repeat="0">5</s></patch-list></P>)", DT_INT, {}},
        {"negative repeat", R"(<P><patch-list><s repeat="-2">5</s><s>6</s></patch-list></P>)", DT_INT, {"6"}},
        {"siblings of any name",
         R"(<P><patch-list><s>1</s><x>9</x></patch-list><other><s>2</s></other></P>)",
         DT_INT,
         {"1", "9", "2"}},
        {"own text split into tokens",
         R"(<P><patch-list> 1  "2 5" '3'</patch-list></P>)",
         DT_TEXT,
         {"1", "2 5", "3"}},
        {"own text when every s repeats 0",
         R"(<P><patch-list>7<s repeat="0">5</s></patch-list></P>)",
         DT_INT,
         {"7"}},
        {"empty s", R"(<P><patch-list><s/></patch-list></P>)", DT_FLOAT, {"0"}},
        {"text values keep spaces",
         R"(<P><patch-list><s>Full Reset</s></patch-list></P>)",
         DT_TEXT,
         {"Full Reset"}},
        {"non-finite numbers are dropped",
         R"(<P><patch-list><s>nan</s><s repeat="2">inf</s><s>1</s></patch-list></P>)",
         DT_FLOAT,
         {"1"}},
        {"non-finite tokens and val are dropped", R"(<P><patch-list>1 NaN -Infinity 2</patch-list></P>)", DT_DOUBLE,
         {"1", "2"}},
        {"non-finite val", R"(<P val="nan"/>)", DT_FLOAT, {}},
        {"lenient numbers",
         R"(<P><patch-list><s>  -4.5e1xyz</s><s>abc</s></patch-list></P>)",
         DT_FLOAT,
         {"-45", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whitespace is preserved so that the leading and doubled spaces in the token case reach
        // the reader and it has to split them itself.
        tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
        ASSERT_EQ(doc.Parse(c.element), tinyxml2::XML_SUCCESS);
        std::vector<std::string> values;
        readPatchListInto(doc.RootElement(), values, c.dataType);
        std::vector<std::string> texts;
        // The reader stores raw values, so they are converted back to preset text before being
        // compared with the readable expectations.
        for (const auto& v : values)
            texts.push_back(presetValueText(c.dataType, v));
        EXPECT_EQ(texts, c.expected);
    }

    // A repeat count taken from a file must not decide how much memory is used: two billion copies
    // are cut to maxPatchListValues.
    tinyxml2::XMLDocument huge;
    ASSERT_EQ(huge.Parse(R"(<P><patch-list><s repeat="2000000000">1</s></patch-list></P>)"),
              tinyxml2::XML_SUCCESS);
    std::vector<std::string> values;
    readPatchListInto(huge.RootElement(), values, DT_INT);
    EXPECT_EQ(values.size(), maxPatchListValues);
    // A null element is accepted and leaves the values gathered so far in place; the vector is not
    // cleared.
    readPatchListInto(nullptr, values, DT_INT);
    EXPECT_EQ(values.size(), maxPatchListValues);
}

// The text is the shorter of fixed and exponent notation: 1e6 becomes "1e+06", five characters
// against seven, while 1234567 stays fixed. Negative zero keeps its sign, since losing it would
// change the raw bytes.
TEST(PresetXmlRoundTrip, NumbersAreShortestTextsThatReadBackExactly) {
    const struct {
        float value;
        const char* text;
    } floats[] = {{0.1f, "0.1"},
                  {4.0f, "4"},
                  {1e6f, "1e+06"},
                  {1234567.0f, "1234567"},
                  {0.3333333f, "0.3333333"},
                  {-0.0f, "-0"},
                  {1.17549435e-38f, "1.1754944e-38"}};
    for (const auto& f : floats)
        EXPECT_EQ(presetValueText(DT_FLOAT, valueToRawFloat(f.value)), f.text);
    // The double 0.1 needs its own conversion: the float 0.1f widened to double would print as
    // 0.10000000149011612.
    EXPECT_EQ(presetValueText(DT_DOUBLE, valueToRawDouble(0.1)), "0.1");
    EXPECT_EQ(presetValueText(DT_INT, rawFromValue<std::int32_t>(-5)), "-5");

    // The fixed seed makes the float samples the same on each run, so a failure can be reproduced.
    std::mt19937 random(1234);
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns, rather than random numbers in a range, spread the samples over the
        // whole exponent range, both signs and subnormals.
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        const double d = std::bit_cast<double>((std::uint64_t{random()} << 32) | random());
        // False only for NaN, which is left out because the reader refuses it.
        if (f == f) {
            const std::string raw = valueToRawFloat(f);
            // Raw strings are compared instead of numbers, so the round trip must be exact to the
            // bit; a lost sign on zero would fail here although 0 == -0.
            ASSERT_EQ(textToRaw(DT_FLOAT, presetValueText(DT_FLOAT, raw), {}), raw) << f;
        }
        if (d == d) {
            const std::string raw = valueToRawDouble(d);
            ASSERT_EQ(textToRaw(DT_DOUBLE, presetValueText(DT_DOUBLE, raw), {}), raw) << d;
        }
    }
}

TEST(PresetXmlRoundTrip, WriteReadWriteIsExactUnderACommaDecimalLocale) {
    tavrix::test::ScopedCommaLocale comma;
    // Without a comma locale the test would run under a point locale and prove nothing, so it is
    // reported as skipped rather than passed.
    if (!comma.active())
        GTEST_SKIP() << "no comma-decimal locale on this machine";

    // The numeric and bool defaults differ from the values set in the preset below. A parameter
    // the reader failed to take would therefore fall back to its default and show up as a
    // mismatch.
    ParameterTable table;
    table[1] = entry(DT_FLOAT, valueToRawFloat(0));
    table[2] = entry(DT_DOUBLE, valueToRawDouble(0));
    table[3] = entry(DT_TEXT, {});
    table[4] = entry(DT_INT, rawFromValue<std::int32_t>(0));
    table[5] = entry(DT_BOOL, valueToRawBool(false));
    DawPreset preset;
    preset.name = "Ünïcode & Co";
    preset.category = "Cat";
    preset.parameters[1] = state(DT_FLOAT, {valueToRawFloat(0.5f)}, 20, u"F0 7E 7F");
    preset.parameters[2] = state(DT_DOUBLE, {valueToRawDouble(-1.25e-7)});
    preset.parameters[3] = state(DT_TEXT, {rawFromWideString(u"a\u00e9\u4e2d")});
    // The smallest 32-bit integer, written as a subtraction because the literal 2147483648 does
    // not fit in an int.
    preset.parameters[4] = state(DT_INT, {rawFromValue<std::int32_t>(-2147483647 - 1)});
    preset.parameters[5] = state(DT_BOOL, {valueToRawBool(true)});
    calcPresetHash(preset);

    const std::string text = writePresetXml(preset, 0x56783031);
    // The decimal point is checked in the text itself, because a writer and reader that both used
    // the comma would still agree in the round trip.
    EXPECT_NE(text.find("val=\"0.5\""), std::string::npos) << text;
    EXPECT_NE(text.find("val=\"-1.25e-07\""), std::string::npos) << text;
    // The MIDI data on parameter 1 survives because the writer puts a pluginId on the root, which
    // the reader requires before it takes MIDI attributes.
    const DawPreset back = readPresetXml(table, text);
    EXPECT_EQ(summary(back), summary(preset));
    EXPECT_EQ(back.hash, preset.hash);
    // Writing the preset again compares the complete text, which covers details such as number
    // formatting and attribute order.
    EXPECT_EQ(writePresetXml(back, 0x56783031), text);
}

} // namespace
