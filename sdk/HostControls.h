// Host controls: the fixed, numbered roles a patch parameter can take when its value is
// supplied or consumed by the engine or the plug-in bridge instead of the user (voice
// pitch and gate, tempo, polyphony, preset name and list, undo state, ...).
//
// The table is constant and the lookups only read it, so any thread may call them; none
// of them allocates. Parameters name their host control by id, module pins by name.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// One row of the host-control table; a row's id always equals its position.
struct HostControlEntry {
    const char16_t* name;
    int32_t id;
    int32_t datatype; // pin data type of the parameter's value
};

// Number of rows of the host-control table (ids 0 .. hostControlCount - 1).
inline constexpr int32_t hostControlCount = 63;

// The ids the engine and the plug-in bridge use by name (each equals the table row's id).
inline constexpr int32_t hostControlPatchCommands = 0;
inline constexpr int32_t hostControlProgramNamesList = 2;
inline constexpr int32_t hostControlProgram = 3;
inline constexpr int32_t hostControlProgramName = 4;
inline constexpr int32_t hostControlVoicePitch = 7;
inline constexpr int32_t hostControlVirtualVoiceId = 11;
inline constexpr int32_t hostControlVoiceActive = 12;
inline constexpr int32_t hostControlVoiceAllocationMode = 14;
inline constexpr int32_t hostControlPolyphony = 21;
inline constexpr int32_t hostControlReserveVoices = 22;
inline constexpr int32_t hostControlOversamplingRate = 23;
inline constexpr int32_t hostControlOversamplingFilter = 24;
inline constexpr int32_t hostControlSnapModulation = 39;
inline constexpr int32_t hostControlPortamento = 40;
inline constexpr int32_t hostControlOfflineRenderMode = 44;
inline constexpr int32_t hostControlPatchCables = 49;
inline constexpr int32_t hostControlSilenceOptimisation = 50;
inline constexpr int32_t hostControlProgramCategory = 51;
inline constexpr int32_t hostControlProgramCategoriesList = 52;
inline constexpr int32_t hostControlMpeMode = 53;
inline constexpr int32_t hostControlProgramModified = 54;
inline constexpr int32_t hostControlCanUndo = 55;
inline constexpr int32_t hostControlCanRedo = 56;
inline constexpr int32_t hostControlOffline = 59;
inline constexpr int32_t hostControlUiScale = 61;

// The whole table, in id order.
std::span<const HostControlEntry, hostControlCount> hostControlTable();

// The table name of a host control; the empty text for an id outside the table.
std::u16string_view getHostControlName(int32_t id);

// The pin data type of a host control's value; -1 for an id outside the table.
int32_t getHostControlDatatype(int32_t id);

// The id of the host control named exactly name, else of a known alias of it
// ("Time/Numerator", "Time/Denominator"); -1 for an empty or unknown name.
int32_t getHostControlId(std::u16string_view name);

// Classes of ids that the parameter and voice machinery relies on. Any id outside all of
// them is patch-wide.

// The parameter holds one value per voice.
bool isVoiceHostControl(int32_t id);
// Each voice of a voice container stores the value and fans it out to its units.
bool isVoiceStateHostControl(int32_t id);
// The parameter is looked up in the nearest enclosing container that holds voices.
bool isVoiceScopedHostControl(int32_t id);
// The first parameter of the container with that host control is taken, else the
// enclosing level is asked.
bool isContainerScopedHostControl(int32_t id);
// A change is also passed to the voice list of the parameter's container.
bool isVoiceAllocationHostControl(int32_t id);
// The value shapes the graph (voices, oversampling, cables, silence optimisation): a change
// asks the engine to restart.
bool isRestartHostControl(int32_t id);
