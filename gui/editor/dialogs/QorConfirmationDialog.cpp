/*
 * Asks for a confirmation and runs the given action, with the host window closing on success. If
 * the action reports a failure, the same dialog turns into a message with a single button. Title
 * and message are painted directly, using fonts that resized() fetches, while the buttons are
 * child components.
 */
#include "gui/editor/dialogs/QorConfirmationDialog.h"

#include "gui/editor/dialogs/DialogHost.h"
#include "gui/toolkit/QorLookAndFeel.h"

#include <algorithm>

namespace tavrix::editor {

QorConfirmationDialog::QorConfirmationDialog(juce::LookAndFeel* lookAndFeel, juce::String title,
                                             juce::String message, juce::String cancelText,
                                             juce::String confirmText, ConfirmAction onConfirm)
    : shadowParameters_{juce::Colour(0xaa000000), 5.0f, {5.0f, 5.0f}, 0.0f, 1.0f},
      title_(std::move(title)),
      message_(std::move(message)),
      onConfirm_(std::move(onConfirm)) {
    // Set before setSize() below, which triggers resized() and with it the font lookup.
    setLookAndFeel(lookAndFeel);
    cancel_.setButtonText(cancelText);
    confirm_.setButtonText(confirmText);
    confirm_.setColour(juce::TextButton::buttonColourId, juce::Colour(confirmFill));
    confirm_.setColour(juce::TextButton::textColourOnId, juce::Colour(confirmTextColour));
    confirm_.setColour(juce::TextButton::textColourOffId, juce::Colour(confirmTextColour));
    addAndMakeVisible(cancel_);
    addAndMakeVisible(confirm_);
    confirm_.onClick = [this] { confirm(); };
    cancel_.onClick = [this] { closeDialogWindow(*this, 0); };
    setSize(186, 110);
}

QorConfirmationDialog::~QorConfirmationDialog() { setLookAndFeel(nullptr); }

void QorConfirmationDialog::confirm() {
    std::optional<Failure> failure;
    // No failure means success, so a dialog without an action simply closes with result 1.
    if (onConfirm_)
        failure = onConfirm_();
    if (!failure) {
        closeDialogWindow(*this, 1);
        return;
    }
    // The action did not happen: show why, and leave only the way out.
    title_ = failure->title;
    message_ = failure->message;
    // Hiding the button keeps the action from being run again; the remaining one still closes with
    // result 0, as a cancel does.
    confirm_.setVisible(false);
    cancel_.setButtonText("OK");
    // Needed because the new title and message are drawn by paint() and not held by labels.
    repaint();
}

void QorConfirmationDialog::resized() {
    juce::LookAndFeel& lf = getLookAndFeel();
    titleFont_ = toolkit::mediumFont(lf, 11.0f);
    messageFont_ = toolkit::mediumFont(lf, 8.0f);

    juce::Rectangle<int> area(30, 21, std::max(0, getWidth() - 60), std::max(0, getHeight() - 50));
    const juce::Rectangle<int> buttons = area.removeFromBottom(std::min(42, area.getHeight()));
    const int width = buttons.getWidth();
    // Two equal buttons with 16 pixels between them: at dialog width 360 the row is 300 wide and t
    // is 142, so they span 30 to 172 and 188 to 330.
    const int t = std::max(0, (width - 16) / 2);
    cancel_.setBounds(buttons.getX(), buttons.getY(), std::min(t, width), buttons.getHeight());
    const int confirmWidth = std::min(t, std::max(0, width - std::min(t, width)));
    confirm_.setBounds(buttons.getRight() - confirmWidth, buttons.getY(), confirmWidth, buttons.getHeight());
}

void QorConfirmationDialog::paint(juce::Graphics& g) {
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    juce::Path panel;
    panel.addRoundedRectangle(10.0f, 1.0f, std::max(0.0f, w - 20.0f), std::max(0.0f, h - 10.0f), 11.0f);
    // Drawn before the panel is filled, so that only the part outside the panel stays visible, in
    // the margin left round it.
    shadow_.drawDropShadow(g, panel, shadowParameters_);
    g.setColour(juce::Colour(0xff000000));
    g.fillPath(panel);
    g.setColour(juce::Colour(0xffffffff));
    g.strokePath(panel, juce::PathStrokeType(1.0f));

    const int textWidth = std::max(0, getWidth() - 60);
    const int textHeight = std::max(0, getHeight() - 10);
    g.setFont(titleFont_);
    g.drawText(title_, juce::Rectangle<int>(30, 25, textWidth, textHeight), juce::Justification::topLeft, true);
    g.setFont(messageFont_);
    // The message wraps to at most three lines, while the title above stays on one line and is cut
    // with an ellipsis if too long.
    g.drawFittedText(message_, juce::Rectangle<int>(30, 49, textWidth, textHeight), juce::Justification::topLeft, 3);
}

} // namespace tavrix::editor
