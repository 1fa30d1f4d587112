/*
 * Runs the save-preset dialog: each edit of the field goes through checkName(), which sets the
 * error line and the two save buttons together, and either save button leads to save(). That hands
 * the name to the onSave callback and closes the host window only if the callback accepts it. The
 * window's result is 1 after a save and 0 after a cancel. resized() also stores the frame that
 * paint() draws round the field.
 */
#include "gui/editor/dialogs/PresetNameDialog.h"

#include "gui/editor/dialogs/DialogHost.h"
#include "gui/editor/dialogs/PresetNameRules.h"

#include <algorithm>

namespace tavrix::editor {

PresetNameDialog::PresetNameDialog(IPresetsModel* model, std::string initialName,
                                   std::function<bool(std::string)> onSave)
    : nameField_({}, 0) {
    cancel_.setButtonText("CANCEL");
    saveNew_.setButtonText("SAVE NEW");
    overwrite_.setButtonText("OVERWRITE");
    overwrite_.setColour(juce::TextButton::buttonColourId, juce::Colour(overwriteFill));
    overwrite_.setColour(juce::TextButton::textColourOnId, juce::Colour(errorColour));
    overwrite_.setColour(juce::TextButton::textColourOffId, juce::Colour(errorColour));

    title_.setText("Save User Preset", juce::dontSendNotification);
    error_.setText(presetNameProblemText(PresetNameProblem::forbiddenCharacter), juce::dontSendNotification);
    title_.setFont(juce::Font(16.0f, juce::Font::bold));
    error_.setFont(juce::Font(14.0f, juce::Font::plain));
    nameField_.setFont(juce::Font(16.0f, juce::Font::plain));
    nameField_.setJustification(juce::Justification::centredLeft);

    // The dialog draws the field's frame itself, in the colour the field would have used.
    fieldOutline_ = nameField_.findColour(juce::TextEditor::outlineColourId).getARGB();
    // Cleared only after the outline colour was read; in the other order fieldOutline_ would hold
    // the transparent colour and paint() would draw an invisible frame.
    nameField_.setColour(juce::TextEditor::outlineColourId, juce::Colour(0));
    nameField_.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0));
    nameField_.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0));

    // The raw pointer is used on every later edit, so a model that is not null must outlive the
    // dialog.
    nameField_.onTextChange = [this, model] { checkName(model); };
    nameField_.setText(juce::String::fromUTF8(initialName.c_str(), static_cast<int>(initialName.size())),
                       false);
    // The initial text is set without a change message, so the buttons need this explicit first
    // check.
    checkName(model);

    error_.setColour(juce::Label::textColourId, juce::Colour(errorColour));

    addAndMakeVisible(nameField_);
    addAndMakeVisible(cancel_);
    addAndMakeVisible(saveNew_);
    addAndMakeVisible(overwrite_);
    addAndMakeVisible(title_);
    // Added without changing its visibility, which checkName() has already set; addAndMakeVisible
    // would show the line for a good name too.
    addChildComponent(error_);

    saveNew_.onClick = [this, onSave] { save(onSave); };
    overwrite_.onClick = [this, onSave] { save(onSave); };
    cancel_.onClick = [this] { closeDialogWindow(*this, 0); };

    setSize(186, 110);
}

PresetNameDialog::~PresetNameDialog() { setLookAndFeel(nullptr); }

void PresetNameDialog::checkName(IPresetsModel* model) {
    const std::string name = nameField_.getText().toStdString();
    const PresetNameProblem problem = checkPresetName(name);
    const bool bad = problem != PresetNameProblem::none;
    PresetExistence existing;
    // The model is asked only about names that passed the rules and are not empty.
    if (!bad && !name.empty() && model != nullptr)
        existing = model->presetExists(name);

    error_.setText(presetNameProblemText(problem), juce::dontSendNotification);
    error_.setVisible(bad);
    // One button needs existing.found and the other needs its opposite, so both can't be enabled
    // at once. An empty name is no problem to the rules, hence the separate test here.
    saveNew_.setEnabled(!bad && !existing.found && !name.empty());
    overwrite_.setEnabled(!bad && existing.found && !existing.isFactory);
}

void PresetNameDialog::save(const std::function<bool(std::string)>& onSave) {
    const std::string name = nameField_.getText().toStdString();
    // Without a callback the save counts as done. After a refusal the message stays until the next
    // edit, when checkName() replaces it.
    if (onSave && !onSave(name)) {
        // Nothing was saved: stay open, say so, and let the user try again or cancel.
        error_.setText(presetSaveFailedText(), juce::dontSendNotification);
        error_.setVisible(true);
        return;
    }
    closeDialogWindow(*this, 1);
}

void PresetNameDialog::resized() {
    const int w = std::max(0, getWidth() - 60);
    juce::Rectangle<int> area(30, 26, w, std::max(0, getHeight() - 52));
    area.removeFromTop(1);
    title_.setBounds(area.removeFromTop(19));
    area.removeFromTop(6);
    error_.setBounds(area.removeFromTop(17));
    area.removeFromTop(10);
    const juce::Rectangle<int> row = area.removeFromTop(35);
    const int y0 = row.getY();
    const int b = row.getHeight();
    // The field sits 3 pixels inside this frame at the left, 34 against 31, so the text does not
    // touch the line.
    frameX_ = 31.0f;
    frameY_ = static_cast<float>(y0 + 1);
    frameW_ = static_cast<float>(std::max(0, w - 2));
    frameH_ = static_cast<float>(std::max(0, b - 2));
    nameField_.setBounds(34, y0 - 2, std::max(0, w - 8), b);

    const juce::Rectangle<int> buttons = area.removeFromBottom(42);
    // Three buttons with two gaps of 8. At dialog width 360, w is 300 and t is 94: CANCEL spans 30
    // to 124, SAVE NEW 132 to 228 and OVERWRITE 236 to 330. The middle button takes the rounding
    // remainder.
    const int t = std::max(0, (w - 16) / 3);
    cancel_.setBounds(30, buttons.getY(), t, buttons.getHeight());
    overwrite_.setBounds(30 + w - t, buttons.getY(), t, buttons.getHeight());
    saveNew_.setBounds(38 + t, buttons.getY(), std::max(0, w - 2 * t - 16), buttons.getHeight());
}

void PresetNameDialog::paint(juce::Graphics& g) {
    const auto panel = juce::Rectangle<float>(1.0f, 1.0f, static_cast<float>(getWidth() - 2),
                                              static_cast<float>(getHeight() - 2));
    g.setColour(juce::Colour(0xff000000));
    g.fillRoundedRectangle(panel, 11.0f);
    g.setColour(juce::Colour(0xffffffff));
    g.drawRoundedRectangle(panel, 11.0f, 1.0f);
    g.setColour(juce::Colour(fieldOutline_));
    g.drawRoundedRectangle(fieldFrame(), 4.0f, 1.0f);
}

} // namespace tavrix::editor
