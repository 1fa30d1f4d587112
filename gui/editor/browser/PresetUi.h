// The preset bar of the header: a combo box showing the current preset whose menu lists every
// preset in sections (user presets first, then the factory ones), previous and next buttons that
// walk the controller's list, and save and delete buttons that open the preset dialogs. It keeps
// no preset state between refreshes: the header starts the refresh timer whenever the
// controller's Program, ProgramNamesList or Presets/ProgramModified changes, and the timer
// rebuilds the menu from the model. Any dialog still open when the bar is destroyed (the editor
// closing) is destroyed with it, so no dialog or callback outlives the editor.
// Message thread only.
#pragma once

#include "gui/editor/browser/PresetComboLookAndFeel.h"
#include "gui/editor/browser/PresetsModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace tavrix::editor {

// An image button whose image indents are the edge indent (not capped at 30 % of the size).
class PresetButton : public juce::DrawableButton {
public:
    explicit PresetButton(const juce::String& name);
    juce::Rectangle<float> getImageBounds() const override;
};

// The menu's order: user presets before factory ones; then "Init", "Default" and "Full Reset"
// first; then presets with a category before those without, categories byte-wise; then the list
// position, then the name.
bool presetMenuLess(const PresetInfo& a, const PresetInfo& b);
// The heading an entry is listed under: "Factory Presets", else its category, else "User Presets".
std::string presetMenuSection(const PresetInfo& entry);

class PresetUi : public juce::Component, public juce::SettableTooltipClient, public juce::Timer {
public:
    static constexpr int inset = 2;
    static constexpr int refreshDelayMs = 100;
    static constexpr juce::uint32 iconNormal = 0xff6d7481;
    static constexpr juce::uint32 iconOver = 0xffb0bbcf;
    static constexpr juce::uint32 iconDown = 0xff4d525b;

    explicit PresetUi(IPresetsModel& model);
    ~PresetUi() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Starts the refresh timer (100 ms) unless it is running: several changes within that time
    // give one refresh.
    void requestRefresh();

    // Moves the selection by delta ids (previous -1, next +1); see the source for the rules.
    void step(int delta);

    // What the save and delete buttons do.
    void openSaveDialog();
    void openDeleteConfirmation();

    // The open dialog's window, or null.
    juce::ResizableWindow* dialogWindow() const { return dialogWindow_.getComponent(); }

    juce::ComboBox& comboBox() { return combo_; }
    PresetButton& previousButton() { return previous_; }
    PresetButton& nextButton() { return next_; }
    PresetButton& saveButton() { return save_; }
    PresetButton& deleteButton() { return delete_; }

private:
    void select();
    void closeOpenDialog();
    void setButtonImages(PresetButton& button, const char* svgResource);

    IPresetsModel& model_;
    PresetComboLookAndFeel lookAndFeel_;
    std::vector<std::unique_ptr<juce::Drawable>> drawables_;
    juce::ComboBox combo_;
    PresetButton previous_{"Prev"};
    PresetButton next_{"Next"};
    PresetButton save_{"Save"};
    PresetButton delete_{"Delete"};
    juce::Component::SafePointer<juce::ResizableWindow> dialogWindow_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetUi)
};

} // namespace tavrix::editor
