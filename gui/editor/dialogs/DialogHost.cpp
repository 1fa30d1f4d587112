#include "gui/editor/dialogs/DialogHost.h"

namespace tavrix::editor {

juce::Component::SafePointer<juce::ResizableWindow> openDialogWindow(juce::Component& parent,
                                                                     std::unique_ptr<juce::Component> dialog,
                                                                     juce::Rectangle<int> bounds) {
    auto* window = new juce::ResizableWindow({}, juce::Colour(dialogWindowBackground), false);
    // The framework makes the colour opaque when the desktop cannot show see-through windows (an X
    // server without compositing); this window is a child component, drawn by the editor's own
    // renderer, so it stays see-through everywhere and never shows as a black box.
    window->setColour(juce::ResizableWindow::backgroundColourId, juce::Colour(dialogWindowBackground));
    window->setOpaque(false);
    window->setContentOwned(dialog.release(), true);
    window->setResizable(false, false);
    window->setBounds(bounds);
    parent.addAndMakeVisible(window);
    window->enterModalState(true, nullptr, true);
    return window;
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
