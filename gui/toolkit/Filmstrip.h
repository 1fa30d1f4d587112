// Filmstrips: the frames of an embedded multi-image GIF that knobs and sliders show while
// the automatic control drives them. Decoded once per widget on the message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tavrix::toolkit {

struct FilmstripFrame {
    juce::Image image; // RGB, or ARGB when the file marks a transparent colour
    // Placement in units of the largest frame's width and height.
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
};

struct Filmstrip {
    std::vector<FilmstripFrame> frames;
    int currentFrame = 0;
    std::string error; // why decoding stopped early, empty when it did not

    // Draws the current frame stretched into its place in a box of boxWidth x boxHeight at
    // the origin, under the caller's transform; an index outside the list draws nothing.
    void drawCurrentFrame(juce::Graphics& g, float boxWidth, float boxHeight) const;
    // Steps to the next frame, back to 0 after the last.
    void advance();
};

// Every image of a GIF in memory as a frame; an input that is not an accepted GIF gives no
// frames (and says why in `error`).
Filmstrip loadGifFrames(const void* data, std::size_t size);

} // namespace tavrix::toolkit
