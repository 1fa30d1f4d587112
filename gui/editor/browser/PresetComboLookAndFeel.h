// The look of the preset bar's combo box and its menu: the box itself draws nothing (the bar
// paints the frame), its text and the menu use the toolkit's medium font, the menu opens inside
// the editor window on an opaque rounded panel with section headings over a rule. A text that
// begins with U+000E is shown without that character. Message thread only.
#pragma once

#include "gui/toolkit/QorLookAndFeel.h"

namespace tavrix::editor {

// The text without a leading U+000E.
juce::String withoutShiftOut(const juce::String& text);

class PresetComboLookAndFeel : public toolkit::QorLookAndFeel {
public:
    PresetComboLookAndFeel();
    ~PresetComboLookAndFeel() override;

    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu(juce::ComboBox& box, juce::Label& label) override;

    juce::Font getLabelFont(juce::Label& label) override;
    void drawLabel(juce::Graphics& g, juce::Label& label) override;

    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area,
                                    const juce::String& sectionName) override;

private:
    // Where the menu opens when the box is drawn scaled in its window (the editor's zoom): a
    // click-through layer over the whole window at that scale, so that the menu, placed by the
    // framework in its parent's units, is drawn at the same scale as the box. The framework
    // scales only menus that are desktop windows of their own.
    juce::Component scaledMenuLayer_;
};

} // namespace tavrix::editor
