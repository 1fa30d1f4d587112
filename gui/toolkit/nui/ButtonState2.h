// The logic of a composite button, apart from any component: on/off, enabled, latching or
// momentary, and the callbacks that report a change. Message thread only.
#pragma once

#include <functional>

namespace tavrix::toolkit::nui {

struct ButtonState2 {
    bool on = false;
    bool enabled = true;
    bool latching = true;
    std::function<void(bool)> onStateChange = [](bool) {};
    std::function<void()> onRedraw = [] {};

    // A press (true) or release (false) of the mouse: a momentary button is on while held; a
    // latching one flips on release. A change calls the state-change callback with the new
    // state, then the redraw callback. A disabled button ignores it.
    void setPressed(bool down);
};

} // namespace tavrix::toolkit::nui
