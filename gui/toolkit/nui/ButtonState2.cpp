/*
 * Turns presses and releases into state changes, storing the new state before the callbacks run so
 * that they can read it.
 */
#include "gui/toolkit/nui/ButtonState2.h"

namespace tavrix::toolkit::nui {

void ButtonState2::setPressed(bool down) {
    if (!enabled)
        return;
    bool next = on;
    if (!latching)
        next = down;
    else if (!down)
        next = !on;
    if (next == on)
        return;
    on = next;
    if (onStateChange)
        onStateChange(on);
    if (onRedraw)
        onRedraw();
}

} // namespace tavrix::toolkit::nui
