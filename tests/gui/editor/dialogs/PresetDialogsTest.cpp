// The preset dialogs without a window: the name rules (a table of accepted and refused names),
// the save dialog's buttons and error line as the name is typed, its layout, a save that fails,
// the delete confirmation's texts and layout, and how both look.
#include "GuiTestSupport.h"
#include "tests/gui/editor/browser/PresetTestSupport.h"
#include "gui/editor/dialogs/PresetNameDialog.h"
#include "gui/editor/dialogs/PresetNameRules.h"
#include "gui/editor/dialogs/QorConfirmationDialog.h"
#include "gui/toolkit/PixelSnapping.h"
#include "gui/toolkit/QorLookAndFeel.h"

#include <gtest/gtest.h>

namespace {

using tavrix::editor::checkPresetName;
using tavrix::editor::PresetNameDialog;
using tavrix::editor::PresetNameProblem;
using tavrix::editor::QorConfirmationDialog;
using tavrix::guitest::entry;
using tavrix::guitest::ListPresetsModel;

// An empty name counts as no problem here. The dialog handles that case itself: it disables both
// save buttons and shows no error line.
TEST(PresetNameRules, TableOfAcceptedAndRefusedNames) {
    // The name is a std::string because one case holds a NUL in the middle. Read as a C string it
    // would end there and test the harmless name "nul".
    struct Case {
        std::string name;
        PresetNameProblem problem;
    };
    // Several rows sit on a boundary: 200 x's pass and 201 are too long, "a.b" passes and "a..b"
    // does not. The 0xC3 and 0xFF rows are not valid UTF-8. The literal after \xff is split
    // because the b of "byte" would otherwise be read as another hex digit.
    std::vector<Case> cases = {
        {"My Preset", PresetNameProblem::none},
        {"", PresetNameProblem::none},
        {"Bass -3 dB (v2) #1 & more", PresetNameProblem::none},
        {"Ünïcødé Mäster", PresetNameProblem::none},
        {"a.b", PresetNameProblem::none},
        {"Line\nBreak", PresetNameProblem::controlCharacter},
        {"Tab\there", PresetNameProblem::controlCharacter},
        {"Carriage\rReturn", PresetNameProblem::controlCharacter},
        {std::string("nul\0x", 5), PresetNameProblem::controlCharacter},
        {"del\x7f", PresetNameProblem::controlCharacter},
        {"c1\xc2\x85", PresetNameProblem::controlCharacter}, // U+0085 next line
        {"ls\xe2\x80\xa8", PresetNameProblem::controlCharacter}, // U+2028 line separator
        {" Leading", PresetNameProblem::edgeSpaceOrDot},
        {"Trailing ", PresetNameProblem::edgeSpaceOrDot},
        {".hidden", PresetNameProblem::edgeSpaceOrDot},
        {"ends.", PresetNameProblem::edgeSpaceOrDot},
        {" ", PresetNameProblem::edgeSpaceOrDot},
        {".", PresetNameProblem::edgeSpaceOrDot},
        {"..", PresetNameProblem::edgeSpaceOrDot},
        {std::string(200, 'x'), PresetNameProblem::none},
        {std::string(201, 'x'), PresetNameProblem::tooLong},
        {std::string(100, 'x') + std::string(50, '\xc3') , PresetNameProblem::notAFileName},
        {"bad\xff" "byte", PresetNameProblem::notAFileName},
        {"a..b", PresetNameProblem::notAFileName},
    };
    // Each character goes between two letters, as in "a:b", so the rule about the first and last
    // character cannot be what refuses the name.
    for (char c : tavrix::editor::forbiddenPresetNameCharacters)
        cases.push_back({std::string("a") + c + "b", PresetNameProblem::forbiddenCharacter});
    // The count pins the set to the 14 characters listed in the message checked below. Changing
    // the set means changing this number and that text together.
    EXPECT_EQ(tavrix::editor::forbiddenPresetNameCharacters.size(), 14u);
    for (const Case& c : cases)
        EXPECT_EQ(checkPresetName(c.name), c.problem) << "\"" << c.name << "\"";
    EXPECT_EQ(tavrix::editor::presetNameProblemText(PresetNameProblem::forbiddenCharacter),
              juce::String::fromUTF8("Preset names cannot contain: \"@,;:<>*^|?\\/!"));
}

// The dialog keeps a pointer to the model, and its save callback captures this object. The model
// is therefore declared first, so that it is destroyed last, and a NameDialog must stay where it
// was built.
struct NameDialog {
    ListPresetsModel model;
    std::unique_ptr<PresetNameDialog> dialog;
    explicit NameDialog(const std::string& initial) {
        // One entry for each case the buttons tell apart: two factory presets that cannot be
        // overwritten, one user preset that can, and one session entry whose name still counts as
        // free.
        model.list = {entry("Full Reset", "", true), entry("Fast Limiter", "", true), entry("Vocal Bus"),
                      entry("Unsaved", "", false, true)};
        // The callback's result tells the dialog whether the save worked.
        // FailedSaveKeepsTheDialogOpenAndSaysSo makes it false through the model's saveResult.
        dialog = std::make_unique<PresetNameDialog>(&model, initial, [this](std::string name) {
            return model.saveUserPreset(name);
        });
        // Two less each way than the 446 x 218 dialog window that the plug-in's window test
        // expects. The bounds in LayoutInsideItsWindow hold for this size only.
        dialog->setSize(444, 216);
    }
    // As typing does: the field's change reaches the check on a later turn of the message loop.
    void type(const juce::String& text) {
        // The second argument asks the field to announce the change. Without it the name check
        // would not run and state() would describe the previous name.
        dialog->nameField().setText(text, true);
        tavrix::guitest::pumpMessages(5);
    }
    // Three slots in fixed order, new, overwrite and error, with a dash for each one that is off.
    // "- overwrite -" means that only overwriting is offered.
    std::string state() {
        std::string s;
        s += dialog->saveNewButton().isEnabled() ? "new " : "- ";
        s += dialog->overwriteButton().isEnabled() ? "overwrite " : "- ";
        s += dialog->errorLabel().isVisible() ? "error" : "-";
        return s;
    }
};

TEST(PresetNameDialog, ButtonsFollowTheNameAsItIsTyped) {
    // All cases run on one dialog in this order, so each must also undo the state the one before
    // it left. "Init" is refused although the model lists no such preset. "Vocal Bus " must give
    // an error and not be trimmed to the existing name.
    struct Case {
        const char* typed;
        const char* state;
    } cases[] = {
        {"Brand New", "new - -"},
        {"Vocal Bus", "- overwrite -"},
        {"Full Reset", "- - -"},
        {"Fast Limiter", "- - -"},
        {"Init", "- - -"},
        {"Unsaved", "new - -"}, // the session entry is no preset of that name
        {"", "- - -"},
        {"a/b", "- - error"},
        {"Vocal Bus!", "- - error"},
        {"Vocal Bus\n", "- - error"},
        {"Vocal Bus ", "- - error"},
        {" Vocal Bus", "- - error"},
        {"Vocal\tBus", "- - error"},
    };
    NameDialog d("Full Reset");
    EXPECT_EQ(d.state(), "- - -") << "opened on a factory preset: nothing to save until the name changes";
    for (const Case& c : cases) {
        d.type(juce::String::fromUTF8(c.typed));
        EXPECT_EQ(d.state(), c.state) << c.typed;
    }
    // Removing the bad character restores the state of the name without it.
    d.type("a/b");
    d.type("ab");
    EXPECT_EQ(d.state(), "new - -");
    // The character is added to an existing user preset's name. If the field dropped it silently,
    // the state would be "- overwrite -" and this would fail.
    for (char c : tavrix::editor::forbiddenPresetNameCharacters) {
        d.type(juce::String("Vocal Bus") + juce::String::charToString(static_cast<juce::juce_wchar>(c)));
        EXPECT_EQ(d.state(), "- - error") << c;
        EXPECT_EQ(d.dialog->errorLabel().getText(),
                  tavrix::editor::presetNameProblemText(PresetNameProblem::forbiddenCharacter));
        EXPECT_EQ(d.dialog->errorLabel().findColour(juce::Label::textColourId).getARGB(), 0xffec6660u);
    }
    // The error line is already showing the forbidden character text, so this checks that its
    // wording follows a change from one problem to another.
    d.type(" lead");
    EXPECT_EQ(d.dialog->errorLabel().getText(),
              tavrix::editor::presetNameProblemText(PresetNameProblem::edgeSpaceOrDot));
}

TEST(PresetNameDialog, OpensWithTheInitialNameChecked) {
    // No messages are pumped before state() is read, so the constructor itself has to check the
    // initial name.
    EXPECT_EQ(NameDialog("Vocal Bus").state(), "- overwrite -");
    EXPECT_EQ(NameDialog("Something").state(), "new - -");
    EXPECT_EQ(NameDialog("").state(), "- - -");
    NameDialog d("Vocal Bus");
    EXPECT_EQ(d.dialog->nameField().getText(), "Vocal Bus");
    EXPECT_EQ(d.dialog->titleLabel().getText(), "Save User Preset");
    EXPECT_EQ(d.dialog->cancelButton().getButtonText(), "CANCEL");
    EXPECT_EQ(d.dialog->saveNewButton().getButtonText(), "SAVE NEW");
    EXPECT_EQ(d.dialog->overwriteButton().getButtonText(), "OVERWRITE");
    EXPECT_EQ(d.dialog->overwriteButton().findColour(juce::TextButton::textColourOffId).getARGB(), 0xffec6660u);
    EXPECT_EQ(d.dialog->overwriteButton().findColour(juce::TextButton::buttonColourId).getARGB(), 0xff383d46u);
}

TEST(PresetNameDialog, FailedSaveKeepsTheDialogOpenAndSaysSo) {
    NameDialog d("Brand New");
    d.model.saveResult = false;
    // triggerClick only posts the click, so the callback has not run until the messages are
    // pumped.
    d.dialog->saveNewButton().triggerClick();
    tavrix::guitest::pumpMessages();
    // Exactly one entry: the failed save was tried once, under the typed name, and not repeated.
    EXPECT_EQ(d.model.saved, std::vector<std::string>{"Brand New"});
    EXPECT_TRUE(d.dialog->errorLabel().isVisible());
    EXPECT_EQ(d.dialog->errorLabel().getText(), tavrix::editor::presetSaveFailedText());
    // Editing the name clears the message through the normal check.
    d.type("Brand New 2");
    EXPECT_FALSE(d.dialog->errorLabel().isVisible());
}

TEST(PresetNameDialog, LayoutInsideItsWindow) {
    NameDialog d("Vocal Bus");
    PresetNameDialog& dialog = *d.dialog;
    // The row of buttons fills the width between margins of 30: 122 + 8 + 124 + 8 + 122 = 384 =
    // 444 - 60.
    EXPECT_EQ(dialog.titleLabel().getBounds(), juce::Rectangle<int>(30, 27, 384, 19));
    EXPECT_EQ(dialog.errorLabel().getBounds(), juce::Rectangle<int>(30, 52, 384, 17));
    EXPECT_EQ(dialog.fieldFrame(), juce::Rectangle<float>(31, 80, 382, 33));
    EXPECT_EQ(dialog.nameField().getBounds(), juce::Rectangle<int>(34, 77, 376, 35));
    EXPECT_EQ(dialog.cancelButton().getBounds(), juce::Rectangle<int>(30, 148, 122, 42));
    EXPECT_EQ(dialog.saveNewButton().getBounds(), juce::Rectangle<int>(160, 148, 124, 42));
    EXPECT_EQ(dialog.overwriteButton().getBounds(), juce::Rectangle<int>(292, 148, 122, 42));
    // A small dialog shrinks the lower parts first and never goes negative.
    dialog.setSize(50, 60);
    for (juce::Component* c : dialog.getChildren()) {
        EXPECT_GE(c->getWidth(), 0);
        EXPECT_GE(c->getHeight(), 0);
    }
    // 7 is what a height of 60 leaves after the 27 above the title and the 26 below the buttons
    // (216 - 190). Nothing remains for the name field.
    EXPECT_EQ(dialog.titleLabel().getHeight(), 7);
    EXPECT_EQ(dialog.nameField().getHeight(), 0);
}

TEST(QorConfirmationDialog, TextsButtonsAndLayout) {
    tavrix::toolkit::QorLookAndFeel lf;
    int confirmed = 0;
    // The action returns an empty optional on success and a Failure, with a title and a message,
    // when it did not work.
    QorConfirmationDialog dialog(&lf, "Delete Preset?",
                                 "Are you sure you want to delete the following preset:\nVocal Bus", "Keep Preset",
                                 "Delete Preset", [&]() -> std::optional<QorConfirmationDialog::Failure> {
                                     ++confirmed;
                                     return std::nullopt;
                                 });
    dialog.setSize(438, 158);
    EXPECT_EQ(dialog.cancelButton().getButtonText(), "Keep Preset");
    EXPECT_EQ(dialog.confirmButton().getButtonText(), "Delete Preset");
    // Two buttons of 181 with a gap of 16 fill 438 - 2 * 30 = 378.
    EXPECT_EQ(dialog.cancelButton().getBounds(), juce::Rectangle<int>(30, 87, 181, 42));
    EXPECT_EQ(dialog.confirmButton().getBounds(), juce::Rectangle<int>(227, 87, 181, 42));
    EXPECT_EQ(dialog.confirmButton().findColour(juce::TextButton::textColourOnId).getARGB(), 0xffec6660u);
    EXPECT_EQ(&dialog.getLookAndFeel(), &lf);
    // Cancel goes first, while the count is still 0, so the later 1 can only come from the confirm
    // button.
    dialog.cancelButton().triggerClick();
    tavrix::guitest::pumpMessages();
    EXPECT_EQ(confirmed, 0);
    dialog.confirmButton().triggerClick();
    tavrix::guitest::pumpMessages();
    EXPECT_EQ(confirmed, 1);
}

TEST(QorConfirmationDialog, FailedActionShowsWhyAndOffersOnlyToClose) {
    tavrix::toolkit::QorLookAndFeel lf;
    QorConfirmationDialog dialog(&lf, "Delete Preset?", "question", "Keep Preset", "Delete Preset",
                                 []() -> std::optional<QorConfirmationDialog::Failure> {
                                     return QorConfirmationDialog::Failure{"Preset Not Deleted", "why"};
                                 });
    dialog.setSize(438, 158);
    dialog.confirmButton().triggerClick();
    tavrix::guitest::pumpMessages();
    EXPECT_EQ(dialog.title(), "Preset Not Deleted");
    EXPECT_EQ(dialog.message(), "why");
    // With the confirm button hidden the failed action cannot be started again from here, and the
    // remaining button is relabelled to close the dialog.
    EXPECT_FALSE(dialog.confirmButton().isVisible());
    EXPECT_EQ(dialog.cancelButton().getButtonText(), "OK");
}

// Both dialogs as they show over the editor, inside a dark stand-in of it.
TEST(PresetDialogs, Snapshots) {
    tavrix::toolkit::QorLookAndFeel lf;
    lf.setColour(juce::TextButton::textColourOnId, juce::Colour(0xffe4f7fd));
    lf.setColour(juce::TextButton::textColourOffId, juce::Colour(0xffc0c0c0));
    for (float scale : {1.0f, 1.5f}) {
        // This setting outlives the test, so it is put back to 1 after the loop. It has to match
        // the scale passed to snapshot().
        tavrix::toolkit::setWindowlessDisplayScale(scale);
        const std::string suffix = scale == 1.0f ? "_1.0" : "_1.5";
        {
            NameDialog d("Vocal Bus");
            d.dialog->setLookAndFeel(&lf);
            const juce::Image image = tavrix::guitest::snapshot(*d.dialog, scale);
            tavrix::guitest::savePng(image, "preset_save_dialog" + suffix);
            // Positions are in dialog units times the scale: (200, 10) is pixel (300, 15) at 1.5.
            // That point is above the title, which starts at 27, so only the background shows.
            EXPECT_EQ(image.getPixelAt(juce::roundToInt(200 * scale), juce::roundToInt(10 * scale)).getARGB(),
                      0xff000000u);
            // The brightest of the top four image rows is taken, so the check does not depend on
            // which row the outline lands on at each scale.
            float outline = 0;
            for (int y = 0; y < 4; ++y)
                outline = std::max(outline, image.getPixelAt(juce::roundToInt(200 * scale), y).getBrightness());
            EXPECT_GT(outline, 0.4f) << "white outline";
            d.type("a/b");
            const juce::Image error = tavrix::guitest::snapshot(*d.dialog, scale);
            tavrix::guitest::savePng(error, "preset_save_dialog_error" + suffix);
            int red = 0;
            // Row 61 runs through the middle of the error line, which spans 52 to 69. The text
            // colour ec6660 has red 236 and green 102 and so counts, while white or grey text has
            // too much green.
            for (int x = juce::roundToInt(30 * scale); x < juce::roundToInt(400 * scale); ++x) {
                const juce::Colour c = error.getPixelAt(x, juce::roundToInt(61 * scale));
                red += c.getRed() > 150 && c.getGreen() < 140;
            }
            EXPECT_GT(red, 5) << "the red error line";
            d.dialog->setLookAndFeel(nullptr);
        }
        {
            QorConfirmationDialog dialog(&lf, "Delete Preset?",
                                         "Are you sure you want to delete the following preset:\nVocal Bus",
                                         "Keep Preset", "Delete Preset", [] { return std::nullopt; });
            dialog.setSize(438, 158);
            const juce::Image image = tavrix::guitest::snapshot(dialog, scale);
            tavrix::guitest::savePng(image, "preset_delete_dialog" + suffix);
            // Height 70 is above the buttons, which start at 87, so this too should be plain
            // background.
            EXPECT_EQ(image.getPixelAt(juce::roundToInt(200 * scale), juce::roundToInt(70 * scale)).getARGB(),
                      0xff000000u);
            // The drop shadow below and right of the panel.
            const juce::Colour shadow =
                image.getPixelAt(juce::roundToInt(430 * scale), juce::roundToInt(152 * scale));
            EXPECT_GT(shadow.getAlpha(), 20);
        }
    }
    tavrix::toolkit::setWindowlessDisplayScale(1.0f);
}

} // namespace
