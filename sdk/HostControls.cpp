/*
 * Maps host control ids to names and datatypes and back, and sorts the ids into groups. An id is a
 * row number of one constant table, so lookups by id are a bounds check and an index, while a
 * lookup by name scans the table and then a short list of aliases. The group tests work on the id
 * alone and answer false for ids outside the table. All data is constant, so there is no shared
 * state to guard and no order of calls to keep.
 */
#include "sdk/HostControls.h"

#include "sdk/PinDatatypes.h"

#include <array>

namespace {

// The position of a row is its id, and the group tests further down use these numbers literally.
// Inserting or moving a row would therefore shift meanings there as well, not just here.
constexpr std::array<HostControlEntry, hostControlCount> table{{
    {u"PatchCommands", 0, DT_INT},
    {u"MidiChannelIn", 1, DT_INT},
    {u"ProgramNamesList", 2, DT_TEXT},
    {u"Program", 3, DT_INT},
    {u"ProgramName", 4, DT_TEXT},
    {u"Voice/Trigger", 5, DT_FLOAT},
    {u"Voice/Gate", 6, DT_FLOAT},
    {u"Voice/Pitch", 7, DT_FLOAT},
    {u"Voice/VelocityKeyOn", 8, DT_FLOAT},
    {u"Voice/VelocityKeyOff", 9, DT_FLOAT},
    {u"Voice/Aftertouch", 10, DT_FLOAT},
    {u"Voice/VirtualVoiceId", 11, DT_INT},
    {u"Voice/Active", 12, DT_FLOAT},
    {u"XXXXXXXXXX", 13, DT_FLOAT}, // reserved
    {u"VoiceAllocationMode", 14, DT_INT},
    {u"Bender", 15, DT_FLOAT},
    {u"HoldPedal", 16, DT_FLOAT},
    {u"Channel Pressure", 17, DT_FLOAT},
    {u"Time/BPM", 18, DT_FLOAT},
    {u"Time/SongPosition", 19, DT_FLOAT},
    {u"Time/TransportPlaying", 20, DT_BOOL},
    {u"Polyphony", 21, DT_INT},
    {u"ReserveVoices", 22, DT_INT},
    {u"Oversampling/Rate", 23, DT_ENUM},
    {u"Oversampling/Filter", 24, DT_ENUM},
    {u"User/Int0", 25, DT_INT},
    {u"Time/BarStartPosition", 26, DT_FLOAT},
    {u"Time/Timesignature/Numerator", 27, DT_INT},
    {u"Time/Timesignature/Denominator", 28, DT_INT},
    {u"Voice/Volume", 29, DT_FLOAT},
    {u"Voice/Pan", 30, DT_FLOAT},
    {u"Voice/Bender", 31, DT_FLOAT},
    {u"Voice/Vibrato", 32, DT_FLOAT},
    {u"Voice/Expression", 33, DT_FLOAT},
    {u"Voice/Brightness", 34, DT_FLOAT},
    {u"Voice/UserControl0", 35, DT_FLOAT},
    {u"Voice/UserControl1", 36, DT_FLOAT},
    {u"Voice/UserControl2", 37, DT_FLOAT},
    {u"Voice/PortamentoEnable", 38, DT_FLOAT},
    {u"SnapModulation", 39, DT_INT},
    {u"Portamento", 40, DT_FLOAT},
    {u"Voice/GlideStartPitch", 41, DT_FLOAT},
    {u"BenderRange", 42, DT_FLOAT},
    {u"SubPatchCommands", 43, DT_INT},
    {u"Processor/OfflineRenderMode", 44, DT_ENUM},
    {u"User/Int1", 45, DT_INT},
    {u"User/Int2", 46, DT_INT},
    {u"User/Int3", 47, DT_INT},
    {u"User/Int4", 48, DT_INT},
    {u"PatchCables", 49, DT_BLOB},
    {u"Processor/SilenceOptimisation", 50, DT_BOOL},
    {u"ProgramCategory", 51, DT_TEXT},
    {u"ProgramCategoriesList", 52, DT_TEXT},
    {u"MpeMode", 53, DT_ENUM},
    {u"Presets/ProgramModified", 54, DT_BOOL},
    {u"Presets/CanUndo", 55, DT_BOOL},
    {u"Presets/CanRedo", 56, DT_BOOL},
    {u"Processor/ClearTails", 57, DT_INT},
    {u"Processor/DiagnosticFlags", 58, DT_INT},
    {u"Processor/Offline", 59, DT_BOOL},
    {u"Process/Bypass", 60, DT_BOOL},
    {u"Plugin/UIScale", 61, DT_FLOAT},
    {u"SostenutoPedal", 62, DT_FLOAT},
}};

// Evaluated at compile time by the assertion below, so a swapped or misnumbered row stops the
// build instead of making table[id] return another control.
constexpr bool idsArePositions() {
    for (int32_t i = 0; i < hostControlCount; ++i) {
        if (table[i].id != i) {
            return false;
        }
    }
    return true;
}
static_assert(idsArePositions(), "a host control's id must equal its row");

// 64-bit FNV-1a over the UTF-16 code units as little-endian bytes.
constexpr uint64_t fnv1a64(std::u16string_view text) {
    // These are the standard 64-bit FNV offset basis and prime. The multiplication wraps modulo
    // 2^64, which unsigned arithmetic defines.
    uint64_t h = 14695981039346656037ull;
    for (char16_t c : text) {
        // Splitting by shift and mask, low byte first, gives the same hash on machines of either
        // byte order.
        for (unsigned byte : {unsigned(c) & 0xFFu, unsigned(c) >> 8}) {
            // The exclusive or comes before the multiplication; the reverse order would be FNV-1,
            // with different hashes.
            h ^= byte;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// The hash must be that of name, since both are checked on lookup; the rows below compute it from
// the same literal at compile time.
struct Alias {
    uint64_t hash;
    std::u16string_view name;
    int32_t id;
};

// Further names that some documents use for table rows. Looked up by hash; the name is
// compared as well so that a hash collision can never bind a wrong control.
constexpr std::array<Alias, 2> aliases{{
    {fnv1a64(u"Time/Numerator"), u"Time/Numerator", 27},
    {fnv1a64(u"Time/Denominator"), u"Time/Denominator", 28},
}};

bool inTable(int32_t id) {
    return id >= 0 && id < hostControlCount;
}

// Both ends of a range belong to it, so a single id is written as {41, 41}.
bool inRanges(int32_t id, std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
    for (auto [lo, hi] : ranges) {
        if (id >= lo && id <= hi) {
            return true;
        }
    }
    return false;
}

} // namespace

// The span refers to the constant table itself, so it stays valid for the whole run of the
// program.
std::span<const HostControlEntry, hostControlCount> hostControlTable() {
    return table;
}

// An id outside the table gives an empty view, which getHostControlId in turn answers with -1.
std::u16string_view getHostControlName(int32_t id) {
    return inTable(id) ? std::u16string_view(table[id].name) : std::u16string_view();
}

int32_t getHostControlDatatype(int32_t id) {
    return inTable(id) ? table[id].datatype : -1;
}

// Names must match exactly, case included: "time/bpm" gives -1. Table rows take precedence over
// aliases.
int32_t getHostControlId(std::u16string_view name) {
    if (name.empty()) {
        return -1;
    }
    for (const auto& row : table) {
        if (name == row.name) {
            return row.id;
        }
    }
    const uint64_t h = fnv1a64(name);
    for (const auto& alias : aliases) {
        if (alias.hash == h && alias.name == name) {
            // An alias does not survive the way back: "Time/Numerator" gives 27, and
            // getHostControlName(27) gives "Time/Timesignature/Numerator".
            return alias.id;
        }
    }
    return -1;
}

bool isVoiceHostControl(int32_t id) {
    return inRanges(id, {{5, 12}, {29, 38}, {41, 41}, {62, 62}});
}

// Differs from isVoiceHostControl in leaving out 11, "Voice/VirtualVoiceId", and adding 15 to 17
// and 42, whose names lack the "Voice/" prefix.
bool isVoiceStateHostControl(int32_t id) {
    return inRanges(id, {{5, 10}, {12, 12}, {15, 17}, {29, 38}, {41, 42}, {62, 62}});
}

// The widest of the voice groups: it contains every id of isVoiceHostControl,
// isVoiceStateHostControl and isVoiceAllocationHostControl, and adds 21 and 22. An id added to one
// of those needs adding here to keep that true.
bool isVoiceScopedHostControl(int32_t id) {
    return inRanges(id, {{5, 12}, {14, 17}, {21, 22}, {29, 38}, {40, 42}, {62, 62}});
}

// Shares no id with the voice groups above.
bool isContainerScopedHostControl(int32_t id) {
    return id == 23 || id == 24 || id == 39;
}

// Both ids also lie in isVoiceScopedHostControl, so a caller that treats them specially has to ask
// this first.
bool isVoiceAllocationHostControl(int32_t id) {
    return id == 14 || id == 40;
}

// Uses named constants where the other tests use numbers; their values have to agree with the rows
// of the table, which the assertion above does not check.
bool isRestartHostControl(int32_t id) {
    switch (id) {
    case hostControlPolyphony:
    case hostControlReserveVoices:
    case hostControlOversamplingRate:
    case hostControlOversamplingFilter:
    case hostControlPatchCables:
    case hostControlSilenceOptimisation:
        return true;
    default:
        return false;
    }
}
