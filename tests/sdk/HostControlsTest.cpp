// Host controls: the fixed table, the lookups by id and by name, and the id classes.
#include "sdk/HostControls.h"

#include "sdk/PinDatatypes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// One expected table row, written out independently of the table under test, so an accidental
// change of an id, name or datatype there fails here.
struct Row {
    int32_t id;
    std::u16string name;
    int32_t datatype;
};

// Every row, as documents and presets rely on it.
const std::vector<Row> expectedRows = {
    {0, u"PatchCommands", DT_INT},
    {1, u"MidiChannelIn", DT_INT},
    {2, u"ProgramNamesList", DT_TEXT},
    {3, u"Program", DT_INT},
    {4, u"ProgramName", DT_TEXT},
    {5, u"Voice/Trigger", DT_FLOAT},
    {6, u"Voice/Gate", DT_FLOAT},
    {7, u"Voice/Pitch", DT_FLOAT},
    {8, u"Voice/VelocityKeyOn", DT_FLOAT},
    {9, u"Voice/VelocityKeyOff", DT_FLOAT},
    {10, u"Voice/Aftertouch", DT_FLOAT},
    {11, u"Voice/VirtualVoiceId", DT_INT},
    {12, u"Voice/Active", DT_FLOAT},
    {13, u"XXXXXXXXXX", DT_FLOAT},
    {14, u"VoiceAllocationMode", DT_INT},
    {15, u"Bender", DT_FLOAT},
    {16, u"HoldPedal", DT_FLOAT},
    {17, u"Channel Pressure", DT_FLOAT},
    {18, u"Time/BPM", DT_FLOAT},
    {19, u"Time/SongPosition", DT_FLOAT},
    {20, u"Time/TransportPlaying", DT_BOOL},
    {21, u"Polyphony", DT_INT},
    {22, u"ReserveVoices", DT_INT},
    {23, u"Oversampling/Rate", DT_ENUM},
    {24, u"Oversampling/Filter", DT_ENUM},
    {25, u"User/Int0", DT_INT},
    {26, u"Time/BarStartPosition", DT_FLOAT},
    {27, u"Time/Timesignature/Numerator", DT_INT},
    {28, u"Time/Timesignature/Denominator", DT_INT},
    {29, u"Voice/Volume", DT_FLOAT},
    {30, u"Voice/Pan", DT_FLOAT},
    {31, u"Voice/Bender", DT_FLOAT},
    {32, u"Voice/Vibrato", DT_FLOAT},
    {33, u"Voice/Expression", DT_FLOAT},
    {34, u"Voice/Brightness", DT_FLOAT},
    {35, u"Voice/UserControl0", DT_FLOAT},
    {36, u"Voice/UserControl1", DT_FLOAT},
    {37, u"Voice/UserControl2", DT_FLOAT},
    {38, u"Voice/PortamentoEnable", DT_FLOAT},
    {39, u"SnapModulation", DT_INT},
    {40, u"Portamento", DT_FLOAT},
    {41, u"Voice/GlideStartPitch", DT_FLOAT},
    {42, u"BenderRange", DT_FLOAT},
    {43, u"SubPatchCommands", DT_INT},
    {44, u"Processor/OfflineRenderMode", DT_ENUM},
    {45, u"User/Int1", DT_INT},
    {46, u"User/Int2", DT_INT},
    {47, u"User/Int3", DT_INT},
    {48, u"User/Int4", DT_INT},
    {49, u"PatchCables", DT_BLOB},
    {50, u"Processor/SilenceOptimisation", DT_BOOL},
    {51, u"ProgramCategory", DT_TEXT},
    {52, u"ProgramCategoriesList", DT_TEXT},
    {53, u"MpeMode", DT_ENUM},
    {54, u"Presets/ProgramModified", DT_BOOL},
    {55, u"Presets/CanUndo", DT_BOOL},
    {56, u"Presets/CanRedo", DT_BOOL},
    {57, u"Processor/ClearTails", DT_INT},
    {58, u"Processor/DiagnosticFlags", DT_INT},
    {59, u"Processor/Offline", DT_BOOL},
    {60, u"Process/Bypass", DT_BOOL},
    {61, u"Plugin/UIScale", DT_FLOAT},
    {62, u"SostenutoPedal", DT_FLOAT},
};

// Cuts each UTF-16 unit to one char, which is enough for the ASCII names used here. It serves only
// the trace messages, never a comparison.
std::string narrow(std::u16string_view s) {
    return std::string(s.begin(), s.end());
}

// Checks the table directly and through the three lookups. Going from id to name and from the name
// back to the id must return to the same row, so the names have to be unique.
TEST(HostControlTable, EveryRowByIdAndByName) {
    ASSERT_EQ(expectedRows.size(), 63u);
    // Must stop the test on failure: the loop below indexes the table by id up to 62, which is in
    // range only with all 63 rows present.
    ASSERT_EQ(hostControlTable().size(), 63u);
    for (const auto& row : expectedRows) {
        SCOPED_TRACE(narrow(row.name));
        // The position of a row is its id, so inserting or reordering rows would break this even
        // if each row kept its own id.
        EXPECT_EQ(hostControlTable()[row.id].id, row.id);
        EXPECT_EQ(std::u16string_view(hostControlTable()[row.id].name), row.name);
        EXPECT_EQ(getHostControlName(row.id), row.name);
        EXPECT_EQ(getHostControlDatatype(row.id), row.datatype);
        EXPECT_EQ(getHostControlId(row.name), row.id);
    }
}

TEST(HostControlTable, UnknownIdsAndNames) {
    // The neighbours of the valid range 0 to 62, then the extremes of int32_t. The smallest is
    // written as a subtraction because 2147483648 does not fit an int literal.
    for (int32_t id : {-1, 63, 64, -2147483647 - 1, 2147483647}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(getHostControlName(id), u"");
        EXPECT_EQ(getHostControlDatatype(id), -1);
    }
    struct Case {
        std::u16string name;
        int32_t id;
    };
    // An alias works in one direction only: "Time/Numerator" finds 27, but the name of 27 is
    // "Time/Timesignature/Numerator". All other names must match exactly, in case, spaces and
    // length; an embedded NUL counts as a character.
    const std::vector<Case> cases = {
        {u"Time/Numerator", 27}, // aliases
        {u"Time/Denominator", 28},
        {u"polyphony", -1},    // case-sensitive
        {u"Voice/Pitc", -1},   // prefix of a name
        {u"Voice/Pitch ", -1}, // longer than a name
        {u" Polyphony", -1},
        {std::u16string(u"Polyphony\0", 10), -1}, // same characters, different length
        {u"", -1},
        {u"Time/numerator", -1},
        {u"Channel Pressure", 17},
        {u"ChannelPressure", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        EXPECT_EQ(getHostControlId(c.name), c.id);
    }
}

TEST(HostControlTable, ClassesOfIds) {
    // Builds a set from ranges that include both ends: {5, 12} adds eight ids, and {41, 41} adds
    // just one.
    auto ids = [](std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
        std::set<int32_t> out;
        for (auto [lo, hi] : ranges) {
            for (int32_t i = lo; i <= hi; ++i) {
                out.insert(i);
            }
        }
        return out;
    };
    struct Class {
        const char* name;
        bool (*predicate)(int32_t);
        std::set<int32_t> members;
    };
    // The last two entries list single ids and do not go through the helper, so {14, 40} means the
    // two ids 14 and 40, not a range. The classes overlap: the voice scoped one holds every member
    // of voice, voice state and voice allocation, plus 21 and 22. Names are no guide to
    // membership: 62, "SostenutoPedal", is a voice control here, while 16, "HoldPedal", is only in
    // voice state and voice scoped.
    const std::vector<Class> classes = {
        {"voice", isVoiceHostControl, ids({{5, 12}, {29, 38}, {41, 41}, {62, 62}})},
        {"voice state", isVoiceStateHostControl,
         ids({{5, 10}, {12, 12}, {15, 17}, {29, 38}, {41, 42}, {62, 62}})},
        {"voice scoped", isVoiceScopedHostControl,
         ids({{5, 12}, {14, 17}, {21, 22}, {29, 38}, {40, 42}, {62, 62}})},
        {"container scoped", isContainerScopedHostControl, {23, 24, 39}},
        {"voice allocation", isVoiceAllocationHostControl, {14, 40}},
    };
    for (const auto& c : classes) {
        // Runs past both ends of the table, so -2, -1, 63 and 64 must belong to no class. Every
        // valid id is tried, which also catches one that a predicate accepts by mistake.
        for (int32_t id = -2; id <= 64; ++id) {
            EXPECT_EQ(c.predicate(id), c.members.count(id) == 1) << c.name << " " << id;
        }
    }
}

} // namespace
