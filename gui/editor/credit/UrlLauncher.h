// How the editor opens web pages and local files: one process-wide launcher, the system's
// default browser or file handler unless a test replaces it (and records what would have
// opened). Also where the maker's web site and the local user guide are. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tavrix::editor {

// Opens a URL; true when the system accepted it.
using UrlLauncher = std::function<bool(const juce::URL&)>;

// Replaces the launcher; an empty one restores the system's.
void setUrlLauncher(UrlLauncher launcher);
bool launchUrl(const juce::URL& url);

// The maker's web site, as the build was configured (no trailing "/").
juce::String vendorWebHost();
// The support page and the product's version history page on that site.
juce::URL supportPageUrl();
juce::URL versionHistoryPageUrl();
// The locally installed user guide: "TavrixUserGuide.pdf" in the maker's folder under the
// common application-data folder ($XDG_DATA_HOME, else ~/.local/share). An empty file when no
// such folder can be found.
juce::File userGuideFile();

} // namespace tavrix::editor
