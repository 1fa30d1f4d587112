// Builds mouse events for calling a component's handlers directly (no window, no real mouse).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavrix::guitest {

inline juce::MouseEvent mouseEvent(juce::Component& c, float x, float y, int modifierFlags = 0) {
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y},
                            juce::ModifierKeys(modifierFlags), juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                            juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now,
                            {x, y}, now, 1, false);
}

} // namespace tavrix::guitest
