// The inline number entry of knobs and sliders: an invisible child that takes the keyboard
// while it is open; the owning slider draws its text, selection and caret. Message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavrix::toolkit {

class QorNumberEditClient {
public:
    virtual ~QorNumberEditClient() = default;
    virtual void numberEditRepaint() = 0;
    virtual void numberEditTextEntered(const juce::String& text) = 0;
    virtual void numberEditCancelled() = 0;
};

class QorNumberEdit : public juce::Component, public juce::Timer, public juce::ModalComponentManager::Callback {
public:
    // Characters the entry accepts, and that a value text is reduced to when it opens.
    static constexpr const char* numberCharacters = "01234567890.+-";
    static constexpr int caretShownBelow = 6; // blink ticks of 100 ms: 600 ms on, 600 off

    explicit QorNumberEdit(QorNumberEditClient& client);
    ~QorNumberEdit() override;

    // Opens with this text, all of it selected, the caret at the end.
    void show(const juce::String& text);
    // Closes without committing; tells the client it was cancelled and asks for a repaint.
    void hide();
    bool isOpen() const { return open_; }

    const juce::String& text() const { return text_; }
    int selectionStart() const { return selStart_; }
    int selectionEnd() const { return selEnd_; }
    int caret() const { return caret_; }
    bool hasSelection() const { return selStart_ >= 0 && selStart_ != selEnd_; }
    bool caretVisible() const { return open_ && blink_ < caretShownBelow; }
    int blinkCounter() const { return blink_; }

    // A press anywhere (this is also a global mouse listener while open) that lands outside
    // the entry closes it.
    void mouseDown(const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void focusLost(FocusChangeType cause) override;
    // The entry never hands itself to the modal manager (which deletes its callbacks); an
    // owner's modal state ending may still close it through this.
    void modalStateFinished(int returnValue) override;
    void timerCallback() override;

private:
    void deleteSelection();
    void insert(juce::juce_wchar c);

    QorNumberEditClient& client_;
    juce::String text_;
    int blink_ = 100;
    int selStart_ = -1, selEnd_ = -1, caret_ = -2;
    bool open_ = false;
    bool listening_ = false;
};

} // namespace tavrix::toolkit
