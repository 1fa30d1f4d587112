// Platform layer: what the rest of the system asks of the operating system, answered for
// Linux in one place. What maps to what:
//
//   the plug-in's own file           -> dladdr() on an address inside this library (any length;
//                                       /proc/self/exe when the library is the program itself)
//   the user's documents folder      -> $XDG_DOCUMENTS_DIR, else ~/Documents
//   the public documents folder      -> none (always empty)
//   local application data           -> $XDG_CONFIG_HOME, else ~/.config  (preferences)
//   common application data          -> $XDG_DATA_HOME, else ~/.local/share  (user presets)
//   threads                          -> std::thread
//   high-resolution counter          -> std::chrono::steady_clock
//   message-thread timers            -> the timer backend of the engine-side timers
//
// "~" is $HOME, else the password database's home of the current user. An environment value
// that is empty or not an absolute path is ignored, as the XDG rules say. Folders come back as
// UTF-16 text ending in "/", or empty when none can be found; nothing here creates a folder.
// Tests point the folders at temporary directories through the same variables.
//
// Any thread may call these except the audio thread: they read the environment and allocate.
#pragma once

#include <string>

// Full path of the file (shared library or program) that holds this code; empty when the
// system cannot say.
std::u16string getModuleFilePath();

// The user's documents folder, with a trailing separator.
std::u16string getUserDocumentsFolder();
// The documents folder shared by all users: there is none on Linux, so always empty.
std::u16string getPublicDocumentsFolder();
// Per-user settings (the preferences file lives below it), with a trailing separator.
std::u16string getLocalAppDataFolder();
// Root of the user preset folder, with a trailing separator.
std::u16string getCommonAppDataFolder();
