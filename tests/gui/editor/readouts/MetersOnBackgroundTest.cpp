// The product's meters against the artwork behind them: in the real frame over the real
// background, a level that a printed scale number names puts the top of the bar on that
// number's tick, for every number of the level scale and of the LUFS scale, at zoom 1 and 1.5.
// Also saves the whole display panel with a playing master for a person to look at.
#include "gui/editor/EditorScalableFrame.h"
#include "gui/editor/StaticBackground.h"
#include "gui/toolkit/PixelSnapping.h"
#include "gui/toolkit/QorLookAndFeel.h"
#include "plugin/controller/ParameterHandles.h"

#include "FakeGuiHost.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavrix;
using namespace tavrix::editor;
using tavrix::guitest::bytesOf;

namespace {

struct Host : guitest::FakeGuiHost {
    Host() {
        for (int h : {inMeterPeakLHandle, inMeterPeakRHandle, outMeterPeakLHandle, outMeterPeakRHandle})
            addFloat(h, -70.0f, 0.0f, 0.0f);
        for (int h : {clipDetectLIHandle, clipDetectRIHandle, clipDetectLOHandle, clipDetectROHandle, bypassHandle})
            addBool(h, false);
        addFloat(grMeterHandle, 18.0f, 0.0f, 0.0f);
        for (int h : {grReadoutHandle, shortTermReadoutHandle, momentaryReadoutHandle, integratedReadoutHandle})
            addFloat(h, 0.0f, 10.0f, 0.0f);
        addInt(lufsModeHandle, u"I,M,S", 0);
        addInt(aiHandle, u"OFF,ON", 0);
        addInt(unityHandle, u"OFF,ON", 0);
    }
    void engine(int handle, float v) { setFromEngine(handle, bytesOf(v)); }
};

// Background and frame as the window stacks them: laid out in frame units, drawn at zoom / 2,
// with the window's look-and-feel and typeface.
struct Panel : juce::Component {
    Panel(Host& host, float zoom) : frame(host) {
        lookAndFeel.setDefaultSansSerifTypeface(toolkit::embeddedTypeface("Figtree-Bold.ttf"));
        setLookAndFeel(&lookAndFeel);
        addAndMakeVisible(background);
        addAndMakeVisible(frame);
        for (juce::Component* c : {static_cast<juce::Component*>(&background), static_cast<juce::Component*>(&frame)}) {
            c->setTransform(juce::AffineTransform::scale(zoom / 2.0f));
            c->setBounds(0, 0, EditorScalableFrame::frameWidth, EditorScalableFrame::frameHeight);
        }
        setSize(juce::roundToInt(1050 * zoom), juce::roundToInt(560 * zoom));
    }
    ~Panel() override { setLookAndFeel(nullptr); }
    toolkit::QorLookAndFeel lookAndFeel;
    StaticBackground background;
    EditorScalableFrame frame;
};

// The first row of the bar (blue, fading towards the bottom) in a meter's middle column, in
// frame units.
float barTop(const juce::Image& img, float scale, const juce::Component& meter) {
    const int x = juce::roundToInt((meter.getX() + meter.getWidth() / 2.0f) * scale);
    for (int y = juce::roundToInt(meter.getY() * scale); y < juce::roundToInt(meter.getBottom() * scale); ++y) {
        const juce::Colour c = img.getPixelAt(x, y);
        if (c.getBlue() - c.getRed() > 30)
            return y / scale;
    }
    return -1.0f;
}

TEST(MetersOnBackground, BarTopsMeetTheirPrintedScaleNumbers) {
    const float levels[7] = {0.0f, -6.0f, -12.0f, -24.0f, -48.0f, -96.0f};
    for (float zoom : {1.0f, 1.5f}) {
        SCOPED_TRACE(zoom);
        Host host;
        Panel p(host, zoom);
        const float s = zoom / 2.0f; // device pixels per frame unit
        // From the bottom up: 0.0 as the very first value would read as no value yet.
        for (int i = 5; i >= 0; --i) {
            host.engine(inMeterPeakLHandle, levels[i]);
            host.engine(integratedReadoutHandle, -6.0f * i);
            const juce::Image img = guitest::snapshot(p);
            EXPECT_NEAR(barTop(img, s, p.frame.inputMeterL), p.background.levelHeights[static_cast<size_t>(i)], 2.0f / s)
                << p.background.levelTexts[static_cast<size_t>(i)];
            EXPECT_NEAR(barTop(img, s, p.frame.integratedMeter), p.background.lufsHeights[static_cast<size_t>(i)],
                        2.0f / s)
                << p.background.lufsTexts[static_cast<size_t>(i)];
        }
        // "~" and "36": silence and -36 LUFS leave the meters empty.
        host.engine(inMeterPeakLHandle, -300.0f);
        host.engine(integratedReadoutHandle, -36.0f);
        const juce::Image img = guitest::snapshot(p);
        EXPECT_LT(barTop(img, s, p.frame.inputMeterL), 0.0f);
        EXPECT_LT(barTop(img, s, p.frame.integratedMeter), 0.0f);
    }
}

TEST(MetersOnBackground, DisplayPanelWhilePlaying) {
    for (float zoom : {1.0f, 1.5f}) {
        Host host;
        Panel p(host, zoom);
        host.engine(inMeterPeakLHandle, -3.1f);
        host.engine(inMeterPeakRHandle, -4.4f);
        host.engine(outMeterPeakLHandle, -1.0f);
        host.engine(outMeterPeakRHandle, -1.2f);
        host.setFromEngine(clipDetectLIHandle, std::string(1, '\1'));
        host.engine(grMeterHandle, 4.2f);
        host.engine(grReadoutHandle, -4.24f);
        host.engine(integratedReadoutHandle, -9.04f);
        host.engine(shortTermReadoutHandle, -8.2f);
        host.engine(momentaryReadoutHandle, -7.1f);
        const float s = zoom / 2.0f;
        const juce::Image img = guitest::snapshot(p).getClippedImage(
            juce::Rectangle<int>(juce::roundToInt(20 * s), juce::roundToInt(144 * s), juce::roundToInt(2060 * s),
                                 juce::roundToInt(560 * s)));
        guitest::savePng(img, zoom == 1.0f ? "readouts-display-100" : "readouts-display-150");
        EXPECT_EQ(p.frame.lufsReadout.getText(), "-9.0 LUFS");
        EXPECT_EQ(p.frame.grReadout.getText(), "-4.2");
    }
}

} // namespace
