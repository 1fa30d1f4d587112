// Stock modules inside the engine: made by type id with their plugs from the module database,
// hosted by the engine's SDK module host, they address their pins as the engine numbers the
// plugs (a described pin id such as the slider's "Signal Out" id 6 is not a plug position).
#include "tests/modules/stock/HostedStockTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace enginetest;

namespace {
struct Graph : TestGraph {
    Graph() : TestGraph(48000.0f, 64) { registerHostedStockModules(); }
};

TEST(HostedStockModules, SliderRendersItsValueOnThePlugAfterS0) {
    Graph g;
    ug_base* source = g.unit({{DR_OUT, DT_FLOAT}});
    source->allocatePlugValues();
    ug_base* slider = g.addById(u"KV Slider");
    ASSERT_NE(slider, nullptr);
    ASSERT_EQ(slider->plugs.size(), 2u);
    EXPECT_EQ(slider->plugs[0]->dataType, DT_FLOAT);
    EXPECT_EQ(slider->plugs[1]->dataType, DT_AUDIO);
    auto* recorder = g.add<RecorderUnit>();
    g.connect(source->plugs[0], slider->plugs[0]);
    g.connect(slider->plugs[1], recorder->plugs[RecorderUnit::kAudioIn]);
    g.finish();
    const float s0 = 5.0f;
    source->plugs[0]->transmitRaw(0, 4, &s0);
    g.run(256, 64);
    for (int t = 1; t < 256; ++t)
        ASSERT_EQ(recorder->samples[static_cast<size_t>(t)], 0.5f) << t;
}

TEST(HostedStockModules, InverterAndUnitConverterFollowTheirInputs) {
    Graph g;
    auto* source = g.add<RecorderUnit>();
    source->source = true; // its output counts samples: t at sample t
    ug_base* inverter = g.addById(u"Korvane Inverter2");
    ASSERT_NE(inverter, nullptr);
    ug_base* converter = g.addById(u"KV Unit Converter (Volts)");
    ASSERT_NE(converter, nullptr);
    ASSERT_EQ(converter->plugs.size(), 3u);
    auto* inverted = g.add<RecorderUnit>();
    auto* converted = g.add<RecorderUnit>();
    g.connect(source->plugs[RecorderUnit::kAudioOut], inverter->plugs[0]);
    g.connect(inverter->plugs[1], inverted->plugs[RecorderUnit::kAudioIn]);
    g.connect(inverter->plugs[1], converter->plugs[0]);
    g.connect(converter->plugs[1], converted->plugs[RecorderUnit::kAudioIn]);
    g.finish();
    g.run(256, 64);
    // Mode 0 (the enumeration's default): kHz to octave, -t below 1e-8 gives the floor.
    const float floor = (std::log(1e-8f) + 6.5893016f) * 0.14426951f;
    for (int t = 1; t < 256; ++t) {
        ASSERT_EQ(inverted->samples[static_cast<size_t>(t)], -static_cast<float>(t)) << t;
        ASSERT_EQ(converted->samples[static_cast<size_t>(t)], floor) << t;
    }
}

} // namespace
