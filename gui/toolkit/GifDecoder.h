// GIF decoding without the framework: every image of a GIF87a or GIF89a file as its own
// frame of 32-bit ARGB pixels. The widgets' filmstrips (Filmstrip.h) are made from it.
// The input is untrusted: sizes, frame counts, codes and the decoding stack are bounded, and
// whatever is refused is said in `error`. Any thread; allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrix::toolkit::gif {

// Largest logical screen or image side accepted.
inline constexpr int maxSide = 4096;
// Most images read from one file, and the most pixels of all of them together.
inline constexpr int maxFrames = 1024;
inline constexpr std::int64_t maxTotalPixels = std::int64_t{1} << 26;

struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    bool hasAlpha = false;             // a transparent index applied to this image
    std::vector<std::uint32_t> pixels; // width x height ARGB, rows top to bottom
};

struct Decoded {
    int screenWidth = 0, screenHeight = 0;
    std::vector<Frame> frames; // in file order
    // Empty when the whole file decoded; otherwise why decoding stopped or an image ended
    // early (the frames decoded before it stay).
    std::string error;
};

Decoded decode(const void* data, std::size_t size);

} // namespace tavrix::toolkit::gif
