// The window that hosts an editor dialog: a borderless, nearly transparent ResizableWindow that
// is a child of a top-level component (never a desktop window), owns the dialog as its content,
// is modal while open and deletes itself, and the dialog with it, when the modal state ends.
// The opener keeps only a safe pointer, so it can delete a window still open when it goes
// away itself. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tavrix::editor {

// Background of the host window: not opaque (alpha 1), so the window draws no shadow of its own.
inline constexpr juce::uint32 dialogWindowBackground = 0x01000000;

// Puts the dialog into a new host window at bounds inside parent (the window keeps its default
// one-pixel border, so the dialog is 2 pixels narrower and lower), adds the window to parent and
// makes it modal. Returns the window. With a scale other than 1 the bounds are in units of
// 1 / scale parent pixels and the window is drawn scaled by it (the editor's zoom).
juce::Component::SafePointer<juce::ResizableWindow> openDialogWindow(juce::Component& parent,
                                                                     std::unique_ptr<juce::Component> dialog,
                                                                     juce::Rectangle<int> bounds, float scale = 1.0f);

// A dialog of the given design size centred on the top-level component of `opener`, at the
// scale the opener is drawn at there (the editor's zoom, and any host scale on the editor).
struct DialogPlacement {
    juce::Rectangle<int> bounds;
    float scale = 1.0f;
};
DialogPlacement centredDialogPlacement(juce::Component& opener, int width, int height, int offsetY = 0);

// Ends the modal state of the window holding the dialog (its parent) with a result; the window
// and the dialog are deleted on a later turn of the message loop.
void closeDialogWindow(juce::Component& dialog, int result);

// The first look-and-feel set on the component or one of its parents, else the default one.
juce::LookAndFeel& inheritedLookAndFeel(juce::Component& component);

} // namespace tavrix::editor
