// Controller-side parameters: the field table, normalisation both ways, value texts, the
// messages the processor sends to a parameter, and the 50 ms window after such a message.
#include "plugin/controller/GuiClient.h"
#include "plugin/controller/MpController.h"
#include "plugin/controller/MpParameter.h"
#include "sdk/HostControls.h"
#include "sdk/PinDatatypes.h"
#include "tests/plugin/ControllerTestSupport.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

using plugintest::raw;
using plugintest::raw16;

// Copies the bytes into a string so they can be compared with EXPECT_EQ. A null view gives an
// empty string, exactly as a non-null view of size 0 does, so a check that must tell the two apart
// has to look at the data pointer itself.
std::string bytesOf(RawView view) {
    return view.data ? std::string(static_cast<const char*>(view.data), static_cast<std::size_t>(view.size))
                     : std::string();
}

// Reads a fixed-size field through memcpy, so the view needs no particular alignment. A size
// mismatch records a failure but does not end the test: the copy is skipped and a zero T is
// returned, so bytes past the end of the view are not read.
template <class T> T valueOf(RawView view) {
    T value{};
    EXPECT_EQ(view.size, static_cast<int64_t>(sizeof(T)));
    if (view.size == sizeof(T))
        std::memcpy(&value, view.data, sizeof(T));
    return value;
}

// Filled by position in brace lists throughout the tests, so a member added or moved here shifts
// the meaning of those lists.
struct ParameterSetup {
    int32_t datatype;
    double minimum;
    double maximum;
    std::u16string list;
    std::string value; // raw value of voice 0
};

// Sets the members directly instead of going through setFieldRaw, and passes a null controller, so
// the parameter is tested on its own. It starts with exactly one voice, even when the setup's
// value is empty.
std::unique_ptr<MpParameter_private> makeParameter(const ParameterSetup& setup) {
    auto p = std::make_unique<MpParameter_private>(nullptr, false);
    p->datatype = setup.datatype;
    p->rangeMinimum = setup.minimum;
    p->rangeMaximum = setup.maximum;
    p->enumList = setup.list;
    p->voiceValues = {setup.value};
    return p;
}

// Drops the result of the write; a test that cares whether the write was taken calls setFieldRaw
// itself.
void setNormalised(MpParameter& p, float v) {
    p.setFieldRaw(gmpi::FieldNormalized, sizeof v, &v, 0);
}

// ---- Normalisation ------------------------------------------------------------------------

struct NormalisationCase {
    // Also becomes the test's name, with other characters turned into underscores, so two cases
    // must still differ after that replacement.
    const char* what;
    ParameterSetup setup;
    // For a parameter with an item list this is the position in the list, not the stored number: 4
    // in "Off=0,2x=2,4x=4" is item 2, so 2.0. A stored number that matches no item reads as item
    // 0.
    double valueReal;   // getValueReal of the stored value
    // (value - minimum) / (maximum - minimum), held to 0..1; an empty range gives 0. With a list
    // it is index / (items - 1), and the numeric range plays no part.
    float normalised;   // getNormalised
    float write;        // a field-15 write ...
    std::string stored; // ... stores this raw value
};

class ParameterNormalisationTest : public ::testing::TestWithParam<NormalisationCase> {};

// The two reads must come before the write, because the write replaces the voice 0 value they are
// checked against.
TEST_P(ParameterNormalisationTest, ValueRealNormalisedAndWriteBack) {
    const NormalisationCase& c = GetParam();
    const auto owned = makeParameter(c.setup);
    MpParameter_private& p = *owned;
    EXPECT_DOUBLE_EQ(p.getValueReal(), c.valueReal);
    EXPECT_FLOAT_EQ(p.getNormalised(), c.normalised);
    setNormalised(p, c.write);
    EXPECT_EQ(p.value0(), c.stored);
}

// Some cases traced: on the range 18 down to 0, a write of 0.25 stores 18 - 4.5 = 13.5. On three
// items, 0.4 * 2 = 0.8 rounds to item 1. On the int range -10..0, 0.75 gives -2.5 and stores -3,
// where floor(x + 0.5) would give -2. The wrong-size float reads as 0, but the write still stores
// a full four-byte 1.0.
INSTANTIATE_TEST_SUITE_P(
    Types, ParameterNormalisationTest,
    ::testing::Values(
        NormalisationCase{"float -12..0", {DT_FLOAT, -12, 0, u"", raw(-3.0f)}, -3.0, 0.75f, 0.5f, raw(-6.0f)},
        NormalisationCase{
            "float below the range", {DT_FLOAT, -12, 0, u"", raw(-20.0f)}, -20.0, 0.0f, 0.0f, raw(-12.0f)},
        NormalisationCase{"float, empty range", {DT_FLOAT, 5, 5, u"", raw(5.0f)}, 5.0, 0.0f, 0.7f, raw(5.0f)},
        NormalisationCase{
            "int, empty range", {DT_INT, 3, 3, u"", raw(int32_t{3})}, 3.0, 0.0f, 1.0f, raw(int32_t{3})},
        NormalisationCase{"double", {DT_DOUBLE, 0, 100, u"", raw(25.0)}, 25.0, 0.25f, 0.5f, raw(50.0)},
        NormalisationCase{
            "downward float range", {DT_FLOAT, 18, 0, u"", raw(0.0f)}, 0.0, 1.0f, 0.25f, raw(13.5f)},
        NormalisationCase{"int list I,M,S at 2",
                          {DT_INT, 0, 10, u"I,M,S", raw(int32_t{2})},
                          2.0,
                          1.0f,
                          0.4f,
                          raw(int32_t{1})},
        NormalisationCase{"int list with values",
                          {DT_INT, 0, 10, u"Off=0,2x=2,4x=4", raw(int32_t{4})},
                          2.0,
                          1.0f,
                          1.0f,
                          raw(int32_t{4})},
        NormalisationCase{"int list, value of no item",
                          {DT_INT, 0, 10, u"Off=0,2x=2,4x=4", raw(int32_t{3})},
                          0.0,
                          0.0f,
                          0.5f,
                          raw(int32_t{2})},
        NormalisationCase{"int64 list",
                          {DT_INT64, 0, 10, u"A=10,B=20", raw(int64_t{20})},
                          1.0,
                          1.0f,
                          0.0f,
                          raw(int64_t{10})},
        NormalisationCase{"int rounds halves away from zero",
                          {DT_INT, -10, 0, u"", raw(int32_t{-5})},
                          -5.0,
                          0.5f,
                          0.75f,
                          raw(int32_t{-3})},
        NormalisationCase{"bool 0.5 stores false",
                          {DT_BOOL, 0, 1, u"", std::string(1, '\1')},
                          1.0,
                          1.0f,
                          0.5f,
                          std::string(1, '\0')},
        NormalisationCase{"wrong-size float reads 0",
                          {DT_FLOAT, 0, 10, u"", std::string(2, '\x7f')},
                          0.0,
                          0.0f,
                          0.1f,
                          raw(1.0f)}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "float
        // -12..0" becomes "float__12__0".
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// These conversions work from the argument and the setup, not from a stored value, which is why
// the values are left empty. A round trip need not return its input: 0.74 on three items is 1.48,
// which rounds to index 1 and comes back as 0.5. A bool counts 0.5 as 1 here, whereas a normalised
// write of 0.5 stores false.
TEST(ParameterNormalisation, NormalisedToRealAndBack) {
    struct Case {
        ParameterSetup setup;
        float normalised;
        double real;
        float back; // realToNormalised(real)
    };
    const Case cases[] = {
        {{DT_FLOAT, -12, 0, u"", {}}, 0.5f, -6.0, 0.5f},
        {{DT_BOOL, 0, 1, u"", {}}, 0.5f, 1.0, 1.0f},
        {{DT_BOOL, 0, 1, u"", {}}, 0.49f, 0.0, 0.0f},
        {{DT_INT, 0, 10, u"I,M,S", {}}, 0.74f, 1.0, 0.5f}, // an index
        {{DT_INT, 0, 10, u"I,M,S", {}}, 1.0f, 2.0, 1.0f},
        {{DT_INT, 0, 10, u"", {}}, 0.25f, 3.0, 0.3f}, // floor(2.5 + 0.5)
        {{DT_INT, 4, 4, u"", {}}, 0.5f, 4.0, 0.0f},   // empty range
        {{DT_TEXT, 0, 10, u"", {}}, 0.5f, 0.0, 0.0f},
    };
    for (const Case& c : cases) {
        const auto owned = makeParameter(c.setup);
        MpParameter_private& p = *owned;
        EXPECT_DOUBLE_EQ(p.normalisedToReal(c.normalised), c.real) << c.setup.datatype;
        EXPECT_FLOAT_EQ(p.realToNormalised(c.real), c.back) << c.setup.datatype;
    }
    // Out-of-range reals are held to 0..1; a list index past the end too.
    auto listOwned = makeParameter({DT_INT, 0, 10, u"I,M,S", {}});
    MpParameter_private& list = *listOwned;
    // Index 7 of three items would be 7 / 2 = 3.5 without the limit.
    EXPECT_FLOAT_EQ(list.realToNormalised(7), 1.0f);
    auto ceilingOwned = makeParameter({DT_FLOAT, -12, 0, u"", {}});
    MpParameter_private& ceiling = *ceilingOwned;
    EXPECT_FLOAT_EQ(ceiling.realToNormalised(-20), 0.0f);
    EXPECT_FLOAT_EQ(ceiling.realToNormalised(3), 1.0f);
    // Text is parsed as a real value and then normalised: (-3 + 12) / 12 = 0.75.
    EXPECT_FLOAT_EQ(ceiling.textToNormalised(u"-3"), 0.75f);
}

// A normalised number has no meaning for these types, so the write has to report no change and
// leave the stored bytes as they were, rather than overwrite them with a converted number.
TEST(ParameterNormalisation, NormalisedWriteLeavesTextAndBlobValuesAlone) {
    for (int32_t type : {DT_TEXT, DT_BLOB, DT_TEXT8}) {
        auto pOwned = makeParameter({type, 0, 10, u"", "abc"});
        MpParameter_private& p = *pOwned;
        const float v = 0.5f;
        EXPECT_FALSE(p.setFieldRaw(gmpi::FieldNormalized, sizeof v, &v, 0));
        EXPECT_EQ(p.value0(), "abc");
    }
}

// ---- Texts -----------------------------------------------------------------------------

TEST(ParameterText, FormatFloat) {
    // The automatic setting starts from three decimals and widens for small values until two
    // significant digits show: 0.003 needs four. Beyond eight decimals it falls back to three.
    // Exact ties go to the even digit, so 1000.25 with one decimal is 1000.2, and -0.5 with none
    // rounds to zero and then loses its sign.
    struct Case {
        float value;
        int32_t decimals;
        std::u16string text;
    };
    const Case cases[] = {
        {0.003f, formatFloatAutomatic, u"0.0030"},
        {12.0f, formatFloatAutomatic, u"12.000"},
        {0.5f, formatFloatAutomatic, u"0.500"},
        {0.0000001f, formatFloatAutomatic, u"0.00000010"}, // at most 8 decimals
        {1e-9f, formatFloatAutomatic, u"0.000"},           // too small to widen
        {-0.0004f, 3, u"0.000"},                           // no minus sign on zero
        {-0.5f, 0, u"0"},
        {-1.5f, 1, u"-1.5"},
        {-2.0f, 0, u"-2"},
        {1000.25f, 1, u"1000.2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatFloat(c.value, c.decimals), c.text) << c.value << " " << c.decimals;

    // Stays in force until the end of the test. The texts must keep the decimal point whatever the
    // locale says, so the formatter cannot depend on the C locale's separator.
    tavrix::test::ScopedCommaLocale comma;
    EXPECT_EQ(formatFloat(0.003f, formatFloatAutomatic), u"0.0030");
    EXPECT_EQ(formatFloat(-6.5f, 2), u"-6.50");
}

TEST(ParameterText, NormalisedToTextUsesItemsOrNumbers) {
    auto modeOwned = makeParameter({DT_INT, 0, 10, u"I,M,S", raw(int32_t{2})});
    MpParameter_private& mode = *modeOwned;
    EXPECT_EQ(mode.normalisedToText(0.4f), u"M");
    EXPECT_EQ(mode.normalisedToText(1.0f), u"S");
    EXPECT_EQ(mode.normalisedToText(0.0f), u"I");

    auto ceilingOwned = makeParameter({DT_FLOAT, -12, 0, u"", raw(0.0f)});
    MpParameter_private& ceiling = *ceilingOwned;
    EXPECT_EQ(ceiling.normalisedToText(0.5f), u"-6.000");

    auto flagOwned = makeParameter({DT_BOOL, 0, 1, u"", std::string(1, '\0')});
    MpParameter_private& flag = *flagOwned;
    EXPECT_EQ(flag.normalisedToText(0.7f), u"1.000");

    tavrix::test::ScopedCommaLocale comma;
    EXPECT_EQ(ceiling.normalisedToText(0.25f), u"-9.000");
    // Parsing has to ignore the locale as well. A parser that expected a comma would stop at the
    // point or reject the text.
    EXPECT_FLOAT_EQ(ceiling.textToNormalised(u"-6.0"), 0.5f);
}

// ---- The field table --------------------------------------------------------------------------

TEST(ParameterFieldTable, ReadsEveryField) {
    auto pOwned = makeParameter({DT_FLOAT, -12, 0, u"", raw(-3.0f)});
    MpParameter_private& p = *pOwned;
    p.name = u"CEILING";
    p.hint = "Ceiling|Set the maximum output level in dBFS.";
    p.midiController = 0x200004A;
    p.sysex = u"F0 7F";
    p.defaultValue = raw(0.0f);

    EXPECT_EQ(valueOf<float>(p.getFieldRaw(gmpi::FieldValue, 0)), -3.0f);
    EXPECT_EQ(bytesOf(p.getFieldRaw(gmpi::FieldShortName, 0)), raw16(u"CEILING"));
    // Both name fields are answered from the one name member.
    EXPECT_EQ(bytesOf(p.getFieldRaw(gmpi::FieldLongName, 0)), raw16(u"CEILING"));
    EXPECT_EQ(bytesOf(p.getFieldRaw(gmpi::FieldMenuItems, 0)), raw16(u"Learn=1, UnLearn, Edit..."));
    EXPECT_EQ(valueOf<int32_t>(p.getFieldRaw(gmpi::FieldMenuSelection, 0)), 0);
    EXPECT_EQ(valueOf<float>(p.getFieldRaw(gmpi::FieldRangeMinimum, 0)), -12.0f);
    EXPECT_EQ(valueOf<float>(p.getFieldRaw(gmpi::FieldRangeMaximum, 0)), 0.0f);
    EXPECT_EQ(valueOf<int32_t>(p.getFieldRaw(gmpi::FieldAutomation, 0)), 0x200004A);
    EXPECT_EQ(bytesOf(p.getFieldRaw(gmpi::FieldAutomationSysex, 0)), raw16(u"F0 7F"));
    EXPECT_EQ(bytesOf(p.getFieldRaw(gmpi::FieldDefault, 0)), raw(0.0f));
    EXPECT_EQ(bytesOf(p.getFieldRaw(gmpi::FieldGrab, 0)), std::string(1, '\0'));
    // Voice 3 does not exist here, yet the answer is voice 0's (-3 + 12) / 12 = 0.75. The value
    // field behaves differently and gives zeros for a missing voice.
    EXPECT_EQ(valueOf<float>(p.getFieldRaw(gmpi::FieldNormalized, 3)), 0.75f); // voice 0 whatever asked
    // The hint comes back as the narrow bytes it is stored in, while the names, menu items and
    // sysex come back as UTF-16.
    EXPECT_EQ(bytesOf(p.getFieldRaw(gmpi::FieldHint, 0)), "Ceiling|Set the maximum output level in dBFS.");
    // Field numbers with nothing to read give a null view. The pointer and the size are checked
    // directly because bytesOf would hide the difference from an empty field.
    for (int32_t field : {9, 10, 16, 18, -1}) {
        const RawView none = p.getFieldRaw(field, 0);
        EXPECT_EQ(none.data, nullptr) << field;
        EXPECT_EQ(none.size, 0) << field;
    }

    // A voice that does not exist and a value of the wrong size read as zeros of the type's size.
    EXPECT_EQ(bytesOf(p.getFieldRaw(gmpi::FieldValue, 5)), std::string(4, '\0'));
    EXPECT_EQ(bytesOf(p.getFieldRaw(gmpi::FieldValue, -1)), std::string(4, '\0'));
    // Two bytes cannot be a float, so the read gives four zero bytes rather than a short view that
    // a caller might copy four bytes from.
    p.voiceValues[0] = "xy";
    EXPECT_EQ(bytesOf(p.getFieldRaw(gmpi::FieldValue, 0)), std::string(4, '\0'));
}

// The same range, -2.5 to 7.5, is set for each type, but only double and float report it, each in
// its own width. Bool gives the single bytes 0 and 1, and the remaining types give the floats 0
// and 1, integers included. The menu is absent for DT_TEXT and DT_BLOB but present for DT_TEXT8.
TEST(ParameterFieldTable, RangeAndMenuByType) {
    struct Case {
        int32_t type;
        std::string minimum;
        std::string maximum;
        bool hasMenu;
    };
    const Case cases[] = {
        {DT_DOUBLE, raw(-2.5), raw(7.5), true},
        {DT_FLOAT, raw(-2.5f), raw(7.5f), true},
        {DT_BOOL, std::string(1, '\0'), std::string(1, '\1'), true},
        {DT_INT, raw(0.0f), raw(1.0f), true},
        {DT_INT64, raw(0.0f), raw(1.0f), true},
        {DT_TEXT, raw(0.0f), raw(1.0f), false},
        {DT_BLOB, raw(0.0f), raw(1.0f), false},
        {DT_TEXT8, raw(0.0f), raw(1.0f), true},
    };
    for (const Case& c : cases) {
        auto pOwned = makeParameter({c.type, -2.5, 7.5, u"", {}});
        MpParameter_private& p = *pOwned;
        EXPECT_EQ(bytesOf(p.getFieldRaw(gmpi::FieldRangeMinimum, 0)), c.minimum) << c.type;
        EXPECT_EQ(bytesOf(p.getFieldRaw(gmpi::FieldRangeMaximum, 0)), c.maximum) << c.type;
        EXPECT_EQ(p.getFieldRaw(gmpi::FieldMenuItems, 0).size > 0, c.hasMenu) << c.type;
    }
    auto textOwned = makeParameter({DT_TEXT, 0, 1, u"a,b", raw16(u"hello")});
    MpParameter_private& text = *textOwned;
    EXPECT_EQ(bytesOf(text.getFieldRaw(gmpi::FieldValue, 0)), raw16(u"hello")); // variable size as stored
    // One member, enumList, answers both this field and the file extension field.
    EXPECT_EQ(bytesOf(text.getFieldRaw(gmpi::FieldEnumList, 0)), raw16(u"a,b"));
    EXPECT_EQ(bytesOf(text.getFieldRaw(gmpi::FieldFileExtension, 0)), raw16(u"a,b"));
}

// setFieldRaw returns whether the write counts as a change, not whether it was accepted, so false
// can also mean that the bytes were already there or, for the default, that they were stored
// silently. The stored members are therefore checked as well as the result.
TEST(ParameterFieldTable, WritesOnlyTheWritableFields) {
    auto pOwned = makeParameter({DT_FLOAT, 0, 10, u"", raw(1.0f)});
    MpParameter_private& p = *pOwned;
    const std::string two = raw(2.0f);

    EXPECT_TRUE(p.setFieldRaw(gmpi::FieldValue, 4, two.data(), 0));
    EXPECT_FALSE(p.setFieldRaw(gmpi::FieldValue, 4, two.data(), 0)); // the same bytes
    EXPECT_TRUE(p.setFieldRaw(gmpi::FieldValue, 4, two.data(), 2));  // voices created up to 2
    EXPECT_EQ(p.getVoiceCount(), 3);
    // Writing voice 2 of a one-voice parameter also creates voice 1, which stays an empty string
    // until something is written to it.
    EXPECT_EQ(p.voiceValues[1], "");

    EXPECT_FALSE(p.setFieldRaw(gmpi::FieldDefault, 4, two.data(), 0)); // stored, not a change
    EXPECT_EQ(p.defaultValue, two);

    const char on = 1;
    EXPECT_TRUE(p.setFieldRaw(gmpi::FieldGrab, 1, &on, 0));
    EXPECT_FALSE(p.setFieldRaw(gmpi::FieldGrab, 1, &on, 0));
    EXPECT_TRUE(p.grabbed);

    // The size, data and voice are the ones that worked for the value field, so the refusal can
    // only come from the field number.
    for (int32_t field : {1, 5, 6, 7, 11, 12, 17, 99})
        EXPECT_FALSE(p.setFieldRaw(field, 4, two.data(), 0)) << field;
    // Hostile input: negative sizes, null data, absurd voices.
    EXPECT_FALSE(p.setFieldRaw(gmpi::FieldValue, -4, two.data(), 0));
    EXPECT_FALSE(p.setFieldRaw(gmpi::FieldValue, 4, nullptr, 0));
    EXPECT_FALSE(p.setFieldRaw(gmpi::FieldValue, 4, two.data(), -1));
    // The highest voice that can be addressed is maxVoices - 1. The limit keeps a single write
    // from growing the voice list without bound.
    EXPECT_FALSE(p.setFieldRaw(gmpi::FieldValue, 4, two.data(), MpParameter::maxVoices));
    // A normalised write must be exactly a float; two bytes are refused instead of being read past
    // their end.
    EXPECT_FALSE(p.setFieldRaw(gmpi::FieldNormalized, 2, two.data(), 0));
    // Still the three voices made earlier: the refused writes must be turned down before any voice
    // is created.
    EXPECT_EQ(p.getVoiceCount(), 3);
}

// The constructor alone has to set up the name, datatype and one zeroed voice from the id. The
// expected size is that of the type's raw value, with 0 for text because an empty text has no
// bytes.
TEST(ParameterFieldTable, HostControlParameterTakesItsRoleFromTheTable) {
    struct Case {
        int32_t id;
        int32_t type;
        std::size_t size;
    };
    for (const Case& c :
         {Case{54, DT_BOOL, 1}, Case{3, DT_INT, 4}, Case{61, DT_FLOAT, 4}, Case{4, DT_TEXT, 0}}) {
        KvParameter_vst3_hostControl p(nullptr, c.id);
        EXPECT_EQ(p.name, getHostControlName(c.id));
        EXPECT_EQ(p.datatype, c.type);
        EXPECT_EQ(p.getHostControl(), c.id);
        ASSERT_EQ(p.getVoiceCount(), 1);
        EXPECT_EQ(p.voiceValues[0], std::string(c.size, '\0'));
    }
}

// ---- Messages from the processor and the update window ---------------------------------------

class RecordingClient : public gmpi::api::IParameterObserver {
public:
    // Keeps its own copy of the bytes, since the pointer passed to onParameterUpdate need not stay
    // valid after the call returns.
    struct Call {
        int32_t handle, field, voice;
        std::string bytes;
    };
    // Offers no further interfaces: the out pointer is cleared so a caller never sees a stale one,
    // and the result is an error.
    int32_t queryInterface(const gmpi::MpGuid&, void** out) override {
        *out = nullptr;
        return -2;
    }
    // The fixture owns the client as a plain member, so references are not counted and release
    // must not delete anything.
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t onParameterUpdate(int32_t handle, int32_t field, int32_t voice, int32_t size,
                              const void* data) override {
        calls.push_back({handle, field, voice, std::string(static_cast<const char*>(data), size)});
        return 0;
    }
    std::vector<Call> calls;
};

// Builds the payload of a "ppc" message from the processor.
class Payload {
public:
    // The append methods return the object itself, so a message can be written as one chain in the
    // order its bytes are read.
    Payload& byte(uint8_t b) {
        bytes.push_back(static_cast<char>(b));
        return *this;
    }
    Payload& i32(int32_t v) {
        bytes += raw(v);
        return *this;
    }
    Payload& add(const std::string& b) {
        bytes += b;
        return *this;
    }
    // The stream is given a pointer into bytes, so the payload has to live through updateFromDsp.
    // A temporary at the head of a chain does, as it lasts to the end of the full expression.
    // Being const, deliver can also be used on the stored payloads of a table.
    void deliver(MpParameter& p, int32_t id) const {
        gmpi::hosting::memory_input_stream stream(bytes.data(), bytes.size());
        p.updateFromDsp(id, stream);
    }
    std::string bytes;
};

constexpr int32_t ppc = gmpi::hosting::makeMessageId("ppc");
constexpr int32_t lern = gmpi::hosting::makeMessageId("lern");

class ParameterFromProcessor : public ::testing::Test {
protected:
    // Both members exist by the time the body runs, so the client's address can be registered.
    // GoogleTest builds a new fixture for each test, so the recorded calls start empty.
    ParameterFromProcessor() : controller(nullptr, 4096) { controller.addGuiClient(&client); }
    MpController controller;
    RecordingClient client;
};

// For a fixed-size type the payload is a leading byte, then a voice number followed directly by
// its value, with voice -1 as the end mark. The clients get the raw value first and then its
// normalised form: (-35 + 70) / 70 = 0.5.
TEST_F(ParameterFromProcessor, MonophonicValueReachesTheClientsAsValueAndNormalised) {
    MpParameter_private p(&controller, false);
    p.handle = 7;
    p.datatype = DT_FLOAT;
    p.rangeMinimum = -70;
    p.rangeMaximum = 0;
    Payload().byte(1).i32(0).add(raw(-35.0f)).i32(-1).deliver(p, ppc);

    EXPECT_EQ(p.value0(), raw(-35.0f));
    ASSERT_EQ(client.calls.size(), 2u);
    EXPECT_EQ(client.calls[0].field, gmpi::FieldValue);
    EXPECT_EQ(client.calls[0].bytes, raw(-35.0f));
    EXPECT_EQ(client.calls[1].field, gmpi::FieldNormalized);
    EXPECT_EQ(client.calls[1].bytes, raw(0.5f));
    EXPECT_EQ(p.dspActivityTicks, MpParameter::activityTicks);
}

// Variable-size types carry a byte count between the voice number and the data: "abc" is three
// UTF-16 units, so 6. Voice 3 is the highest one named, so four voices exist afterwards, with 0
// and 2 created along the way.
TEST_F(ParameterFromProcessor, PolyphonicVariableSizeVoices) {
    MpParameter_private p(&controller, true);
    p.handle = 8;
    p.datatype = DT_TEXT;
    Payload().byte(0).i32(1).i32(6).add(raw16(u"abc")).i32(3).i32(2).add(raw16(u"z")).i32(-1).deliver(p, ppc);
    ASSERT_EQ(p.getVoiceCount(), 4);
    EXPECT_EQ(p.voiceValues[1], raw16(u"abc"));
    EXPECT_EQ(p.voiceValues[3], raw16(u"z"));
    ASSERT_EQ(client.calls.size(), 4u);
    // Two calls are made for each voice received, so the third call is the first one for voice 3.
    EXPECT_EQ(client.calls[2].voice, 3);
}

// The payloads run one after another on the same parameter, so a trace left by any of them shows
// in the final checks. Those aimed at voice 0 would damage "keep" if a value were stored before
// its count had been checked against the remaining bytes.
TEST_F(ParameterFromProcessor, MalformedMessagesStopWithoutHarm) {
    MpParameter_private p(&controller, true);
    p.handle = 9;
    p.datatype = DT_TEXT;
    p.voiceValues = {"keep"};
    const Payload cases[] = {
        Payload().byte(0).i32(0).i32(1000).add("ab"),                               // count past the payload
        Payload().byte(0).i32(0).i32(-5),                                           // negative count
        Payload().byte(0).i32(-7),                                                  // negative voice
        Payload().byte(0),                                                          // cut short
        Payload().byte(0).i32(MpParameter::maxVoices + 5).i32(2).add("xy").i32(-1), // voice too far
    };
    for (const Payload& c : cases)
        c.deliver(p, ppc);
    EXPECT_EQ(p.getVoiceCount(), 1);
    EXPECT_EQ(p.value0(), "keep");
    EXPECT_TRUE(client.calls.empty());

    Payload().i32(42).deliver(p, gmpi::hosting::makeMessageId("wxyz")); // other ids: nothing
    EXPECT_TRUE(client.calls.empty());
}

// This message is a bare int32 without voice or end mark. It changes the controller number and not
// the value, so a single call is expected, with no normalised update after it.
TEST_F(ParameterFromProcessor, LearnedControllerIsField11) {
    MpParameter_private p(&controller, false);
    p.handle = 10;
    p.datatype = DT_FLOAT;
    Payload().i32(0x200004A).deliver(p, lern);
    EXPECT_EQ(p.midiController, 0x200004A);
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(client.calls[0].field, gmpi::FieldAutomation);
    EXPECT_EQ(client.calls[0].bytes, raw(int32_t{0x200004A}));
}

// onTimer returns true while it wants further ticks. The message arms the window, four ticks keep
// it running and the fifth closes it by returning false.
TEST_F(ParameterFromProcessor, UpdateWindowEndsOnTheFifthTick) {
    MpParameter_private p(&controller, false);
    p.handle = 11;
    p.datatype = DT_FLOAT;
    Payload().byte(1).i32(0).add(raw(1.0f)).i32(-1).deliver(p, ppc);
    std::vector<bool> keepRunning;
    for (int tick = 0; tick < 5; ++tick)
        keepRunning.push_back(p.onTimer());
    EXPECT_EQ(keepRunning, (std::vector<bool>{true, true, true, true, false}));
    EXPECT_LE(p.dspActivityTicks, 0);

    // A second update inside the window only re-arms it.
    Payload().byte(1).i32(0).add(raw(2.0f)).i32(-1).deliver(p, ppc);
    p.onTimer();
    p.onTimer();
    Payload().byte(1).i32(0).add(raw(3.0f)).i32(-1).deliver(p, ppc);
    // The counter is set back to its full length, not added to: after two ticks and a new message
    // it is exactly activityTicks again, so a steady stream of updates keeps the window open
    // without lengthening it.
    EXPECT_EQ(p.dspActivityTicks, MpParameter::activityTicks);
}

} // namespace
