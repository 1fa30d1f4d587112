#include "gui/editor/StaticBackground.h"

namespace tavrix::editor {

StaticBackground::StaticBackground() { setBufferedToImage(true); }
StaticBackground::~StaticBackground() = default;

void StaticBackground::resized() { geometry_ = BackgroundGeometry::of(getLocalBounds()); }

void StaticBackground::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff000000u)); }

juce::Path StaticBackground::displayPanelPath() const { return {}; }
juce::Path StaticBackground::groupFramePath(bool, float) const { return {}; }

} // namespace tavrix::editor
