// The user's preferences file as the stock library keeps settings in it: "Preferences.xml" in
// a folder below the local application-data folder (sdk/Platform.h: $XDG_CONFIG_HOME, else
// ~/.config), root element "Preferences", one child element per key holding its text.
//
// Folder and key come from a patch, so they are untrusted: the folder must be one plain
// folder name (no separator, no "..", no control character, no leading or trailing dot or
// space, a sane length) and the key, once made an element name, a valid one; otherwise
// nothing is read or written. The file is rewritten whole through a temporary file in the
// same folder and a rename, so a failed write never leaves half a file.
//
// Message thread only (file I/O); never the audio thread.
#pragma once

#include <string>
#include <string_view>

// True when folder may name the preferences folder (one relative component).
bool isSafePreferencesFolder(std::u16string_view folder);

// The key as an element name: the characters ! # $ % & ( ) * + , . / : ; < = > ? [ \ ] ^ { | }
// ~ and @ removed, then blanks and '-' turned into '_'.
std::u16string sanitizeXmlName(std::u16string_view key);

// local application data + folder + "/Preferences.xml", creating the folder when missing;
// empty when the folder is not safe or there is no application-data folder.
std::u16string getPreferencesFilePath(std::u16string_view folder);

// The text of the key's element; an element without text gives the empty text. A missing or
// unreadable file, root or element, or an unsafe folder or key, gives defaultValue.
std::u16string getPreference(std::u16string_view folder, std::u16string_view key,
                             std::u16string_view defaultValue);

// Sets the key's text (creating the file, root and element as needed) and writes the file.
// False when nothing was written: an unsafe folder or key, or a failed write.
bool setPreference(std::u16string_view folder, std::u16string_view key, std::u16string_view value);
