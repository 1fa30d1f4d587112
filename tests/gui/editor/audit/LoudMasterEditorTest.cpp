// The plug-in's own editor while a loud master plays through the real processor with heavy
// gain reduction: meters, readouts and the level graph as an engineer sees them, at every
// zoom the size menu offers, and with the switches on.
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

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

namespace h = tavrix::editor::handles;
using tavrix::editor::TavrixEditor;

class LoudMaster : public ::testing::Test {
protected:
    LoudMaster() {
        tavrix::editor::SettingsFile::deleteInstance();
        processor.reset(createPluginFilter());
        tavrix = dynamic_cast<TavrixProcessor*>(processor.get());
        processor->prepareToPlay(48000.0, 512);
    }
    ~LoudMaster() override {
        editor.reset();
        processor->releaseResources();
        processor.reset();
        tavrix::editor::SettingsFile::deleteInstance();
    }

    void setParameter(int32_t handle, float normalised) {
        juce::AudioProcessorParameter* p = tavrix->getHostParameterForHandle(handle);
        ASSERT_NE(p, nullptr) << handle;
        p->setValueNotifyingHost(normalised);
    }

    // A dense, loud programme: a chord near full scale with a kick-like burst on every beat.
    void play(double seconds) {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        const int blocks = int(seconds * 48000.0 / 512.0);
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < 512; ++i, ++n) {
                const double t = double(n) / 48000.0;
                const double beat = std::fmod(t, 0.5);
                const double kick = std::exp(-beat * 18.0) * std::sin(2.0 * juce::MathConstants<double>::pi * 55.0 * beat);
                double chord = 0.0;
                for (double f : {220.0, 277.2, 329.6, 440.0})
                    chord += 0.16 * std::sin(2.0 * juce::MathConstants<double>::pi * f * t);
                const float l = float(0.55 * kick + chord), r = float(0.5 * kick + 0.95 * chord);
                buffer.setSample(0, i, l);
                buffer.setSample(1, i, r);
            }
            processor->processBlock(buffer, midi);
            if (b % 2 == 0) {
                tavrix->getController().timerCallback();
                if (editor)
                    frame().levelGraph.vBlank();
            }
        }
        tavrix->getController().timerCallback();
    }

    tavrix::editor::EditorScalableFrame& frame() { return dynamic_cast<TavrixEditor&>(*editor).frame(); }
    TavrixEditor& window() { return dynamic_cast<TavrixEditor&>(*editor); }

    tavrix::test::ScopedTempHome home;
    std::unique_ptr<juce::AudioProcessor> processor;
    TavrixProcessor* tavrix = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    long long n = 0;
};

// The first row from the top of a meter's middle column that is lit (blue above red), in
// frame units; -1 when the bar is empty.
float barTop(const juce::Image& img, float scale, const juce::Component& meter) {
    const int x = juce::roundToInt((meter.getX() + meter.getWidth() / 2.0f) * scale);
    for (int y = juce::roundToInt(meter.getY() * scale); y < juce::roundToInt(meter.getBottom() * scale); ++y) {
        const juce::Colour c = img.getPixelAt(x, y);
        if (c.getBlue() - c.getRed() > 30 && c.getBlue() > 0x60)
            return y / scale;
    }
    return -1.0f;
}

TEST_F(LoudMaster, HeavyReductionAtEveryZoom) {
    setParameter(h::loudness, 0.5f); // +15 dB drive
    editor.reset(processor->createEditor());
    frame().header.browser.timerCallback(); // the preset name, as the refresh timer would show it
    play(4.0);
    auto& f = frame();
    const float gr = std::stof(f.grReadout.getText().toStdString());
    EXPECT_GT(gr, 3.0f) << "a loud master at +15 dB is reduced by several dB";
    EXPECT_TRUE(f.lufsReadout.getText().endsWith(" LUFS")) << f.lufsReadout.getText();
    for (float zoom : {0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f}) {
        SCOPED_TRACE(zoom);
        window().setZoom(zoom);
        const juce::Image img = tavrix::guitest::snapshot(*editor);
        tavrix::guitest::savePng(img, "loud-master-zoom-" + std::to_string(int(zoom * 100)));
        const float s = zoom / 2.0f; // image pixels per frame unit
        // The gain-reduction bar reaches down as far as its value is of its 0..18 range.
        const float grBottom = [&] {
            const int x = juce::roundToInt((f.grMeter.getX() + f.grMeter.getWidth() / 2.0f) * s);
            float last = -1.0f;
            for (int y = juce::roundToInt(f.grMeter.getY() * s); y < juce::roundToInt(f.grMeter.getBottom() * s); ++y)
                if (img.getPixelAt(x, y).getBlue() > 0x60)
                    last = y / s;
            return last;
        }();
        EXPECT_NEAR(grBottom - f.grMeter.getY(), f.grMeter.getHeight() * std::min(gr, 18.0f) / 18.0f, 3.0f / s);
        // The output meters sit at the 0 dB ceiling: their bars reach the top step of the scale
        // (the engine never sends a peak that stays at exactly 0.0 from its first block).
        const auto& marks = window().background().levelHeights; // the printed "0", "6", ...
        for (const juce::Component* m : {&f.outputMeterL, &f.outputMeterR}) {
            const float top = barTop(img, s, *m);
            EXPECT_GE(top, 0.0f);
            EXPECT_LT(top, marks[1]);
        }
    }
}

TEST_F(LoudMaster, SwitchesOnAndBypassed) {
    setParameter(h::loudness, 0.5f);
    for (int32_t s : {h::truePeak, h::ai, h::unity, h::adc})
        setParameter(s, 1.0f);
    editor.reset(processor->createEditor());
    play(2.0);
    tavrix::guitest::savePng(tavrix::guitest::snapshot(*editor), "loud-master-switches-on");
    EXPECT_FALSE(frame().ceilingKnob.isEnabled()) << "Unity on";
    setParameter(h::bypass, 1.0f);
    play(1.0);
    tavrix::guitest::savePng(tavrix::guitest::snapshot(*editor), "loud-master-bypass");
    EXPECT_FALSE(frame().loudnessKnob.isEnabled());
    EXPECT_FALSE(frame().grMeter.isEnabled());
}

// The controls at the ends of their ranges, a long user preset name, the level graph gone
// offline, and every tooltip as the window's look-and-feel draws it.
TEST_F(LoudMaster, ExtremesLongNamesOfflineAndTooltips) {
    const std::string longName = "Bus Compression Final Master Version Twelve";
    setParameter(h::release, 1.0f);  // 1000 ms
    setParameter(h::ceiling, 0.0f);  // -12 dB
    setParameter(h::loudness, 1.0f); // 30 dB
    setParameter(h::mix, 0.0f);
    editor.reset(processor->createEditor());
    play(1.0);
    ASSERT_TRUE(frame().header.saveUserPreset(longName));
    play(0.1);
    frame().header.browser.timerCallback();
    frame().levelGraph.setOffline(true);
    for (int i = 0; i < 120; ++i)
        frame().levelGraph.vBlank();
    for (float zoom : {1.0f, 1.5f}) {
        window().setZoom(zoom);
        tavrix::guitest::savePng(tavrix::guitest::snapshot(*editor),
                                 "audit-extremes-offline-" + std::to_string(int(zoom * 100)));
    }
    auto& f = frame();
    EXPECT_EQ(f.releaseKnob.getTextFromValue(f.releaseKnob.getValue()), "1000 ms");
    EXPECT_EQ(f.ceilingKnob.getTextFromValue(f.ceilingKnob.getValue()), "-12 dB");

    // The preset name stays left of the step button: the combo's text area ends before it.
    auto& ui = f.header.browser;
    juce::ComboBox& combo = ui.comboBox();
    EXPECT_TRUE(combo.getText().startsWith("Bus Compression")) << combo.getText();
    juce::Label* label = nullptr;
    for (auto* child : combo.getChildren())
        if (auto* l = dynamic_cast<juce::Label*>(child))
            label = l;
    ASSERT_NE(label, nullptr);
    const auto textArea = label->getBorderSize().subtractedFrom(label->getBounds()) + combo.getPosition();
    EXPECT_LE(textArea.getRight(), ui.nextButton().getX() + ui.nextButton().getImageBounds().getX())
        << "long names run under the step button";

    // Tooltips: each one laid out and drawn as the tooltip window does it.
    juce::StringArray tips;
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &f.contourKnob, &f.hardnessKnob, &f.loudnessKnob, &f.releaseKnob, &f.ceilingKnob, &f.mixSlider,
             &f.resetButton, &f.modeButtonI, &f.truePeakSwitch.mouseTarget, &f.aiSwitch.mouseTarget,
             &f.adcSwitch.mouseTarget})
        if (auto* t = dynamic_cast<juce::TooltipClient*>(c))
            tips.addIfNotAlreadyThere(t->getTooltip());
    tips.removeEmptyStrings();
    EXPECT_GE(tips.size(), 10);
    auto& lf = window().lookAndFeel();
    const juce::Rectangle<int> screen(0, 0, 1050, 560);
    std::vector<juce::Rectangle<int>> boxes;
    int height = 0, width = 0;
    for (const juce::String& tip : tips) {
        boxes.push_back(lf.getTooltipBounds(tip, {500, 300}, screen));
        height += boxes.back().getHeight() + 6;
        width = std::max(width, boxes.back().getWidth());
        EXPECT_TRUE(screen.contains(boxes.back())) << tip;
    }
    juce::Image sheet(juce::Image::ARGB, width + 12, height + 6, true);
    {
        juce::Graphics g(sheet);
        g.fillAll(juce::Colour(0xff9b9b9b));
        int y = 6;
        for (size_t i = 0; i < boxes.size(); ++i) {
            juce::Graphics::ScopedSaveState save(g);
            g.setOrigin(6, y);
            lf.drawTooltip(g, tips[int(i)], boxes[i].getWidth(), boxes[i].getHeight());
            y += boxes[i].getHeight() + 6;
        }
    }
    tavrix::guitest::savePng(sheet, "audit-tooltips");
}

} // namespace
