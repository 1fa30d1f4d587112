/*
 * Turns decoded GIF frames into JUCE images and plays them as a looping strip. loadGifFrames()
 * copies each frame's pixels and stores its place as fractions of the largest width and height, so
 * the strip can be drawn at whatever size a widget has. drawCurrentFrame() multiplies those
 * fractions by the box, and advance() moves the index that selects the frame.
 */
#include "gui/toolkit/Filmstrip.h"

#include "gui/toolkit/GifDecoder.h"

#include <algorithm>

namespace tavrix::toolkit {

Filmstrip loadGifFrames(const void* data, std::size_t size) {
    gif::Decoded decoded = gif::decode(data, size);
    Filmstrip strip;
    strip.error = std::move(decoded.error);
    int maxW = 0, maxH = 0;
    for (const auto& f : decoded.frames) {
        maxW = std::max(maxW, f.width);
        maxH = std::max(maxH, f.height);
    }
    if (maxW <= 0 || maxH <= 0)
        return strip; // the decoder refuses empty images; nothing to divide by
    for (const auto& f : decoded.frames) {
        juce::Image image(f.hasAlpha ? juce::Image::ARGB : juce::Image::RGB, f.width, f.height, true);
        image.getProperties()->set("originalImageHadAlpha", f.hasAlpha);
        {
            // The inner scope ends the write access before the image is handed to the strip.
            const juce::Image::BitmapData bits(image, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < f.height; ++y) {
                const std::uint32_t* src = f.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width);
                for (int x = 0; x < f.width; ++x)
                    // Palette colours are fully opaque or fully transparent, so they are
                    // already premultiplied.
                    bits.setPixelColour(x, y, juce::Colour(src[x]));
            }
        }
        FilmstripFrame frame;
        frame.image = image;
        // The largest width need not be the logical screen's: with maxW 100, a frame 50 wide at
        // left 25 gets x 0.25 and width 0.5.
        frame.x = static_cast<float>(f.left) / static_cast<float>(maxW);
        frame.y = static_cast<float>(f.top) / static_cast<float>(maxH);
        frame.width = static_cast<float>(f.width) / static_cast<float>(maxW);
        frame.height = static_cast<float>(f.height) / static_cast<float>(maxH);
        strip.frames.push_back(std::move(frame));
    }
    return strip;
}

void Filmstrip::drawCurrentFrame(juce::Graphics& g, float boxWidth, float boxHeight) const {
    if (currentFrame < 0 || currentFrame >= static_cast<int>(frames.size()))
        return;
    const FilmstripFrame& f = frames[static_cast<std::size_t>(currentFrame)];
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.drawImage(f.image, juce::Rectangle<float>(f.x * boxWidth, f.y * boxHeight, f.width * boxWidth, f.height * boxHeight),
                juce::RectanglePlacement::stretchToFit);
}

void Filmstrip::advance() {
    if (frames.empty())
        return;
    // A negative index and one at or past the last frame both restart at 0, so three frames run 0,
    // 1, 2, 0.
    currentFrame = currentFrame + 1 >= static_cast<int>(frames.size()) || currentFrame < 0 ? 0 : currentFrame + 1;
}

} // namespace tavrix::toolkit
