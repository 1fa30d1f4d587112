// Helpers for GUI tests: where snapshots go, saving them, and sampling pixels.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace tavrix::guitest {

// <build>/gui-snapshots, created on first use.
inline juce::File snapshotDir() {
    juce::File dir(TAVRIX_GUI_SNAPSHOT_DIR);
    dir.createDirectory();
    return dir;
}

// Writes an image as <build>/gui-snapshots/<name>.png; returns the file.
inline juce::File savePng(const juce::Image& image, const std::string& name) {
    const juce::File file = snapshotDir().getChildFile(juce::String(name) + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk()) {
        juce::PNGImageFormat png;
        png.writeImageToStream(image, out);
    }
    return file;
}

// Renders a component at a scale (device pixels per logical pixel) without a window.
inline juce::Image snapshot(juce::Component& c, float scale = 1.0f) {
    return c.createComponentSnapshot(c.getLocalBounds(), true, scale);
}

} // namespace tavrix::guitest
