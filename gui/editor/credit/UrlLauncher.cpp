/*
 * Builds the addresses of the web pages and the guide's path, and sends every opening through one
 * replaceable function held in launcherSlot().
 */
#include "gui/editor/credit/UrlLauncher.h"

#include "sdk/Platform.h"
#include "sdk/StringUtils.h"

#ifndef TAVRIX_VENDOR_WEB_HOST
#define TAVRIX_VENDOR_WEB_HOST "https://www.qor-audio.example"
#endif

namespace tavrix::editor {

namespace {

// Created empty on first use, so launchUrl() goes to the system until setUrlLauncher() stores a
// function.
UrlLauncher& launcherSlot() {
    static UrlLauncher launcher;
    return launcher;
}

constexpr const char* productName = "Tavrix";

} // namespace

void setUrlLauncher(UrlLauncher launcher) { launcherSlot() = std::move(launcher); }

bool launchUrl(const juce::URL& url) {
    if (const UrlLauncher& launcher = launcherSlot())
        return launcher(url);
    return url.launchInDefaultBrowser();
}

// Trailing slashes are cut because the page functions append paths that begin with one.
juce::String vendorWebHost() { return juce::String(TAVRIX_VENDOR_WEB_HOST).trimCharactersAtEnd("/"); }

juce::URL supportPageUrl() { return juce::URL(vendorWebHost() + "/support"); }

juce::URL versionHistoryPageUrl() {
    return juce::URL(vendorWebHost() + "/pages/" + productName + "-version-history");
}

juce::File userGuideFile() {
    const std::string root = wideToUtf8(getCommonAppDataFolder());
    // Tested before a File is built, so callers can recognise the missing folder by comparing with
    // an empty File.
    if (root.empty())
        return {};
    return juce::File(juce::String::fromUTF8(root.c_str()))
        .getChildFile("Qor Audio")
        .getChildFile(juce::String(productName) + "UserGuide.pdf");
}

} // namespace tavrix::editor
