// A fixture for editor tests: a temporary HOME (so the settings file is the test's own), the
// real processor, a fake controller holding the parameters the frame binds (names, ranges,
// defaults and hints as in the parameters document) and an editor factory.
#pragma once

#include "FakeGuiHost.h"
#include "GuiTestSupport.h"
#include "gui/editor/FrameHandles.h"
#include "gui/editor/SettingsFile.h"
#include "gui/editor/TavrixEditor.h"
#include "plugin/juce/TavrixProcessor.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <memory>

namespace tavrix::guitest {

// The frame's parameters in a fake controller.
inline void addFrameParameters(FakeGuiHost& host) {
    namespace h = tavrix::editor::handles;
    // Registers one float parameter and then fills in the name and default through the reference
    // addFloat returns. Value and default are separate arguments: CONTOUR starts at 30 with a
    // default of 0, so a test can tell an initial value from a reset.
    const auto knob = [&](int32_t handle, const char16_t* name, float lo, float hi, float value, float def,
                          const char* hint) {
        FakeParameter& p = host.addFloat(handle, lo, hi, value, hint);
        p.name = name;
        p.defaultValue = bytesOf(def);
    };
    knob(h::contour, u"CONTOUR", 0, 100, 30, 0, "Contour|Apply spectral dynamics before clipping.");
    knob(h::hardness, u"HARDNESS", 0, 100, 50, 50, "Hardness|Adjust the knee.");
    knob(h::loudness, u"LOUDNESS", 0, 30, 7, 0, "Loudness|Set the desired perceived loudness.");
    knob(h::release, u"RELEASE", 1, 1000, 20, 100, "Release|Set the limiter recovery time.");
    knob(h::ceiling, u"CEILING", -12, 0, -1, -0.3f, "Ceiling|Set the maximum output level in dBFS.");
    knob(h::mix, u"CLIP <--> LIMIT", 0, 100, 30, 50, "Mix|Manually set the blend.");
    host.addFloat(h::reset, 0, 10, 0).name = u"RESET";
    host.addInt(h::truePeak, u"OFF,ON", 0).name = u"TPL";
    host.addBool(h::adc, false).name = u"ADC";
    host.addInt(h::ai, u"OFF,ON", 0).name = u"AI";
    for (int32_t level : {h::inMeterL, h::inMeterR, h::outMeterL, h::outMeterR})
        host.addFloat(level, -70, 0, -20);
    for (int32_t clip : {h::clipDetectLI, h::clipDetectRI, h::clipDetectLO, h::clipDetectRO})
        host.addBool(clip, false);
    // The low end is 18 and the high end 0, so this range runs downwards.
    host.addFloat(h::grMeter, 18, 0, 3);
    // The starting value lies outside the 0 to 1 range given here; the readout's text depends on
    // the value alone.
    host.addFloat(h::grReadout, 0, 1, -3.24f);
    for (int32_t lufs : {h::shortTermReadout, h::momentaryReadout, h::integratedReadout})
        host.addFloat(lufs, -100, 0, -14.26f);
    host.addInt(h::lufsMode, u"I,M,S", 0).name = u"LUFS";
    host.addBool(h::bypass, false).name = u"Bypass";
    host.addInt(h::unity, u"OFF,ON", 0).name = u"Unity";
    for (int32_t reset : {h::resetClipInL, h::resetClipInR, h::resetClipOutL, h::resetClipOutR, h::boolToVoltsIn})
        host.addFloat(reset, 0, 1, 0);
}

class EditorFixture : public ::testing::Test {
protected:
    // Members are built before this body runs, so the temporary HOME is already in place when any
    // earlier settings instance is dropped. The parameters must be in the host before makeEditor
    // is called, because the frame reads them while it is built.
    EditorFixture() {
        tavrix::editor::SettingsFile::deleteInstance();
        addFrameParameters(host);
    }
    // Runs before the members are destroyed, so the settings instance goes while the temporary
    // HOME still exists.
    ~EditorFixture() override { tavrix::editor::SettingsFile::deleteInstance(); }

    // The editor works on this fixture's processor and host and unregisters from the host when it
    // dies, so the caller must destroy it before the fixture.
    std::unique_ptr<tavrix::editor::TavrixEditor> makeEditor() {
        return std::make_unique<tavrix::editor::TavrixEditor>(processor, static_cast<IGuiHost2&>(host));
    }

    tavrix::test::ScopedTempHome home;
    TavrixProcessor processor;
    FakeGuiHost host;
};

} // namespace tavrix::guitest
