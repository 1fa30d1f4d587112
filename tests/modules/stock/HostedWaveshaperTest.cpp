// "KV Waveshaper2B" inside the engine: made by type id with its plugs from the module
// database, it takes the database's default formula, finds its curve table through the
// engine's shared tables (one per module handle) and shapes its input.
#include "tests/modules/stock/HostedStockTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace enginetest;

namespace {
struct Graph : TestGraph {
    Graph() : TestGraph(48000.0f, 64) { registerHostedStockModules(); }
};

TEST(HostedWaveshaper, DefaultFormulaAndOneTablePerModule) {
    Graph g;
    auto* source = g.add<RecorderUnit>();
    source->source = true; // its output counts samples: t at sample t
    ug_base* byDefault = g.addById(u"KV Waveshaper2B");
    ug_base* byText = g.addById(u"KV Waveshaper2B");
    ASSERT_NE(byDefault, nullptr);
    ASSERT_NE(byText, nullptr);
    ASSERT_EQ(byDefault->plugs.size(), 3u);
    EXPECT_EQ(byDefault->plugs[0]->dataType, DT_TEXT);
    EXPECT_EQ(byDefault->plugs[1]->dataType, DT_AUDIO);
    EXPECT_EQ(byDefault->plugs[2]->dataType, DT_AUDIO);
    ug_base* text = g.unit({{DR_OUT, DT_TEXT}});
    text->allocatePlugValues();
    auto* shaped = g.add<RecorderUnit>();
    auto* constant = g.add<RecorderUnit>();
    g.connect(source->plugs[RecorderUnit::kAudioOut], byDefault->plugs[1]);
    g.connect(source->plugs[RecorderUnit::kAudioOut], byText->plugs[1]);
    g.connect(text->plugs[0], byText->plugs[0]);
    g.connect(byDefault->plugs[2], shaped->plugs[RecorderUnit::kAudioIn]);
    g.connect(byText->plugs[2], constant->plugs[RecorderUnit::kAudioIn]);
    g.finish();
    const std::u16string formula = u"-1";
    text->plugs[0]->transmitRaw(0, static_cast<int32_t>(formula.size() * 2), formula.data());
    g.run(256, 64);

    // "5 * sin(x/PI)": 0 at 0 V, 0.5 x sin(5/pi) from +5 V (sample 0.5) up.
    const float top = static_cast<float>(5.0 * std::sin(5.0 / 3.141592653589793) * 0.1);
    EXPECT_EQ(shaped->samples[0], 0.0f);
    for (int t = 1; t < 256; ++t)
        ASSERT_EQ(shaped->samples[static_cast<size_t>(t)], top) << t;
    // The other module's table holds its own curve.
    for (int t = 1; t < 256; ++t)
        ASSERT_EQ(constant->samples[static_cast<size_t>(t)], -0.1f) << t;
}

} // namespace
