// The preset library: the entries of the preset list that the editor's preset browser shows
// and the Program host control selects from. It turns a preset file or an embedded factory
// preset into an entry, scans the user preset folders (own ".xmlpreset" files and the
// ".vstpreset" and ".aupreset" files other formats saved), merges factory and user entries,
// orders the list, reads the text an entry stands for and builds the list texts of the name
// and category host controls.
//
// The controller holds the list and calls these with its parameter table; its members of the
// same names forward here. Files and texts are untrusted: every scan catches its errors per
// folder and per entry and reports them through an optional problem list, nothing here
// throws, and an entry that cannot be read loads nothing.
//
// Message thread only (file I/O); never the audio thread.
#pragma once

#include "plugin/state/ParameterTable.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class BundleInfo;

// One entry of the preset list.
struct PresetInfo {
    std::string name;     // UTF-8, the display name
    std::string category; // UTF-8, empty when the preset has none
    std::int32_t index = -1;
    std::u16string filename; // a user preset's full path, or a factory preset's resource file name
    std::uint64_t hash = 0;  // DawPreset::calcHash of the preset, to find the applied preset
    bool isFactory = false;
    bool isSession = false; // stands for an applied preset that matches no listed one
};

// What went wrong during a scan, one text per skipped folder or entry (for diagnostics).
using PresetScanProblems = std::vector<std::string>;

// The entry for a preset text read from path (a file path, or a factory preset's resource
// file name): named after the base name of the path, without a leading "dddd_" numbering
// prefix when the base name has at least seven bytes; the file name wins over the name inside
// the text (the hash is then taken again). Text that is no preset gives an empty preset named
// after the file.
PresetInfo importPresetFile(const ParameterTable& table, std::u16string_view path, std::string_view xml);

// The name the list shows for a file of that base name (UTF-8): without a leading "dddd_"
// numbering prefix when the base name has at least seven bytes.
std::string listedPresetName(std::string_view baseName);

// The entries of every regular file with that extension (case-sensitive; an empty extension
// takes every file) in the folder and its subfolders, in walk order. Symbolic links are
// neither listed nor followed, so only files inside the folder are read. A missing or
// unreadable folder gives no entries; entries that cannot be examined or read are skipped.
std::vector<PresetInfo> scanPresetFolder(const ParameterTable& table, std::u16string_view folder,
                                         std::u16string_view extension,
                                         PresetScanProblems* problems = nullptr);

// The user presets of the two folders (the user folder outranks the public one, which is
// ignored when empty or equal to the user folder), each preset once by its lower-cased
// relative path without extension: the own extension outranks the others; on equal rank the
// first one found stays. Sorted by that key. Each folder is walked once for all extensions.
std::vector<PresetInfo> scanUserPresets(const ParameterTable& table, std::u16string_view ownExtension,
                                        std::u16string_view userFolder, std::u16string_view publicFolder,
                                        PresetScanProblems* problems = nullptr);
// The same over the bundle's user preset folder and its public-documents counterpart. When
// the bundle has no user preset folder, the reason is one of the problems. The result is kept
// for the whole process: a later call with the same folders, extension and table (another
// instance of the plug-in loading) gets it again without reading a file, as long as every
// folder and file the scan looked at keeps its status (inode, size, modification and change
// times); otherwise, and after forgetUserPresetScan, the folders are scanned again.
std::vector<PresetInfo> scanUserPresets(const ParameterTable& table, std::u16string_view ownExtension,
                                        const BundleInfo& bundle, PresetScanProblems* problems = nullptr);
// Makes the next scan of the bundle's folders read them again (after this process changed them).
void forgetUserPresetScan();
// How many folder walks the preset scans of this process have made (diagnostics and tests).
std::uint64_t presetFolderWalks();

// The list order: entries with a category before those without, categories byte-wise, then
// the lower index, then names byte-wise.
bool comparePresetInfo(const PresetInfo& a, const PresetInfo& b);

// The text without any of the ten characters < > : " / \ | ? * ^.
std::string sanitizeFileName(std::string_view text);

// A copy of the entry at index; for an index outside the list the empty entry (index -1,
// hash 0, isSession true).
PresetInfo getPresetInfo(const std::vector<PresetInfo>& list, std::int32_t index);

// ---- Factory presets ------------------------------------------------------------------------

// One entry per embedded resource whose file name is longer than nine characters and
// contains ".xmlpreset", in resource-table order; isFactory is left to the list builder.
std::vector<PresetInfo> getFactoryPresets(const ParameterTable& table);
// The bytes of the embedded resource with exactly this file name; empty when there is none.
std::string loadFactoryPresetText(std::string_view resourceFileName);

// ---- The list and the texts its entries stand for -------------------------------------------

// The preset list from the scanned user entries and the factory entries: a user entry named
// like a factory preset takes its place (and is marked isFactory, still naming its own file);
// the other factory entries are appended, marked isFactory; then sorted by comparePresetInfo.
std::vector<PresetInfo> mergePresetLists(std::vector<PresetInfo> userEntries,
                                         const std::vector<PresetInfo>& factoryEntries);

// A file's preset text: the whole file for a name containing ".xmlpreset", else the text
// inside a foreign preset file; empty when unreadable. Size-capped like the scan.
std::string readPresetFileText(std::u16string_view fileName);

// The text a list entry stands for: a user file (an absolute path, whatever the entry's
// isFactory says) is read from disk; a factory entry reads its embedded resource. A session
// entry, a missing resource or an unreadable file gives empty text, which loads nothing.
std::string presetEntryText(const PresetInfo& entry);

// ---- List texts of the name and category host controls --------------------------------------

enum class PresetListColumn { names, categories };

// One name or category made safe as an item of an enumeration list: "," becomes ";" and "="
// becomes "-", so the item can neither split nor take a value; a leading run of four equal
// characters out of "-<>|" (a menu separator) has its first character made "_".
std::string presetListItemText(std::string_view text);

// The names or categories of every entry in list order, each made safe by presetListItemText,
// joined with ","; a list whose text would begin with "range" starts with a space (trimmed
// from the item), so it is never read as a numeric range. UTF-16, as the host controls hold it.
std::u16string presetListText(const std::vector<PresetInfo>& list, PresetListColumn column);
