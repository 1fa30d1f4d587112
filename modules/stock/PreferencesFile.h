// The user's preferences file, shared by the controller (the editor scale) and the stock
// library's settings: "Preferences.xml" in a folder below the vendor's folder of the local
// application-data folder ($XDG_CONFIG_HOME/Qor Audio/<folder>/, $XDG_CONFIG_HOME falling
// back to ~/.config, sdk/Platform.h), root element "Preferences", one child element per key
// holding its text as UTF-8. The controller's folder is the plug-in's name, so its file is
// $XDG_CONFIG_HOME/Qor Audio/Tavrix/Preferences.xml.
//
// Folder and key come from a patch, so they are untrusted: the folder must be one plain
// folder name (no separator, no "..", no control character, no leading or trailing dot or
// space, a sane length) and the key, once made an element name, a valid one; otherwise
// nothing is read or written. The file is rewritten whole through a temporary file in the
// same folder and a rename, so a failed write never leaves half a file. A file that exists but
// cannot be read or parsed is moved aside to "Preferences.xml.bak" (replacing an older one)
// before a fresh file is started, so a damaged file is never silently lost.
//
// Message thread only (file I/O); never the audio thread.
#pragma once

#include <string>
#include <string_view>

// The vendor's folder below the local application-data folder that holds every preferences
// folder.
inline constexpr std::u16string_view preferencesVendorFolder = u"Qor Audio";

// local application data + the vendor's folder, with a trailing separator; empty when there
// is no application-data folder.
std::u16string getPreferencesRootFolder();

// True when folder may name the preferences folder (one relative component).
bool isSafePreferencesFolder(std::u16string_view folder);

// The key as an element name: the characters ! # $ % & ( ) * + , . / : ; < = > ? [ \ ] ^ { | }
// ~ and @ removed, then blanks and '-' turned into '_'.
std::u16string sanitizeXmlName(std::u16string_view key);

// The preferences root + folder + "/Preferences.xml", creating the folder when missing;
// empty when the folder is not safe or there is no application-data folder.
std::u16string getPreferencesFilePath(std::u16string_view folder);

// The text of the key's element; an element without text gives the empty text. A missing or
// unreadable file, root or element, or an unsafe folder or key, gives defaultValue.
std::u16string getPreference(std::u16string_view folder, std::u16string_view key,
                             std::u16string_view defaultValue);

// Sets the key's text (creating the file, root and element as needed) and writes the file.
// False when nothing was written: an unsafe folder or key, or a failed write (the old file
// then stays as it was).
bool setPreference(std::u16string_view folder, std::u16string_view key, std::u16string_view value);

// UTF-8 and UTF-16 through the project's one codec (sdk/StringUtils.h): invalid input becomes
// U+FFFD. decodeUtf8 stops at the first zero byte.
std::u16string decodeUtf8(const char* utf8);
std::string encodeUtf8(std::u16string_view text);
