// The editor scale kept in the user's preferences file (modules/stock/PreferencesFile.h) under
// the key "PluginUIScale" of the plug-in's folder, as "%f" text ("1.250000"). Reading and
// writing never depend on the process locale.
//
// Message thread only (file I/O).
#pragma once

#include "sdk/RawView.h"

#include <cstdint>
#include <string>

// The stored scale when its text reads as a finite float (leading blanks and a sign accepted,
// trailing text ignored); 1.0 otherwise. No range is imposed here.
float readUiScalePreference();

// Scales the editor accepts; anything else stands for 1.0.
inline constexpr float smallestUiScale = 0.25f;
inline constexpr float largestUiScale = 8.0f;
inline bool isUsableUiScale(float scale) {
    return scale >= smallestUiScale && scale <= largestUiScale;
}
// readUiScalePreference, kept only when usable.
float readUsableUiScalePreference();

// The observer callback of the UI-scale parameter: field 0 with a 4-byte finite float is
// stored as "%f"; every other field or size is ignored.
void writeUiScalePreference(int32_t handle, int32_t field, int32_t voice, RawView value);

// The text form stored: "%f", six decimals, '.' as the decimal point.
std::string uiScaleText(float scale);
