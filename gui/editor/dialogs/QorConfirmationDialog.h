// A yes-or-no panel: a title, a message of up to three lines and two buttons. The confirming
// action may fail; it then says why, and the panel stays open showing that instead of the
// question, with one button to close it. Hosted in a modal window (DialogHost.h); message
// thread only.
#pragma once

#include "gui/toolkit/Shadows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace tavrix::editor {

class QorConfirmationDialog : public juce::Component {
public:
    static constexpr juce::uint32 confirmTextColour = 0xffec6660;
    static constexpr juce::uint32 confirmFill = 0xff383d46;

    // What a failed action shows in place of the question.
    struct Failure {
        juce::String title;
        juce::String message;
    };
    // The confirming action: nothing when it succeeded, else what to tell the user.
    using ConfirmAction = std::function<std::optional<Failure>()>;

    QorConfirmationDialog(juce::LookAndFeel* lookAndFeel, juce::String title, juce::String message,
                          juce::String cancelText, juce::String confirmText, ConfirmAction onConfirm);
    ~QorConfirmationDialog() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::TextButton& cancelButton() { return cancel_; }
    juce::TextButton& confirmButton() { return confirm_; }
    const juce::String& title() const { return title_; }
    const juce::String& message() const { return message_; }

private:
    void confirm();

    juce::TextButton cancel_;
    juce::TextButton confirm_;
    toolkit::ShadowLayer shadow_;
    toolkit::ShadowParameters shadowParameters_;
    juce::Font titleFont_;
    juce::Font messageFont_;
    juce::String title_;
    juce::String message_;
    ConfirmAction onConfirm_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QorConfirmationDialog)
};

} // namespace tavrix::editor
