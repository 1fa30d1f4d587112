// Widget attachments against a controller with the real echo semantics (FakeGuiHost), and one
// holder on the real controller.
#include <gtest/gtest.h>

#include "FakeGuiHost.h"
#include "GuiTestSupport.h"
#include "gui/toolkit/ParameterAttachments.h"
#include "plugin/controller/MpController.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

using tavrix::guitest::bytesOf;
using tavrix::guitest::FakeGuiHost;
using Write = FakeGuiHost::Write;

constexpr int32_t ceilingHandle = 754212439;
constexpr int32_t modeHandle = 200603810;
constexpr int32_t flagHandle = 1868562756;

// Lets asynchronous notifications (a slider's value change after an update) run.
void flushMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil(30); }

// A component that holds attachments, as the editor's frame does.
struct Panel : juce::Component, tavrix::toolkit::HasParameterAttachments {
    explicit Panel(IGuiHost2& host) : tavrix::toolkit::HasParameterAttachments(host) {}
    juce::Slider slider;
};

// Records every update of one handle, as a second attachment on it.
std::unique_ptr<KvParameterAttachment2> recorder(IGuiHost2& host, int32_t handle, std::vector<std::string>& log) {
    return std::make_unique<KvParameterAttachment2>(&host, handle, [&log](const void* data, int32_t size) {
        log.emplace_back(static_cast<const char*>(data), size_t(size));
    });
}

TEST(ParameterAttachments, HolderRegistersAsksNormalisedThenValueAndUnregisters) {
    FakeGuiHost host;
    host.addFloat(ceilingHandle, -12.0f, 0.0f, -3.0f);
    host.addBool(flagHandle, true);
    {
        Panel panel(host);
        ASSERT_EQ(host.clients.size(), 1u);
        panel.attachSlider(panel.slider, ceilingHandle);
        juce::ToggleButton flag;
        flag.setClickingTogglesState(true);
        panel.addAttachment(std::make_unique<KvParameterAttachmentBoolButton>(&host, flag, flagHandle, false));
        panel.requestInitialValues();
        // Per handle field 15 first, then field 0; every widget shows the state at once.
        ASSERT_EQ(host.initialRequests.size(), 4u);
        for (size_t i = 0; i < 4; i += 2) {
            EXPECT_EQ(host.initialRequests[i].second, 15);
            EXPECT_EQ(host.initialRequests[i + 1].second, 0);
            EXPECT_EQ(host.initialRequests[i].first, host.initialRequests[i + 1].first);
        }
        EXPECT_EQ(panel.slider.getValue(), -3.0);
        EXPECT_TRUE(flag.getToggleState());
        EXPECT_EQ(panel.slider.getMinimum(), -12.0);
        EXPECT_EQ(panel.slider.getMaximum(), 0.0);
        flushMessages(); // the slider's echo writes the unchanged value: nothing more happens
        panel.addAttachment(nullptr);
    }
    EXPECT_TRUE(host.clients.empty());
}

TEST(ParameterAttachments, SliderRangeTooltipAndSizeRejection) {
    struct Case {
        const char* name;
        std::string minimum, maximum, hint;
        double expectLo, expectHi;
        const char* expectTooltip;
    };
    const Case cases[] = {
        {"ascending", bytesOf(-12.0f), bytesOf(0.0f), "", -12, 0, "keep"},
        {"descending is set ascending", bytesOf(18.0f), bytesOf(0.0f), "", 0, 18, "keep"},
        {"two-line hint", bytesOf(0.0f), bytesOf(1.0f), "Ceiling|Set the maximum output level in dBFS.", 0, 1,
         "Ceiling\nSet the maximum output level in dBFS."},
        {"8-byte doubles refused", bytesOf(-12.0), bytesOf(0.0), "", 5, 7, "keep"},
        {"empty range fields refused", "", "", "", 5, 7, "keep"},
        {"equal ends refused", bytesOf(1.0f), bytesOf(1.0f), "", 5, 7, "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGuiHost host;
        auto& p = host.addFloat(ceilingHandle, 0, 1, 0.0f, c.hint);
        p.minimum = c.minimum;
        p.maximum = c.maximum;
        Panel panel(host);
        panel.slider.setRange(5.0, 7.0, 0.0);
        panel.slider.setTooltip("keep");
        panel.attachSlider(panel.slider, ceilingHandle);
        EXPECT_EQ(panel.slider.getMinimum(), c.expectLo);
        EXPECT_EQ(panel.slider.getMaximum(), c.expectHi);
        EXPECT_EQ(panel.slider.getTooltip(), juce::String(c.expectTooltip));
    }

    // A handle the controller does not hold: every field reads empty, the slider keeps its state.
    FakeGuiHost host;
    Panel panel(host);
    panel.slider.setRange(5.0, 7.0, 0.0);
    panel.attachSlider(panel.slider, 12345);
    panel.requestInitialValues();
    EXPECT_EQ(panel.slider.getMinimum(), 5.0);
    EXPECT_EQ(panel.slider.getValue(), 5.0);
}

TEST(ParameterAttachments, SliderWritesGrabAndValueAndTheEchoIsUnchanged) {
    FakeGuiHost host;
    host.addFloat(ceilingHandle, -12.0f, 0.0f, -3.0f);
    Panel panel(host);
    panel.attachSlider(panel.slider, ceilingHandle);
    std::vector<std::string> updates;
    panel.addAttachment(recorder(host, ceilingHandle, updates));
    panel.requestInitialValues();
    flushMessages();
    host.writes.clear();
    updates.clear();

    // A drag: grab 1, the value, grab 0; the writer's own attachments hear the value inside the write.
    panel.slider.onDragStart();
    panel.slider.setValue(-6.0, juce::sendNotificationSync);
    EXPECT_EQ(updates, (std::vector<std::string>{bytesOf(-6.0f)}));
    panel.slider.onDragEnd();
    EXPECT_EQ(host.writes, (std::vector<Write>{{ceilingHandle, 14, std::string(1, '\1')},
                                               {ceilingHandle, 0, bytesOf(-6.0f)},
                                               {ceilingHandle, 14, std::string(1, '\0')}}));
    EXPECT_EQ(host.floatValue(ceilingHandle), -6.0f);
    EXPECT_EQ(host.params[ceilingHandle].grab, 0);

    // A value from the engine moves the slider; its asynchronous echo writes the same value,
    // which the controller ignores: no second round of updates.
    host.writes.clear();
    updates.clear();
    host.setFromEngine(ceilingHandle, bytesOf(-9.0f));
    EXPECT_EQ(panel.slider.getValue(), -9.0);
    flushMessages();
    EXPECT_EQ(host.writes, (std::vector<Write>{{ceilingHandle, 0, bytesOf(-9.0f)}}));
    EXPECT_EQ(updates.size(), 1u);

    // Updates of the wrong size leave the slider alone.
    for (const std::string& bad : {std::string(), bytesOf(-1.0), std::string(3, '\0')}) {
        panel.onParameterUpdate(ceilingHandle, 0, 0, int32_t(bad.size()), bad.data());
        EXPECT_EQ(panel.slider.getValue(), -9.0);
    }
    // Other fields are ignored.
    const float one = -1.0f;
    panel.onParameterUpdate(ceilingHandle, 15, 0, 4, &one);
    EXPECT_EQ(panel.slider.getValue(), -9.0);
}

TEST(ParameterAttachments, BoolButtonModes) {
    struct Case {
        bool toggles, inverted;
        bool parameter;        // value sent to the button
        bool expectToggle;     // what a toggling button shows
    };
    const Case cases[] = {{true, false, true, true}, {true, false, false, false},
                          {true, true, true, false}, {true, true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "inverted " << c.inverted << " parameter " << c.parameter);
        FakeGuiHost host;
        host.addBool(flagHandle, c.parameter);
        Panel panel(host);
        juce::ToggleButton button;
        button.setClickingTogglesState(true);
        panel.addAttachment(std::make_unique<KvParameterAttachmentBoolButton>(&host, button, flagHandle, c.inverted));
        panel.requestInitialValues();
        EXPECT_EQ(button.getToggleState(), c.expectToggle);
        // A click flips the button and writes field 15: 1.0 when (on XOR inverted).
        host.writes.clear();
        button.triggerClick();
        flushMessages();
        ASSERT_EQ(host.writes.size(), 1u);
        EXPECT_EQ(host.writes[0].field, 15);
        EXPECT_EQ(host.writes[0].bytes, bytesOf(button.getToggleState() != c.inverted ? 1.0f : 0.0f));
        EXPECT_EQ(host.params[flagHandle].value[0] != 0, !c.parameter);
        EXPECT_EQ(button.getToggleState(), !c.expectToggle);
        // A size other than one byte is refused.
        const int32_t four = 1;
        const bool before = button.getToggleState();
        panel.onParameterUpdate(flagHandle, 0, 0, 4, &four);
        panel.onParameterUpdate(flagHandle, 0, 0, 0, nullptr);
        EXPECT_EQ(button.getToggleState(), before);
    }

    // A momentary button: 1.0 while down, 0.0 when hovered or released (XOR inverted), and
    // it ignores updates.
    for (bool inverted : {false, true}) {
        FakeGuiHost host;
        host.addBool(flagHandle, false);
        Panel panel(host);
        juce::TextButton button;
        panel.addAttachment(std::make_unique<KvParameterAttachmentBoolButton>(&host, button, flagHandle, inverted));
        host.writes.clear();
        button.setState(juce::Button::buttonDown);
        button.setState(juce::Button::buttonOver);
        button.setState(juce::Button::buttonNormal);
        const float on = inverted ? 0.0f : 1.0f, off = inverted ? 1.0f : 0.0f;
        EXPECT_EQ(host.writes, (std::vector<Write>{{flagHandle, 15, bytesOf(on)},
                                                   {flagHandle, 15, bytesOf(off)},
                                                   {flagHandle, 15, bytesOf(off)}}));
        const char yes = 1;
        panel.onParameterUpdate(flagHandle, 0, 0, 1, &yes);
        EXPECT_FALSE(button.getToggleState());
    }
}

TEST(ParameterAttachments, IntButtonMatchRules) {
    constexpr int32_t handle = 77;
    // match >= 0: a click on writes match; a click off writes nothing.
    {
        FakeGuiHost host;
        host.addInt(handle, u"A,B,C,D", 0);
        Panel panel(host);
        juce::ToggleButton button;
        button.setClickingTogglesState(true);
        panel.addAttachment(std::make_unique<KvParameterAttachmentButton<int>>(&host, button, handle, 2, 1, 0));
        panel.requestInitialValues();
        EXPECT_FALSE(button.getToggleState());
        button.triggerClick();
        flushMessages();
        EXPECT_EQ(host.writes, (std::vector<Write>{{handle, 0, bytesOf(int32_t(2))}}));
        EXPECT_TRUE(button.getToggleState());
        host.writes.clear();
        button.triggerClick();
        flushMessages();
        EXPECT_TRUE(host.writes.empty());
        // Updates: on exactly when value == match; sizes other than 4 refused.
        host.setFromEngine(handle, bytesOf(int32_t(3)));
        EXPECT_FALSE(button.getToggleState());
        host.setFromEngine(handle, bytesOf(int32_t(2)));
        EXPECT_TRUE(button.getToggleState());
        const char one = 1;
        panel.onParameterUpdate(handle, 0, 0, 1, &one);
        EXPECT_TRUE(button.getToggleState());
    }
    // match < 0: on while the value differs from the off value; clicks write on or off value.
    {
        FakeGuiHost host;
        host.addInt(handle, u"range 0,10", 0);
        Panel panel(host);
        juce::ToggleButton button;
        button.setClickingTogglesState(true);
        panel.addAttachment(std::make_unique<KvParameterAttachmentButton<int>>(&host, button, handle, -1, 7, 3));
        panel.requestInitialValues();
        EXPECT_TRUE(button.getToggleState()); // 0 differs from the off value 3
        button.triggerClick();
        flushMessages();
        button.triggerClick();
        flushMessages();
        EXPECT_EQ(host.writes, (std::vector<Write>{{handle, 0, bytesOf(int32_t(3))}, {handle, 0, bytesOf(int32_t(7))}}));
        host.setFromEngine(handle, bytesOf(int32_t(3)));
        EXPECT_FALSE(button.getToggleState());
    }
}

TEST(ParameterAttachments, ChoiceButtonsFollowTheEnumerationList) {
    FakeGuiHost host;
    host.addInt(modeHandle, u"I,M,S", 1);
    Panel panel(host);
    std::array<juce::TextButton, 3> buttons;
    buttons[0].setButtonText("I"); // unchanged text is left alone
    std::array<juce::Button*, 3> pointers{&buttons[0], &buttons[1], &buttons[2]};
    panel.attachChoiceButtons(modeHandle, pointers);
    panel.requestInitialValues();
    const char* texts[] = {"I", "M", "S"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(buttons[i].getButtonText(), juce::String(texts[i]));
        EXPECT_EQ(buttons[i].getRadioGroupId(), 3);
        EXPECT_TRUE(buttons[i].getClickingTogglesState());
        EXPECT_EQ(buttons[i].getToggleState(), i == 1);
    }
    // Clicking "S" turns it on and the others off; only "S" writes, its item value.
    host.writes.clear();
    buttons[2].triggerClick();
    flushMessages();
    EXPECT_EQ(host.writes, (std::vector<Write>{{modeHandle, 0, bytesOf(int32_t(2))}}));
    EXPECT_TRUE(buttons[2].getToggleState());
    EXPECT_FALSE(buttons[1].getToggleState());
    EXPECT_EQ(host.intValue(modeHandle), 2);

    // Item values (not positions) are matched; texts outside the BMP survive the decoding;
    // extra items are left out and separators skipped.
    FakeGuiHost other;
    other.addInt(modeHandle, u"Low=2,----,Loud \U0001F50A=5,Extra=9", 5);
    Panel second(other);
    std::array<juce::TextButton, 2> two;
    std::array<juce::Button*, 2> twoPointers{&two[0], &two[1]};
    second.attachChoiceButtons(modeHandle, twoPointers);
    second.requestInitialValues();
    EXPECT_EQ(two[1].getButtonText(), juce::String::fromUTF8("Loud \xF0\x9F\x94\x8A"));
    EXPECT_EQ(two[1].getButtonText().length(), 6);
    EXPECT_TRUE(two[1].getToggleState());
    EXPECT_FALSE(two[0].getToggleState());
    two[0].triggerClick();
    flushMessages();
    EXPECT_EQ(other.intValue(modeHandle), 2);
}

TEST(ParameterAttachments, Utf16TextIsDecodedNotReinterpreted) {
    const std::u16string name = u"G\u00E4in \U0001D11E";
    EXPECT_EQ(tavrix::toolkit::toJuceString(name), juce::String::fromUTF8("G\xC3\xA4in \xF0\x9D\x84\x9E"));
    const std::string bytes = tavrix::guitest::bytesOf16(name) + "x"; // an odd last byte is dropped
    EXPECT_EQ(tavrix::toolkit::stringFromUtf16Field(RawView{bytes.data(), int64_t(bytes.size())}),
              tavrix::toolkit::toJuceString(name));
    // An unpaired surrogate becomes U+FFFD.
    const std::u16string broken = {u'a', char16_t(0xD800), u'b'};
    EXPECT_EQ(tavrix::toolkit::toJuceString(broken), juce::String::fromUTF8("a\xEF\xBF\xBD" "b"));
    EXPECT_TRUE(tavrix::toolkit::stringFromUtf16Field(RawView{}).isEmpty());

    // A typed attachment delivers the wide text as UTF-16 units.
    std::u16string seen;
    KvParameterAttachment3<std::u16string> text(nullptr, 1, [&](std::u16string v) { seen = std::move(v); });
    text.onParameterUpdate(1, 0, 0, bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(seen, name);
}

TEST(ParameterAttachments, WidgetAttachmentsAnswerTheirInterfaces) {
    FakeGuiHost host;
    juce::Slider slider;
    auto* attachment = new KvParameterAttachmentSlider(&host, slider, 1);
    void* out = &host;
    EXPECT_EQ(attachment->queryInterface(gmpi::api::IParameterObserverId, &out), -2);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(attachment->queryInterface(gmpi::MP_IID_PARAMETER_OBSERVER, &out), 0);
    EXPECT_EQ(out, static_cast<gmpi::IMpParameterObserver*>(attachment));
    EXPECT_EQ(attachment->queryInterface(gmpi::MP_IID_UNKNOWN, &out), 0);
    EXPECT_EQ(attachment->release(), 2);
    EXPECT_EQ(attachment->release(), 1);
    EXPECT_EQ(attachment->release(), 0);
}

// The real controller: initial values, a write from the slider, and the echo to a second holder.
TEST(ParameterAttachments, SliderOnTheRealController) {
    MpController controller(nullptr, 4096);
    controller.Initialize(R"(<Controller><PatchManager><Parameters>
        <Parameter Handle="1" Name="Ceiling" RangeMinimum="-12" RangeMaximum="0"><patch-list><s>-3</s></patch-list></Parameter>
        </Parameters></PatchManager></Controller>)");
    Panel writer(controller);
    Panel watcher(controller);
    writer.attachSlider(writer.slider, 1);
    watcher.attachSlider(watcher.slider, 1);
    writer.requestInitialValues();
    watcher.requestInitialValues();
    EXPECT_EQ(writer.slider.getMinimum(), -12.0);
    EXPECT_EQ(writer.slider.getValue(), -3.0);
    flushMessages();

    writer.slider.setValue(-7.5, juce::sendNotificationSync);
    EXPECT_EQ(watcher.slider.getValue(), -7.5);
    const RawView v = controller.getParameterField(1, gmpi::FieldValue);
    float stored = 0;
    ASSERT_TRUE(tavrix::toolkit::readExact(v, stored));
    EXPECT_EQ(stored, -7.5f);
    flushMessages();
    EXPECT_EQ(writer.slider.getValue(), -7.5);
}

} // namespace
