// The dialog that asks for the name under which the current state is saved as a user preset.
// It checks the name on every keystroke: a name the rules refuse shows why in red and offers no
// save; a new name offers SAVE NEW only, the name of an existing user preset OVERWRITE only, a
// factory name (or "Init") neither. A save that fails keeps the dialog open and says so.
// Hosted in a modal window (DialogHost.h); message thread only.
#pragma once

#include "gui/editor/browser/PresetsModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

namespace tavrix::editor {

class PresetNameDialog : public juce::Component {
public:
    static constexpr juce::uint32 errorColour = 0xffec6660;
    static constexpr juce::uint32 overwriteFill = 0xff383d46;

    // onSave gets the name (UTF-8) and answers whether the preset was saved.
    PresetNameDialog(IPresetsModel* model, std::string initialName, std::function<bool(std::string)> onSave);
    ~PresetNameDialog() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The parts, for the browser's tests and the scripted runs.
    juce::TextButton& cancelButton() { return cancel_; }
    juce::TextButton& saveNewButton() { return saveNew_; }
    juce::TextButton& overwriteButton() { return overwrite_; }
    juce::TextEditor& nameField() { return nameField_; }
    juce::Label& titleLabel() { return title_; }
    juce::Label& errorLabel() { return error_; }
    juce::Rectangle<float> fieldFrame() const { return {frameX_, frameY_, frameW_, frameH_}; }

private:
    void checkName(IPresetsModel* model);
    void save(const std::function<bool(std::string)>& onSave);

    juce::TextButton cancel_;
    juce::TextButton saveNew_;
    juce::TextButton overwrite_;
    juce::TextEditor nameField_;
    juce::Label title_;
    juce::Label error_;
    float frameX_ = 0, frameY_ = 0, frameW_ = 0, frameH_ = 0;
    juce::uint32 fieldOutline_ = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetNameDialog)
};

} // namespace tavrix::editor
