// The engine puts the stock type converters between pins of different data types: the
// converter named for the two types, shared by every input the same output feeds, and none
// where no described converter exists.
#include "engine/graph/ConnectionInserter.h"
#include "sdk/StringUtils.h"
#include "tests/modules/stock/HostedStockTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace enginetest;

namespace {
// One output of one type, or one input.
class OnePin : public ug_base {
public:
    OnePin(int direction, int dataType) : direction_(direction), dataType_(dataType) {}
    // The copy takes only direction and type, the two values that define the unit; the clone map
    // is not touched.
    ug_base* clone(CloneMap&) override { return new OnePin(direction_, dataType_); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, nullptr, u"Pin", direction_, dataType_, u"", u"", 0, u"", nullptr);
    }

private:
    int direction_;
    int dataType_;
};

struct Graph : TestGraph {
    // Runs for every Graph, once per pair in the table test below, so registration has to tolerate
    // repeats. The lookups in describedWithPins rely on it too, including those made after the
    // last Graph is gone.
    Graph() { registerHostedStockModules(); }
    // Adds a unit with a single plug, which callers then reach as plugs[0]. The plugs are created
    // before their values are allocated.
    ug_base* pin(int direction, int dataType) {
        auto* u = new OnePin(direction, dataType);
        top->addUg(u);
        u->createPlugs();
        u->allocatePlugValues();
        return u;
    }
    std::vector<ug_base*> convertersBetween(UPlug* from) const {
        std::vector<ug_base*> found;
        for (UPlug* p : from->connections)
            found.push_back(p->owner);
        return found;
    }
};

bool describedWithPins(const std::u16string& id) {
    const Module_Info* info = ModuleFactory::instance().getModuleInfo(id);
    // An unknown id gives null and counts as not described; so does a known id whose DSP pin list
    // is empty.
    return info && !info->getDspPins().empty();
}
} // namespace

TEST(ConverterInsertion, IntOutputFeedsTextInputsThroughOneIntToText) {
    Graph g;
    ug_base* source = g.pin(DR_OUT, DT_INT);
    auto* first = g.add<RecorderUnit>();
    auto* second = g.add<RecorderUnit>();
    g.connect(source->plugs[0], first->plugs[RecorderUnit::kTextIn]);
    // The second connection from the same output must reuse the converter made by the first, not
    // add another.
    g.connect(source->plugs[0], second->plugs[RecorderUnit::kTextIn]);

    // Two connections were made but the source may show only one. This is an ASSERT because the
    // next line indexes the list.
    ASSERT_EQ(source->plugs[0]->connections.size(), 1u);
    ug_base* converter = source->plugs[0]->connections[0]->owner;
    ASSERT_NE(converter->moduleType, nullptr);
    EXPECT_EQ(converter->moduleType->getId(), u"KV IntToText");
    EXPECT_EQ(source->plugs[0]->connections[0], converter->plugs[0]);
    ASSERT_GE(converter->plugs.size(), 2u);
    // The fan-out happens behind the converter: one link into it, two out of it, one per recorder.
    EXPECT_EQ(converter->plugs[1]->connections.size(), 2u);

    // The converted value reaches both inputs.
    g.finish();
    const int32_t value = 42;
    // The integer is sent from the source after the graph is finished, and each recorder should
    // then hold the text 42.
    source->plugs[0]->transmitRaw(0, 4, &value);
    g.run(128, 64);
    EXPECT_EQ(first->textIn, u"42");
    EXPECT_EQ(second->textIn, u"42");
}

TEST(ConverterInsertion, EachTypePairGetsItsNamedConverterWhenOneIsDescribed) {
    const struct {
        int source, destination;
    } pairs[] = {
        {DT_BOOL, DT_FLOAT},  {DT_BOOL, DT_INT},    {DT_BOOL, DT_TEXT},    {DT_BOOL, DT_TEXT8},
        {DT_BOOL, DT_AUDIO},  {DT_FLOAT, DT_BOOL},  {DT_FLOAT, DT_INT},    {DT_FLOAT, DT_TEXT},
        {DT_FLOAT, DT_TEXT8}, {DT_INT, DT_BOOL},    {DT_INT, DT_FLOAT},    {DT_INT, DT_TEXT},
        {DT_INT, DT_TEXT8},   {DT_INT, DT_AUDIO},   {DT_TEXT, DT_BOOL},    {DT_TEXT, DT_FLOAT},
        {DT_TEXT, DT_INT},    {DT_TEXT, DT_TEXT8},  {DT_TEXT8, DT_BOOL},   {DT_TEXT8, DT_TEXT},
        {DT_AUDIO, DT_BOOL},  {DT_AUDIO, DT_INT},   {DT_BLOB, DT_BLOB2},   {DT_BLOB2, DT_BLOB},
        {DT_INT64, DT_INT},   {DT_INT, DT_INT64},   {DT_DOUBLE, DT_FLOAT}, {DT_FLOAT, DT_DOUBLE},
        {DT_ENUM, DT_INT},    {DT_FLOAT, DT_AUDIO}, {DT_AUDIO, DT_FLOAT},
    };
    int inserted = 0;
    for (const auto& p : pairs) {
        // The expectation comes from the same chooser, so this test checks that connecting follows
        // the choice; the test above pins one id literally.
        const ConverterChoice choice = chooseConverter(p.source, p.destination);
        SCOPED_TRACE(testing::Message() << p.source << " -> " << p.destination);
        // A fresh graph per pair keeps the connection counts below free of earlier pairs.
        Graph g;
        ug_base* source = g.pin(DR_OUT, p.source);
        ug_base* sink = g.pin(DR_IN, p.destination);
        g.connect(source->plugs[0], sink->plugs[0]);
        // Both halves matter: a pair can be allowed while its converter has no description, and
        // then nothing may be inserted.
        const bool expected = choice.allowed && describedWithPins(choice.id);
        ASSERT_EQ(source->plugs[0]->connections.size(), expected ? 1u : 0u) << "id " << wideToUtf8(choice.id);
        if (!expected) {
            // Without a converter the pins must stay unlinked at both ends, not be joined
            // directly.
            EXPECT_TRUE(sink->plugs[0]->connections.empty());
            continue;
        }
        ++inserted;
        ug_base* converter = source->plugs[0]->connections[0]->owner;
        EXPECT_EQ(converter->moduleType->getId(), choice.id);
        // The choice names the plugs to use, so they are not assumed to be 0 and 1.
        EXPECT_EQ(source->plugs[0]->connections[0], converter->plugs[static_cast<size_t>(choice.inputPlug)]);
        ASSERT_EQ(sink->plugs[0]->connections.size(), 1u);
        EXPECT_EQ(sink->plugs[0]->connections[0], converter->plugs[static_cast<size_t>(choice.outputPlug)]);
    }
    // The common conversions are all described.
    for (const char16_t* id : {u"KV IntToText", u"KV BoolToFloat", u"KV TextToFloat", u"KV VoltsToBool",
                               u"KV BlobToBlob2", u"FloatToVolts", u"VoltsToFloat2"})
        EXPECT_TRUE(describedWithPins(id)) << wideToUtf8(id);
    // Pairs without a converter pass through the early continue, so a run that inserted nothing
    // would otherwise satisfy the loop. At least 20 of the 31 pairs must really get one.
    EXPECT_GE(inserted, 20);
}
