/*
 * Binds JUCE widgets to parameter fields in both directions. A widget callback packs its state
 * into a local variable and passes it through writeField to the host; in the other direction
 * onParameterUpdate checks the field and its size with readExact before it touches the widget. The
 * holder's attach functions first read the parameter's metadata to set up the widget and then add
 * the attachment. Each attachment takes over a callback slot of its widget and captures itself
 * there, so a widget carries one attachment and must not fire after that attachment is gone.
 */
#include "gui/toolkit/ParameterAttachments.h"

#include "sdk/EnumList.h"
#include "sdk/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <memory>
#include <string>

namespace tavrix::toolkit {

// Goes through UTF-8 because JUCE strings can be built from it on any platform, whatever the width
// of wchar_t.
juce::String toJuceString(std::u16string_view text) {
    const std::string utf8 = wideToUtf8(text);
    return juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
}

juce::String stringFromUtf16Field(RawView field) {
    if (field.data == nullptr || field.size < 2)
        return {};
    std::u16string text(static_cast<size_t>(field.size / 2), u'\0');
    std::memcpy(text.data(), field.data, text.size() * 2); // copied: the view may be unaligned
    return toJuceString(text);
}

// The size limits guard the cast to int: fromUTF8 takes an int length and treats a negative one as
// "read up to the terminating zero", which a field need not have.
juce::String stringFromUtf8Field(RawView field) {
    if (field.data == nullptr || field.size <= 0 || field.size > std::numeric_limits<int>::max())
        return {};
    return juce::String::fromUTF8(static_cast<const char*>(field.data), static_cast<int>(field.size));
}

} // namespace tavrix::toolkit

using tavrix::toolkit::readExact;

namespace {

// The view points at the caller's local variable, so it is valid only during this call. A null
// host makes every widget write a no-op.
void writeField(IGuiHost2* host, int32_t handle, int32_t field, const void* bytes, int64_t size) {
    if (host)
        host->setParameterFieldFromGui(RawView{bytes, size}, handle, field, 0);
}

} // namespace

// ---- slider --------------------------------------------------------------------------------

KvParameterAttachmentSlider::KvParameterAttachmentSlider(IGuiHost2* host, juce::Slider& slider, int32_t handle)
    : KvParameterAttachment(host, handle), slider_(slider) {
    slider_.onValueChange = [this] {
        // JUCE keeps the value as a double; it is narrowed first because the field is exchanged as
        // 4 bytes.
        const float value = static_cast<float>(slider_.getValue());
        writeField(host_, handle_, gmpi::FieldValue, &value, sizeof value);
    };
    slider_.onDragStart = [this] {
        const uint8_t grab = 1;
        writeField(host_, handle_, gmpi::FieldGrab, &grab, 1);
    };
    slider_.onDragEnd = [this] {
        const uint8_t grab = 0;
        writeField(host_, handle_, gmpi::FieldGrab, &grab, 1);
    };
}

// JUCE notifies only when the value really changes, so an echo that comes back as an equal value
// ends there instead of circling.
int32_t KvParameterAttachmentSlider::onParameterUpdate(int32_t, int32_t field, int32_t, const void* data,
                                                       int32_t size) {
    float value = 0.0f;
    if (field == gmpi::FieldValue && readExact(RawView{data, size}, value))
        slider_.setValue(value, juce::sendNotificationAsync);
    return 0;
}

// ---- bool button ---------------------------------------------------------------------------

KvParameterAttachmentBoolButton::KvParameterAttachmentBoolButton(IGuiHost2* host, juce::Button& button,
                                                                 int32_t handle, bool inverted)
    : KvParameterAttachment(host, handle), button_(button), inverted_(inverted),
      toggles_(button.getClickingTogglesState()) {
    // The mode is read once, in the initialiser list, so the button's clicking-toggles setting
    // must be final before it is attached.
    if (toggles_)
        button_.onClick = [this] { writeNormalised(button_.getToggleState() != inverted_); };
    else
        button_.onStateChange = [this] {
            // Hovering is a state change too: normal and over both count as not down, so moving
            // the mouse over a button that is not inverted writes 0.0 again.
            writeNormalised((button_.getState() == juce::Button::buttonDown) != inverted_);
        };
}

void KvParameterAttachmentBoolButton::writeNormalised(bool on) {
    const float normalised = on ? 1.0f : 0.0f;
    writeField(host_, handle_, gmpi::FieldNormalized, &normalised, sizeof normalised);
}

int32_t KvParameterAttachmentBoolButton::onParameterUpdate(int32_t, int32_t field, int32_t, const void* data,
                                                           int32_t size) {
    uint8_t value = 0;
    // Sent without notification, so an update from the host is not written back as a click. With
    // inverted set, a stored 0 shows as on, matching the write side, where on is sent as 0.0.
    if (field == gmpi::FieldValue && toggles_ && readExact(RawView{data, size}, value))
        button_.setToggleState((value != 0) != inverted_, juce::dontSendNotification);
    return 0;
}

// ---- int button ----------------------------------------------------------------------------

KvParameterAttachmentButton<int>::KvParameterAttachmentButton(IGuiHost2* host, juce::Button& button,
                                                              int32_t handle, int32_t match, int32_t onValue,
                                                              int32_t offValue)
    : KvParameterAttachment(host, handle), button_(button), match_(match), onValue_(onValue),
      offValue_(offValue) {
    button_.onClick = [this] {
        const bool on = button_.getToggleState();
        int32_t value;
        // In a radio group, choosing one button turns its sibling off, and that sibling's onClick
        // can run as well. Returning when off keeps it from writing its own value over the new
        // choice.
        if (match_ >= 0) {
            if (!on)
                return; // the button that ends up on writes
            value = match_;
        } else {
            value = on ? onValue_ : offValue_;
        }
        writeField(host_, handle_, gmpi::FieldValue, &value, sizeof value);
    };
}

int32_t KvParameterAttachmentButton<int>::onParameterUpdate(int32_t, int32_t field, int32_t, const void* data,
                                                            int32_t size) {
    int32_t value = 0;
    // With match 2 only the value 2 lights the button. With match -1 and offValue 0, a value of 3
    // lights it even if onValue is 1.
    if (field == gmpi::FieldValue && readExact(RawView{data, size}, value))
        button_.setToggleState(match_ >= 0 ? value == match_ : value != offValue_, juce::dontSendNotification);
    return 0;
}

// ---- holder --------------------------------------------------------------------------------

namespace tavrix::toolkit {

// The range is set before the attachment exists because the slider clips incoming values to it; a
// first update against the old range could be cut off. Reversed limits are sorted, so 10 and -10
// become -10..10, and the interval of 0 means no stepping.
void HasParameterAttachments::attachSlider(juce::Slider& slider, int32_t handle) {
    IGuiHost2& host = guiHost();
    float minimum = 0.0f, maximum = 0.0f;
    const bool hasMinimum = readExact(host.getParameterField(handle, gmpi::FieldRangeMinimum), minimum);
    const bool hasMaximum = readExact(host.getParameterField(handle, gmpi::FieldRangeMaximum), maximum);
    // JUCE needs a non-empty finite range; anything else keeps the slider's own.
    if (hasMinimum && hasMaximum && std::isfinite(minimum) && std::isfinite(maximum) && minimum != maximum)
        slider.setRange(std::min(minimum, maximum), std::max(minimum, maximum), 0.0);

    addAttachment(std::make_unique<KvParameterAttachmentSlider>(&host, slider, handle));

    // An empty or absent hint leaves the slider's own tooltip in place.
    const juce::String hint = stringFromUtf8Field(host.getParameterField(handle, gmpi::FieldHint));
    if (hint.isNotEmpty())
        slider.setTooltip(hint.replace("|", "\n"));
}

void HasParameterAttachments::attachChoiceButtons(int32_t handle, std::span<juce::Button* const> buttons) {
    IGuiHost2& host = guiHost();
    const RawView field = host.getParameterField(handle, gmpi::FieldEnumList);
    std::u16string list;
    if (field.data && field.size >= 2) {
        list.resize(static_cast<size_t>(field.size / 2));
        std::memcpy(list.data(), field.data, list.size() * 2);
    }
    EnumListIterator it(list);
    // Counts buttons, not list entries: a formatting item uses up no button, but a null button
    // uses up its item. Items X, Y, Z on buttons a, null, c give X to a and Z to c.
    size_t n = 0;
    for (it.first(); !it.isDone() && n < buttons.size(); it.next()) {
        if (it.isFormattingItem())
            continue;
        juce::Button* button = buttons[n++];
        if (button == nullptr)
            continue;
        const juce::String text = toJuceString(it.text);
        if (button->getButtonText() != text)
            button->setButtonText(text); // repaints
        // JUCE applies a radio group among the children of one parent, and this id is the same for
        // every call, so two choice rows under one parent would switch each other off.
        button->setRadioGroupId(choiceRadioGroup, juce::dontSendNotification);
        // Needed by the attachment: its onClick reads the toggle state, which a click would
        // otherwise leave unchanged.
        button->setClickingTogglesState(true);
        addAttachment(std::make_unique<KvParameterAttachmentButton<int>>(&host, *button, handle, it.value, 1, 0));
    }
}

} // namespace tavrix::toolkit
