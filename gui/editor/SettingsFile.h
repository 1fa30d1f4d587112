// The editor's per-user settings file: one properties file shared by every editor instance in
// the process and kept from one run to the next; it holds the window's zoom ("zoom").
//
// It lives at "$XDG_CONFIG_HOME/Qor Audio/Tavrix/Tavrix.settings" (falling back to
// "~/.config" when the variable is unset or not absolute), stored as compressed binary and
// written at once on every change, through a temporary file renamed into place.
// Message thread, except getInstance, whose first creation is guarded.
#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

namespace tavrix::editor {

class SettingsFile : public juce::PropertiesFile, public juce::DeletedAtShutdown {
public:
    ~SettingsFile() override;

    // The process-wide instance, created on first call; null only when called from inside its
    // own creation.
    static SettingsFile* getInstance();

    // The options the file is made with, and where it lives.
    static juce::PropertiesFile::Options options();
    static juce::File location();

    // Deletes the instance (tests that move HOME between cases); the next getInstance makes a
    // new one at the then current location.
    static void deleteInstance();

private:
    SettingsFile();
};

} // namespace tavrix::editor
