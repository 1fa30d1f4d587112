// The block structure of a GIF file, walked without decoding: the logical screen, the global
// colour table, and per image its placement, local table and transparency. For tests that
// check generated filmstrips.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavrix::test {

inline int u16At(std::string_view b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

struct GifShape {
    bool valid = false;
    int width = 0, height = 0, globalColours = 0;
    int frames = 0, fullFrames = 0, localTables = 0, transparentFrames = 0;
};

// Walks the blocks of a GIF: counts images, checks that each covers the logical screen.
inline GifShape gifShape(std::string_view b) {
    GifShape s;
    if (b.size() < 13 || (b.substr(0, 6) != "GIF89a" && b.substr(0, 6) != "GIF87a"))
        return s;
    s.width = u16At(b, 6);
    s.height = u16At(b, 8);
    const int packed = static_cast<unsigned char>(b[10]);
    std::size_t at = 13;
    if (packed & 0x80) {
        s.globalColours = 2 << (packed & 7);
        at += 3u * static_cast<std::size_t>(s.globalColours);
    }
    auto skipSubBlocks = [&]() {
        while (at < b.size()) {
            const std::size_t n = static_cast<unsigned char>(b[at++]);
            if (n == 0)
                return true;
            at += n;
        }
        return false;
    };
    while (at < b.size()) {
        const char introducer = b[at++];
        if (introducer == ';') {
            s.valid = true;
            return s;
        }
        if (introducer == '!') {
            if (at >= b.size())
                return s;
            const int label = static_cast<unsigned char>(b[at++]);
            if (label == 0xF9 && at + 2 < b.size() && (static_cast<unsigned char>(b[at + 1]) & 1))
                ++s.transparentFrames;
            if (!skipSubBlocks())
                return s;
        } else if (introducer == ',') {
            if (at + 9 > b.size())
                return s;
            const int left = u16At(b, at), top = u16At(b, at + 2);
            const int w = u16At(b, at + 4), h = u16At(b, at + 6);
            const int imagePacked = static_cast<unsigned char>(b[at + 8]);
            at += 9;
            if (imagePacked & 0x80) {
                ++s.localTables;
                at += 3u * static_cast<std::size_t>(2 << (imagePacked & 7));
            }
            ++at; // minimum code size
            if (!skipSubBlocks())
                return s;
            ++s.frames;
            if (left == 0 && top == 0 && w == s.width && h == s.height)
                ++s.fullFrames;
        } else {
            return s;
        }
    }
    return s;
}

} // namespace tavrix::test
