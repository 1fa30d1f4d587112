// The plug-in's own editor over the real processor and controller, as the framework creates
// it: it opens without writing any parameter, shows the controller's values, and a turn of a
// knob reaches the controller and the host parameter.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "gui/editor/FrameHandles.h"
#include "gui/editor/SettingsFile.h"
#include "gui/editor/TavrixEditor.h"
#include "plugin/juce/TavrixProcessor.h"
#include "tests/support/TestEnv.h"

#include <cmath>
#include <cstring>
#include <memory>

// JUCE's plug-in entry point, declared by hand because no header offers it. The caller owns the
// returned processor, so each test puts it in a unique_ptr at once.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

namespace h = tavrix::editor::handles;

// Saves the state as a host would and reads the bytes as UTF-8 text, so two moments can be
// compared with EXPECT_EQ and a mismatch prints both.
std::string stateOf(juce::AudioProcessor& p) {
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block.toString().toStdString();
}

// Reads the raw bytes of a value field as a float. A field that isn't 4 bytes long gives 0, so a 0
// alone doesn't prove that the controller holds one.
float controllerFloat(IGuiHost2& host, int32_t handle) {
    const RawView v = host.getParameterField(handle, gmpi::FieldValue);
    float f = 0.0f;
    if (v.size == 4)
        std::memcpy(&f, v.data, 4);
    return f;
}

// The settings singleton is dropped before and after each test, so none inherits another's zoom.
// As a member, the temporary home is built before the constructor's body and destroyed after the
// destructor's, so both calls run while it exists.
class RealPluginEditor : public ::testing::Test {
protected:
    RealPluginEditor() { tavrix::editor::SettingsFile::deleteInstance(); }
    ~RealPluginEditor() override { tavrix::editor::SettingsFile::deleteInstance(); }
    tavrix::test::ScopedTempHome home;
};

TEST_F(RealPluginEditor, OpensWithoutWritingAParameterAndShowsTheControllersValues) {
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    auto* tavrix = dynamic_cast<TavrixProcessor*>(processor.get());
    ASSERT_NE(tavrix, nullptr);
    IGuiHost2& controller = tavrix->getController();
    // The baseline is taken before any editor exists.
    const std::string before = stateOf(*processor);

    // Each pass destroys its editor at the end, so the second comparison also covers the first
    // close.
    for (int open = 0; open < 2; ++open) {
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
        auto* window = dynamic_cast<tavrix::editor::TavrixEditor*>(editor.get());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(&editor->processor, processor.get());
        EXPECT_EQ(editor->getWidth(), 1050);
        EXPECT_EQ(editor->getHeight(), 560);
        // Opening (and reopening) the editor changes no parameter: the host state is the same.
        EXPECT_EQ(stateOf(*processor), before);

        auto& frame = window->frame();
        EXPECT_EQ(frame.ceilingKnob.getTitle(), "CEILING");
        EXPECT_EQ(frame.mixSlider.getTitle(), "CLIP <--> LIMIT");
        EXPECT_DOUBLE_EQ(frame.ceilingKnob.getMinimum(), -12.0);
        EXPECT_DOUBLE_EQ(frame.ceilingKnob.getMaximum(), 0.0);
        EXPECT_EQ(frame.ceilingKnob.getTooltip(), "Ceiling\nSet the maximum output level in dBFS.");
        // The first entry spells out the pair type, which the bare braces after it need. Slider
        // values are doubles, narrowed here to the controller's float precision.
        for (auto [slider, handle] : {std::pair<juce::Slider*, int32_t>{&frame.ceilingKnob, h::ceiling},
                                      {&frame.releaseKnob, h::release},
                                      {&frame.mixSlider, h::mix},
                                      {&frame.loudnessKnob, h::loudness}})
            EXPECT_FLOAT_EQ(float(slider->getValue()), controllerFloat(controller, handle)) << slider->getTitle();
        EXPECT_TRUE(frame.modeButtonI.getToggleState());
        if (open == 0)
            tavrix::guitest::savePng(tavrix::guitest::snapshot(*editor), "editor-real-plugin");
    }
    // With the last editor gone, this catches a write made while closing.
    EXPECT_EQ(stateOf(*processor), before);
}

TEST_F(RealPluginEditor, TurningAKnobReachesTheControllerAndTheHostParameter) {
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    auto* tavrix = dynamic_cast<TavrixProcessor*>(processor.get());
    ASSERT_NE(tavrix, nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
    auto& frame = dynamic_cast<tavrix::editor::TavrixEditor&>(*editor).frame();
    juce::AudioProcessorParameter* ceiling = tavrix->getHostParameterForHandle(h::ceiling);
    ASSERT_NE(ceiling, nullptr);

    // Synchronous notification runs the listeners before setValue returns, so the checks below
    // need no message loop.
    frame.ceilingKnob.setValue(-3.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(controllerFloat(tavrix->getController(), h::ceiling), -3.0f);
    EXPECT_NEAR(ceiling->getValue(), 0.75f, 1e-6f); // (-3 + 12) / 12
    // And back: a host change reaches the knob through the controller's tick.
    ceiling->setValueNotifyingHost(0.5f);
    // The tick is called by hand, as no message loop runs here. Half of the -12..0 range is -12 +
    // 0.5 * 12 = -6 dB.
    tavrix->getController().timerCallback();
    EXPECT_NEAR(frame.ceilingKnob.getValue(), -6.0, 1e-4);
    // Meter mode buttons write "LUFS".
    frame.modeButtonM.setToggleState(true, juce::sendNotificationSync);
    // The mode is an integer, so its bytes are copied here instead of going through
    // controllerFloat.
    const RawView mode = tavrix->getController().getParameterField(h::lufsMode, gmpi::FieldValue);
    ASSERT_EQ(mode.size, 4);
    int32_t m = -1;
    std::memcpy(&m, mode.data, 4);
    EXPECT_EQ(m, 1);
}

// The integrated loudness measured while audio ran stays on the readout when the editor is
// closed and opened again after playback stopped: opening never resets the controller's value.
TEST_F(RealPluginEditor, ReopeningAfterPlaybackKeepsTheLoudnessReadout) {
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    auto* tavrix = dynamic_cast<TavrixProcessor*>(processor.get());
    ASSERT_NE(tavrix, nullptr);
    auto& controller = tavrix->getController();
    processor->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    // Kept outside the lambda, so the sine runs on without a jump between blocks and calls.
    double phase = 0.0;
    // The buffer is refilled for each block because processBlock works in place. 200 blocks of 512
    // samples at 48 kHz last 2.13 s.
    auto play = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < 512; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 997.0 / 48000.0)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample(ch, i, float(0.25 * std::sin(phase)));
            processor->processBlock(buffer, midi);
            // One tick per four blocks is about 43 ms of audio. The tick after the loop delivers
            // what the last blocks reported.
            if (b % 4 == 0)
                controller.timerCallback();
        }
        controller.timerCallback();
    };
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
    play(200); // about two seconds
    const float integrated = controllerFloat(controller, h::integratedReadout);
    // A 997 Hz sine of peak 0.25 in both channels is about -12 LUFS at the input, and the limits
    // are wide around that. The upper one also rejects controllerFloat's fallback of 0.
    ASSERT_LT(integrated, -5.0f);
    ASSERT_GT(integrated, -30.0f);
    // Looks the readout up through the editor pointer on each call, so it still works after the
    // editor is replaced.
    auto text = [&] { return dynamic_cast<tavrix::editor::TavrixEditor&>(*editor).frame().lufsReadout.getText(); };
    const juce::String shown = text();
    EXPECT_TRUE(shown.endsWith(" LUFS") && !shown.startsWith("--")) << shown;

    // Closed in a step of its own: reset(createEditor()) alone would build the new editor while
    // the old one still lived.
    editor.reset(); // playback stops, the editor closes
    editor.reset(processor->createEditor());
    // No tick has run since the reopening, so the new readout must have taken its text from the
    // value the controller kept.
    EXPECT_FLOAT_EQ(controllerFloat(controller, h::integratedReadout), integrated);
    EXPECT_EQ(text(), shown);
    processor->releaseResources();
}

} // namespace
