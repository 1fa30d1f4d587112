#include "gui/editor/dialogs/DialogHost.h"

#include <cmath>

namespace tavrix::editor {

juce::Component::SafePointer<juce::ResizableWindow> openDialogWindow(juce::Component& parent,
                                                                     std::unique_ptr<juce::Component> dialog,
                                                                     juce::Rectangle<int> bounds, float scale) {
    auto* window = new juce::ResizableWindow({}, juce::Colour(dialogWindowBackground), false);
    // The framework makes the colour opaque when the desktop cannot show see-through windows (an X
    // server without compositing); this window is a child component, drawn by the editor's own
    // renderer, so it stays see-through everywhere and never shows as a black box.
    window->setColour(juce::ResizableWindow::backgroundColourId, juce::Colour(dialogWindowBackground));
    window->setOpaque(false);
    window->setContentOwned(dialog.release(), true);
    window->setResizable(false, false);
    window->setBounds(bounds);
    if (scale > 0.0f && std::isfinite(scale) && scale != 1.0f)
        window->setTransform(juce::AffineTransform::scale(scale));
    parent.addAndMakeVisible(window);
    window->enterModalState(true, nullptr, true);
    return window;
}

DialogPlacement centredDialogPlacement(juce::Component& opener, int width, int height, int offsetY) {
    juce::Component& top = *opener.getTopLevelComponent();
    float scale = top.getLocalArea(&opener, juce::Rectangle<float>(0.0f, 0.0f, 100.0f, 100.0f)).getWidth() / 100.0f;
    if (!(scale > 0.0f) || !std::isfinite(scale))
        scale = 1.0f;
    // In parent units the centre is at half the parent's size; in the window's own units, that
    // divided by the scale. At scale 1 these are the plain centred bounds.
    const auto centre = [scale](int extent) {
        return scale == 1.0f ? extent / 2 : static_cast<int>(std::lround(static_cast<float>(extent) / (2.0f * scale)));
    };
    return {{centre(top.getWidth()) - width / 2, centre(top.getHeight()) - height / 2 + offsetY, width, height}, scale};
}

void closeDialogWindow(juce::Component& dialog, int result) {
    if (juce::Component* window = dialog.getParentComponent())
        window->exitModalState(result);
}

juce::LookAndFeel& inheritedLookAndFeel(juce::Component& component) {
    // The framework's own search: the component, then its parents, then the default.
    return component.getLookAndFeel();
}

} // namespace tavrix::editor
