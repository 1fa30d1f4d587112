// Widget attachments: a slider, a bool button, an int button bound to one parameter handle of
// the controller (IGuiHost2), and the toolkit's attachment holder that binds them. The
// receiving kinds and the framework-free holder live with the controller
// (plugin/controller/GuiClientBase.h).
//
// Message thread only. Every value from the controller is size-checked before it is read: a
// field of an unexpected size (an empty view of an unknown handle, an 8-byte double where a
// float belongs) is refused and leaves the widget as it was. UTF-16 text is decoded with the
// project's codec, never reinterpreted as wchar_t (32 bits here).
#pragma once

#include "plugin/controller/GuiClientBase.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace tavrix::toolkit {

// UTF-16 text (characters outside the BMP as surrogate pairs) as a JUCE string.
juce::String toJuceString(std::u16string_view text);
// A field's bytes as UTF-16 (an odd last byte is dropped) or as UTF-8.
juce::String stringFromUtf16Field(RawView field);
juce::String stringFromUtf8Field(RawView field);
// A field that holds exactly one T; false (and value untouched) for any other size.
template <class T> bool readExact(RawView field, T& value) {
    if (field.data == nullptr || field.size != static_cast<int64_t>(sizeof(T)))
        return false;
    std::memcpy(&value, field.data, sizeof(T));
    return true;
}

} // namespace tavrix::toolkit

// The slider shows field 0 (4-byte float) and writes it back on every value change; a drag is
// framed by grab 1 and grab 0. Updates set the value with an asynchronous notification, so
// the echo written back later is an unchanged value for the controller.
class KvParameterAttachmentSlider : public KvParameterAttachment {
public:
    KvParameterAttachmentSlider(IGuiHost2* host, juce::Slider& slider, int32_t handle);
    int32_t onParameterUpdate(int32_t handle, int32_t field, int32_t voice, const void* data,
                              int32_t size) override;

private:
    juce::Slider& slider_; // not owned
};

// A toggling button writes field 15 (1.0 or 0.0, XOR inverted) on click and shows field 0
// (1 byte); a momentary button (clicking does not toggle) writes field 15 on every state change
// (1.0 while down, XOR inverted) and ignores updates.
class KvParameterAttachmentBoolButton : public KvParameterAttachment {
public:
    KvParameterAttachmentBoolButton(IGuiHost2* host, juce::Button& button, int32_t handle, bool inverted);
    int32_t onParameterUpdate(int32_t handle, int32_t field, int32_t voice, const void* data,
                              int32_t size) override;

private:
    void writeNormalised(bool on);

    juce::Button& button_; // not owned
    bool inverted_;
    bool toggles_;
};

// A button bound to an int parameter. match >= 0: on when the value equals match, and a click
// that leaves it on writes match (a click that turns it off writes nothing). match < 0: on
// when the value differs from offValue; a click writes onValue or offValue.
template <class T> class KvParameterAttachmentButton;

template <> class KvParameterAttachmentButton<int> : public KvParameterAttachment {
public:
    KvParameterAttachmentButton(IGuiHost2* host, juce::Button& button, int32_t handle, int32_t match,
                                int32_t onValue, int32_t offValue);
    int32_t onParameterUpdate(int32_t handle, int32_t field, int32_t voice, const void* data,
                              int32_t size) override;

private:
    juce::Button& button_; // not owned
    int32_t match_;
    int32_t onValue_;
    int32_t offValue_;
};

namespace tavrix::toolkit {

// The attachment holder with the widget bindings. Derive a component from it, bind the
// widgets, then call requestInitialValues last in the constructor.
class HasParameterAttachments : public ::HasParameterAttachments {
public:
    using ::HasParameterAttachments::HasParameterAttachments;

    // Range from fields 5 and 6 (4-byte floats, ascending; any other size leaves the range
    // alone), then the attachment, then the tooltip from field 17 ("|" becomes a line break).
    void attachSlider(juce::Slider& slider, int32_t handle);
    // One radio button (group 3) per item of field 7's enumeration list, by position; each
    // matches its item's value. Extra items or extra buttons are left out (separators skipped).
    void attachChoiceButtons(int32_t handle, std::span<juce::Button* const> buttons);

    static constexpr int choiceRadioGroup = 3;
};

} // namespace tavrix::toolkit
