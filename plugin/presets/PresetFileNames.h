// Preset names that become file names, and the files they name. A preset name typed by the
// user or read from a file is untrusted: before it becomes part of a path it must be one
// plain file name that cannot leave its folder, and a preset file is written to a temporary
// file in the same folder and renamed into place, so a failed save never leaves half a file.
//
// Message thread only (file I/O); never the audio thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Longest preset name, in UTF-8 bytes, that may become a file name; leaves room within the
// usual 255-byte limit for the extension and the temporary file's suffix.
inline constexpr std::size_t maxPresetFileNameBytes = 200;

// True when the name may be used as the base name of a preset file: not empty, at most
// maxPresetFileNameBytes, valid UTF-8, no path separator ("/" or "\"), no "..", no control
// character, no leading or trailing dot or space, and none of the characters that
// sanitizeFileName removes (< > : " | ? * ^), so the saved file's name is the preset's name.
bool isSafePresetFileName(std::string_view name);

// folder + name + "." + extension, when the name is safe and the folder is not empty; else
// empty. The folder may end in "/" or not.
std::u16string presetFilePathInFolder(std::u16string_view folder, std::string_view name,
                                      std::u16string_view extension);

// True when path names an entry strictly inside folder (after lexical normalisation and with
// symbolic links of existing folders resolved), never the folder itself or anything beside it.
bool isPathInsideFolder(std::u16string_view path, std::u16string_view folder);

// Writes bytes as the file name.extension in folder: creates the folder (with its parents)
// when missing, writes a temporary file beside the target, flushes it and renames it over the
// target. An unsafe name, an empty folder or any failure gives false, leaves an existing
// target as it was and removes the temporary file. On success the path written goes to
// writtenPath when given.
bool writePresetFileInFolder(std::u16string_view folder, std::string_view name, std::u16string_view extension,
                             std::string_view bytes, std::u16string* writtenPath = nullptr);

// Removes the file at path when it is a regular file (or a link) strictly inside folder;
// anything else (a folder, a path outside, a missing file) removes nothing. True when a file
// was removed.
bool removePresetFileInFolder(std::u16string_view path, std::u16string_view folder);
