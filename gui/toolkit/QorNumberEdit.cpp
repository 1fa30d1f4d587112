/*
 * Keeps the text, selection and caret of an inline number entry and turns key presses into edits,
 * while drawing is left to the client through repaint requests. show() opens it, registers a
 * desktop-wide mouse listener and makes it visible, which starts the blink timer. Return, Escape,
 * lost focus, an ended modal state or a press outside all end in hide(), which undoes this. open_
 * guards the event handlers, so late events on a closed entry do nothing.
 */
#include "gui/toolkit/QorNumberEdit.h"

#include <algorithm>

namespace tavrix::toolkit {

QorNumberEdit::QorNumberEdit(QorNumberEditClient& client) : client_(client) {
    setWantsKeyboardFocus(true);
    setInterceptsMouseClicks(false, false); // the slider under it keeps the mouse
    setVisible(false);
}

QorNumberEdit::~QorNumberEdit() {
    // The desktop keeps a plain pointer to its listeners, so this one has to be removed here.
    // hide() is not used because it would call the client during destruction.
    stopTimer();
    if (listening_)
        juce::Desktop::getInstance().removeGlobalMouseListener(this);
}

void QorNumberEdit::show(const juce::String& text) {
    text_ = text;
    selStart_ = 0;
    selEnd_ = text_.length();
    caret_ = text_.length();
    open_ = true;
    // Calling show() on an open entry replaces the text without registering the listener a second
    // time.
    if (!listening_) {
        juce::Desktop::getInstance().addGlobalMouseListener(this);
        listening_ = true;
    }
    setVisible(true);
    // JUCE can only give keyboard focus to a component that is on screen.
    if (isShowing())
        grabKeyboardFocus();
}

void QorNumberEdit::hide() {
    if (listening_) {
        juce::Desktop::getInstance().removeGlobalMouseListener(this);
        listening_ = false;
    }
    const bool wasOpen = open_;
    // open_ is cleared before the component is hidden, because hiding a focused component can
    // trigger focusLost(), which would call hide() again. The client is told last, when the state
    // is already closed, and a repeated hide() tells it nothing.
    open_ = false;
    caret_ = -2;
    selStart_ = selEnd_ = -1;
    setVisible(false);
    if (wasOpen) {
        client_.numberEditCancelled();
        client_.numberEditRepaint();
    }
}

void QorNumberEdit::mouseDown(const juce::MouseEvent& e) {
    if (!open_)
        return;
    // The press may have landed on another component, so its position is converted to this one's
    // coordinates first.
    const juce::Point<int> p = e.getEventRelativeTo(this).getPosition();
    if (!getLocalBounds().contains(p))
        hide();
}

void QorNumberEdit::visibilityChanged() {
    if (isVisible()) {
        startTimer(100);
        blink_ = 0;
        client_.numberEditRepaint();
    } else {
        stopTimer();
        // Any value from caretShownBelow up means the caret is off.
        blink_ = 100;
    }
}

void QorNumberEdit::timerCallback() {
    const bool shown = blink_ < caretShownBelow;
    // The counter runs 0 to 11, and a repaint is asked for only at the steps 5 to 6 and 11 to 0,
    // where the caret changes.
    blink_ = blink_ + 1 > 11 ? 0 : blink_ + 1;
    if (shown != (blink_ < caretShownBelow))
        client_.numberEditRepaint();
}

void QorNumberEdit::focusLost(FocusChangeType) {
    if (open_)
        hide();
}

void QorNumberEdit::modalStateFinished(int) {
    if (open_)
        hide();
}

void QorNumberEdit::deleteSelection() {
    // Callers check hasSelection() first, as the closed state's -1 is no valid index. Deleting 1
    // to 3 from "12.5" leaves "15" with the caret at 1.
    const int a = std::min(selStart_, selEnd_), b = std::max(selStart_, selEnd_);
    text_ = text_.substring(0, a) + text_.substring(b);
    caret_ = a;
    selStart_ = selEnd_ = a;
}

void QorNumberEdit::insert(juce::juce_wchar c) {
    if (hasSelection())
        deleteSelection();
    const int at = std::clamp(caret_, 0, text_.length());
    text_ = text_.substring(0, at) + juce::String::charToString(c) + text_.substring(at);
    caret_ = at + 1;
    selStart_ = selEnd_ = caret_;
}

bool QorNumberEdit::keyPressed(const juce::KeyPress& key) {
    if (!open_)
        return false;
    const int code = key.getKeyCode();
    const juce::juce_wchar ch = key.getTextCharacter();
    const bool shift = key.getModifiers().isShiftDown();
    const int len = text_.length();
    caret_ = std::clamp(caret_, 0, len);

    if (code == juce::KeyPress::backspaceKey) {
        if (hasSelection())
            deleteSelection();
        else if (caret_ > 0) {
            text_ = text_.substring(0, caret_ - 1) + text_.substring(caret_);
            selStart_ = selEnd_ = --caret_;
        }
    } else if (code == juce::KeyPress::deleteKey) {
        if (hasSelection())
            deleteSelection();
        else if (caret_ < len) {
            text_ = text_.substring(0, caret_) + text_.substring(caret_ + 1);
            selStart_ = selEnd_ = caret_;
        }
    } else if (code == juce::KeyPress::returnKey) {
        // The copy keeps the text stable if the client reopens or changes the entry during the
        // call. hide() follows, so the client gets numberEditCancelled() after the entered text
        // unless it closed the entry itself.
        const juce::String entered = text_;
        client_.numberEditTextEntered(entered);
        hide();
        return true;
    } else if (code == juce::KeyPress::escapeKey) {
        hide();
        return true;
    } else if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey) {
        // The anchor is the selection's far end from the caret (or the caret itself).
        const int anchor = hasSelection() ? (caret_ == selEnd_ ? selStart_ : selEnd_) : caret_;
        // In "12.5" with the caret at 4 and no selection, Shift+Left twice keeps the anchor at 4
        // and selects 3 to 4, then 2 to 4. Without Shift the caret still moves one place and the
        // selection collapses onto it.
        caret_ = code == juce::KeyPress::leftKey ? std::max(caret_ - 1, 0) : std::min(caret_ + 1, len);
        if (shift) {
            selStart_ = std::min(anchor, caret_);
            selEnd_ = std::max(anchor, caret_);
        } else {
            selStart_ = selEnd_ = caret_;
        }
    } else if (key.getModifiers().isCommandDown() && (code == 'A' || code == 'a')) {
        selStart_ = 0;
        selEnd_ = len;
        caret_ = len;
    } else if (ch != 0 && juce::String(numberCharacters).containsChar(ch) && !key.getModifiers().isCommandDown()) {
        // The filter looks at single characters, not at the number as a whole, so the client
        // receives them in whatever arrangement was typed.
        insert(ch);
    }
    blink_ = 0;
    client_.numberEditRepaint();
    return true; // every key is consumed while open
}

} // namespace tavrix::toolkit
