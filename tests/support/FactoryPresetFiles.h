// The file names of the 18 factory presets as the product ships them in its resources.
#pragma once

namespace tavrix::test {

inline constexpr const char* factoryPresetFiles[] = {
    "AI Mastering Maximizer.xmlpreset", "Contoured Clipper TP.xmlpreset", "Contoured Clipper.xmlpreset",
    "Fast Limiter TP.xmlpreset",        "Fast Limiter.xmlpreset",         "Fifty Fifty.xmlpreset",
    "Full Reset.xmlpreset",             "Hard Clipper TP.xmlpreset",      "Hard Clipper.xmlpreset",
    "Medium Clipper TP.xmlpreset",      "Medium Clipper.xmlpreset",       "Medium Limiter TP.xmlpreset",
    "Medium Limiter.xmlpreset",         "Slow Limiter TP.xmlpreset",      "Slow Limiter.xmlpreset",
    "Smart Dither.xmlpreset",           "Soft Clipper TP.xmlpreset",      "Soft Clipper.xmlpreset"};

} // namespace tavrix::test
