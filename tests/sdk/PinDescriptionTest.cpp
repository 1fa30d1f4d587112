// Pin descriptions: default normalisation, the three ways of building one, and the pin
// flag attribute table.
#include "sdk/InterfaceObject.h"

#include "sdk/HostControls.h"
#include "sdk/PinDatatypes.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds pin descriptions from a pin list entry, a static table entry and a module XML record, and
// checks that the three agree where they share rules and differ where they should. One table of
// defaults is run through the normaliser and the three constructors, once in the usual locale and
// once with a decimal comma. The build tests then follow where parameter ids, field ids and host
// controls come from on each path. The last test fixes the names, order and bits of the flag
// attribute table.
std::string narrow(std::u16string_view s) {
    return std::string(s.begin(), s.end());
}

// One default before and after normalising. An empty expected text stands for a default of zero or
// one that does not parse, for the numeric types.
struct DefaultCase {
    int datatype;
    std::u16string text;
    std::u16string expected;
};

const std::vector<DefaultCase>& defaultCases() {
    // Floating types are parsed and written with three significant digits: 12345 becomes 1.23e+04,
    // and 4000 becomes 4e+03 because its exponent reaches the digit count. Whole-number types keep
    // the leading number, so -12abc gives -12, and drop zero. Text, blob and class values pass
    // through untouched, even a lone 0, and so do the type numbers 7 and 40.
    static const std::vector<DefaultCase> cases = {
        {DT_FLOAT, u"", u""},
        {DT_FLOAT, u"0.000", u""},
        {DT_FLOAT, u"-0", u""},
        {DT_FLOAT, u"abc", u""},
        {DT_FLOAT, u"2.50", u"2.5"},
        {DT_FLOAT, u"12345", u"1.23e+04"},
        {DT_FLOAT, u"0.5", u"0.5"},
        {DT_FLOAT, u"10", u"10"},
        {DT_FLOAT, u"4000", u"4e+03"},
        {DT_FLOAT, u"-0.25", u"-0.25"},
        {DT_FLOAT, u"  7.5volts", u"7.5"},
        {DT_FLOAT, u"2,5", u"2"}, // a comma is never a decimal point
        {DT_AUDIO, u"5", u"5"},
        {DT_AUDIO, u"0.0", u""},
        {DT_DOUBLE, u"0.123456", u"0.123"},
        {DT_DOUBLE, u"1e-10", u"1e-10"},
        {DT_INT, u"007", u"7"},
        {DT_INT, u"0", u""},
        {DT_INT, u"-12abc", u"-12"},
        {DT_INT, u"x", u""},
        {DT_BOOL, u"1", u"1"},
        {DT_ENUM, u"-1", u"-1"},
        {DT_ENUM, u"+3", u"3"},
        {DT_INT64, u"5000000000", u"5000000000"},
        {DT_INT64, u"0000", u""},
        {DT_TEXT, u"0", u"0"},
        {DT_TEXT, u" a text ", u" a text "},
        {DT_TEXT8, u"0.50", u"0.50"},
        {DT_BLOB, u"0", u"0"},
        {DT_CLASS, u"0.5,0.5", u"0.5,0.5"},
        {DT_BLOB2, u"00", u"00"},
        {7, u"0", u"0"},
        {40, u"0.0", u"0.0"},
        {DT_MIDI, u"1", u""},
    };
    return cases;
}

// Shared by the plain and the locale test. Each row goes through the static function first and
// then through the three constructors, so a constructor that stored its text unprocessed would
// fail here.
void checkDefaultCases() {
    for (const auto& c : defaultCases()) {
        // The three constructors share one row, so the trace names the type and text that failed.
        SCOPED_TRACE("type " + std::to_string(c.datatype) + " '" + narrow(c.text) + "'");
        EXPECT_EQ(InterfaceObject::normaliseDefault(c.datatype, c.text), c.expected);
        // Every constructor stores the normalised form.
        const InterfaceObject listed(nullptr, u"p", 0, c.datatype, c.text, u"", 0, u"", nullptr);
        EXPECT_EQ(listed.getDefault(), c.expected);
        // The entry holds a bare pointer to the text. That is fine because the table is static and
        // outlives it.
        const StaticPinDescription entry{
            u"p", 0, static_cast<uint8_t>(c.datatype), c.text.c_str(), nullptr, 0, nullptr};
        EXPECT_EQ(InterfaceObject(0, entry).getDefault(), c.expected);
        // Fields not set here keep the record's own defaults; the type and the text are what this
        // check depends on.
        XmlPinRecord record;
        record.datatype = static_cast<uint8_t>(c.datatype);
        record.defaultValue = c.text;
        EXPECT_EQ(InterfaceObject(0, record).getDefault(), c.expected);
    }
}

TEST(PinDescriptionDefault, NormalisedByDatatype) {
    checkDefaultCases();
}

TEST(PinDescriptionDefault, LocaleDoesNotChangeNormalisation) {
    // The object has to stay in scope during the whole run, as the checks depend on the locale it
    // sets.
    tavrix::test::ScopedCommaLocale comma;
    if (!comma.active()) {
        // Without such a locale the run would repeat the previous test and prove nothing, so it is
        // reported as skipped instead of passed.
        GTEST_SKIP() << "no comma-decimal locale on this machine";
    }
    // A parser that followed the locale would read 2,5 as two and a half and stop at the point in
    // 2.50; the rows expect 2 and 2.5 as before.
    checkDefaultCases();
}

TEST(PinDescriptionFlags, AudioInputsGainTheNonLinearBit) {
    struct Case {
        int direction;
        int datatype;
        uint32_t flags;
        uint32_t expected;
    };
    // The bit is added when three things hold: direction 0, audio type and no PF_LINEAR_INPUT. A
    // bit that is already there stays, and other flags are kept, as the PF_PRIVATE row shows.
    const std::vector<Case> cases = {
        {0, DT_AUDIO, 0, PF_NONLINEAR_AUDIO_INPUT},
        {0, DT_AUDIO, PF_PRIVATE, PF_PRIVATE | PF_NONLINEAR_AUDIO_INPUT},
        {0, DT_AUDIO, PF_LINEAR_INPUT, PF_LINEAR_INPUT},
        {0, DT_AUDIO, PF_NONLINEAR_AUDIO_INPUT, PF_NONLINEAR_AUDIO_INPUT},
        {1, DT_AUDIO, 0, 0},
        {0, DT_FLOAT, 0, 0},
        {0, DT_MIDI, PF_PARAMETER, PF_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("direction " + std::to_string(c.direction) + " type " + std::to_string(c.datatype) +
                     " flags " + std::to_string(c.flags));
        const InterfaceObject listed(nullptr, u"p", c.direction, c.datatype, u"", u"", c.flags, u"", nullptr);
        EXPECT_EQ(listed.getFlags(), c.expected);
        // This answer depends on the linear flag alone. Direction and type do not matter, so the
        // output row and the float row report true as well.
        EXPECT_EQ(listed.isNotLinearInput(), (c.flags & PF_LINEAR_INPUT) == 0);
        // The table entry stores its flags signed, hence the cast; the result is compared unsigned
        // again.
        const StaticPinDescription entry{u"p",
                                         static_cast<uint8_t>(c.direction),
                                         static_cast<uint8_t>(c.datatype),
                                         nullptr,
                                         nullptr,
                                         static_cast<int32_t>(c.flags),
                                         nullptr};
        EXPECT_EQ(InterfaceObject(0, entry).getFlags(), c.expected);
        XmlPinRecord record;
        record.direction = static_cast<uint8_t>(c.direction);
        record.datatype = static_cast<uint8_t>(c.datatype);
        record.flags = c.flags;
        EXPECT_EQ(InterfaceObject(0, record).getFlags(), c.expected);
    }
}

TEST(PinDescriptionBuild, FromAPinListEntry) {
    // The two variables exist for their addresses: the description must hand back the very
    // pointers it was given.
    float value = 0.0f;
    float* buffer = nullptr;
    struct Case {
        std::u16string name;
        uint32_t flags;
        int32_t parameterId;
        int32_t hostControl;
    };
    // With PF_PARAMETER an entry from a pin list gets parameter id 0, otherwise -1. With
    // PF_HOST_CONTROL the pin's name is looked up as a host control, and a name that is not known
    // gives -1 instead of an error.
    const std::vector<Case> cases = {
        {u"Gain", 0, -1, -1},
        {u"Gain", PF_PARAMETER, 0, -1},
        {u"Polyphony", PF_HOST_CONTROL, -1, getHostControlId(u"Polyphony")},
        {u"Time/Numerator", PF_HOST_CONTROL, -1, 27},
        {u"Polyphony", 0, -1, -1}, // a name alone binds nothing
        {u"No such control", PF_HOST_CONTROL, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.name) + " " + std::to_string(c.flags));
        // Direction 1 and a float type keep the audio input rule out of play, so the flags must
        // come back exactly as passed.
        const auto pin =
            newInterfaceObject(&value, c.name, 1, DT_FLOAT, u"1", u"meta", c.flags, u"help", &buffer);
        // A fatal check, because the lines below go through the pointer.
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->getName(), c.name);
        EXPECT_EQ(pin->getDirection(), 1);
        EXPECT_EQ(pin->getDatatype(), DT_FLOAT);
        EXPECT_EQ(pin->getDefault(), u"1");
        EXPECT_EQ(pin->getMetadata(), u"meta");
        EXPECT_EQ(pin->getFlags(), c.flags);
        EXPECT_EQ(pin->getValueVariable(), &value);
        EXPECT_EQ(pin->getBufferVariable(), &buffer);
        // A pin list entry carries no id, so the description reports -1 until something else sets
        // one.
        EXPECT_EQ(pin->getPinId(), -1);
        EXPECT_EQ(pin->getParameterId(), c.parameterId);
        EXPECT_EQ(pin->getParameterFieldId(), 0);
        EXPECT_EQ(pin->getHostConnect(), c.hostControl);
        EXPECT_EQ(pin->getClassName(), "");
        EXPECT_EQ(pin->getExtraText(), u"");
    }
    // The Polyphony row takes its expected id from the same lookup the code uses, so the number
    // itself is fixed here.
    EXPECT_EQ(getHostControlId(u"Polyphony"), 21);

    auto pin = newInterfaceObject(&value, u"x", 0, DT_FLOAT, u"", u"", 0, u"", nullptr);
    // Clearing forgets the address; the variable itself is left alone.
    pin->clearValueVariable();
    EXPECT_EQ(pin->getValueVariable(), nullptr);
}

TEST(PinDescriptionBuild, FromAStaticPinTableEntry) {
    struct Case {
        const char16_t* notes;
        int32_t field;
    };
    // The notes must be exactly one known name in braces. Text after the closing brace, missing
    // braces, an empty pair or null notes give field 0.
    const std::vector<Case> cases = {
        {u"{FT_ENUM_LIST}", 7},
        {u"{FT_SHORT_NAME}", 1},
        {u"{FT_SHORT_NAME} and more", 0},
        {u"FT_ENUM_LIST", 0},
        {u"{}", 0},
        {u"", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notes ? narrow(c.notes) : "null");
        const StaticPinDescription entry{
            u"Spare", 0, DT_INT, u"3", u"range 0,7", PF_CONTAINER_SPARE | PF_PARAMETER, c.notes};
        // The first argument becomes the pin id, unlike the pin list path, which has none to give.
        const auto pin = newInterfaceObject(4, entry);
        EXPECT_EQ(pin->getParameterFieldId(), c.field);
        EXPECT_EQ(pin->getPinId(), 4);
        EXPECT_EQ(pin->getName(), u"Spare");
        EXPECT_EQ(pin->getDefault(), u"3");
        EXPECT_EQ(pin->getMetadata(), u"range 0,7");
        EXPECT_EQ(pin->getFlags(), PF_CONTAINER_SPARE | PF_PARAMETER);
        EXPECT_EQ(pin->getParameterId(), -1); // the description sets it when filing
        EXPECT_EQ(pin->getHostConnect(), -1);
        // A static table entry has no member variables to bind, so both pointers stay null.
        EXPECT_EQ(pin->getValueVariable(), nullptr);
        EXPECT_EQ(pin->getBufferVariable(), nullptr);
    }

    // A reset entry (every text null) builds an empty description.
    const StaticPinDescription blank{};
    const InterfaceObject pin(0, blank);
    EXPECT_EQ(pin.getName(), u"");
    EXPECT_EQ(pin.getDefault(), u"");
    EXPECT_EQ(pin.getMetadata(), u"");
    EXPECT_EQ(pin.getFlags(), 0u); // type 0 is enumeration, not audio
}

TEST(PinDescriptionBuild, FromAModuleXmlPinRecord) {
    struct Case {
        std::u16string hostConnect;
        int32_t hostControl;
    };
    // Control names are matched with their case: Voice/Active gives 12 and voice/active gives -1.
    const std::vector<Case> cases = {
        {u"", -1}, {u"Voice/Active", 12}, {u"Time/Denominator", 28}, {u"voice/active", -1}, {u"Unknown", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.hostConnect));
        XmlPinRecord record;
        // The host control flag is set in every row while the pin name stays Colour, so the
        // differing ids can come only from hostConnect. On the pin list path the name plays that
        // part.
        record.flags = PF_PRIVATE | PF_HOST_CONTROL;
        record.direction = 0;
        record.datatype = DT_CLASS;
        record.name = u"Colour";
        record.notes = u"notes";
        record.metadata = u"m";
        // A class default is kept as text, so this 0 survives where a number type would turn it
        // into an empty default.
        record.defaultValue = u"0";
        record.hostConnect = c.hostConnect;
        record.className = "Colour";
        const auto pin = newInterfaceObject(9, record);
        EXPECT_EQ(pin->getHostConnect(), c.hostControl);
        EXPECT_EQ(pin->getPinId(), 9);
        EXPECT_EQ(pin->getName(), u"Colour");
        EXPECT_EQ(pin->getDatatype(), DT_CLASS);
        EXPECT_EQ(pin->getDefault(), u"0");
        EXPECT_EQ(pin->getMetadata(), u"m");
        EXPECT_EQ(pin->getClassName(), "Colour");
        EXPECT_EQ(pin->getFlags(), PF_PRIVATE | PF_HOST_CONTROL);
        EXPECT_EQ(pin->getParameterId(), -1);
        EXPECT_EQ(pin->getParameterFieldId(), 0);
    }
}

TEST(PinFlagTable, NamesAndBits) {
    struct Row {
        const char* name;
        uint32_t bit;
    };
    // The order counts, as rows are compared by index. The first entry has a bit but an empty
    // name: it keeps its place in the table and is not an attribute name.
    const std::vector<Row> rows = {
        {"", 0x1},
        {"ignorePatchChange", 0x2},
        {"autoRename", 0x4},
        {"autoDuplicate", 0x8},
        {"isFilename", 0x10},
        {"settableOutput", 0x20},
        {"isAdderInputPin", 0x80},
        {"private", 0x100},
        {"linearInput", 0x200},
        {"noAutomation", 0x2000},
        {"isMinimised", 0x40000},
        {"isContainerIoPlug", 0x80000},
        {"isPolyphonic", 0x400000},
        {"autoConfigureParameter", 0x2000000},
        {"redrawOnChange", 0x8000000},
    };
    // Fatal, because the loop indexes both tables with one counter and would run past the end of a
    // shorter pinFlagNames.
    ASSERT_EQ(pinFlagNames.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(pinFlagNames[i].name, row.name);
        EXPECT_EQ(pinFlagNames[i].flag, row.bit);
        EXPECT_EQ(isPinFlagName(row.name), row.name[0] != '\0');
        if (row.name[0] != '\0') {
            EXPECT_EQ(pinFlagFor(row.name, "true"), row.bit);
        }
        // Nothing but the exact text true sets a bit. Other case, a trailing blank or 1 count as
        // not set.
        for (const char* value : {"false", "True", "TRUE", "1", "yes", "", "true "}) {
            EXPECT_EQ(pinFlagFor(row.name, value), 0u) << value;
        }
    }
    // Near misses: wrong case, a trailing blank, and attribute names that do not belong to this
    // table. They give no bit even with the value true.
    for (const char* name : {"Private", "id", "hostConnect", "isParameter", "linearinput", "private "}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isPinFlagName(name));
        EXPECT_EQ(pinFlagFor(name, "true"), 0u);
    }
}

} // namespace
