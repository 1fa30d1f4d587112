/*
 * Units are connected into chains, loops and voice paths, and the tests check the order they are
 * given and what happens when no valid order exists. Sorting numbers units upstream first and
 * throws a trace when it meets a loop. Finishing a graph splits a feedback delay into two halves
 * to break a loop, or removes it where there is none. The remaining tests cover plugs added from
 * XML, voice clones, and the flags that a polyphonic path leaves on the units it passes.
 */
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>

using namespace enginetest;

namespace {
constexpr int kIn = RecorderUnit::kAudioIn;
constexpr int kOut = RecorderUnit::kAudioOut;

// A unit with a variable pin, as patch documents extend it.
class VariableUnit : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new VariableUnit(); }
    // The duplicating pin is listed last, so the copies made from XML follow it and the index of
    // the fixed input does not move.
    void listPins(ug_pin_list& pins) override {
        listPin(pins, nullptr, u"Fixed", DR_IN, DT_AUDIO, u"", u"", 0, u"", nullptr);
        listPin(pins, nullptr, u"Spare", DR_OUT, DT_AUDIO, u"", u"", PF_AUTO_DUPLICATE | PF_AUTO_RENAME, u"",
                nullptr);
    }
};
} // namespace

TEST(ProcessingOrder, ChainsAreNumberedUpstreamFirst) {
    // The wiring is the same for each order. Only the order of adding differs, and it must not
    // affect the numbers.
    const std::vector<std::vector<int>> addOrders = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}, {2, 0, 1}};
    for (const auto& order : addOrders) {
        TestGraph g;
        RecorderUnit* units[3] = {};
        for (int i : order)
            units[i] = g.add<RecorderUnit>();
        g.connect(units[0]->plugs[kOut], units[1]->plugs[kIn]);
        g.connect(units[1]->plugs[kOut], units[2]->plugs[kIn]);
        g.top->assignSortOrder();
        EXPECT_EQ(units[0]->sortOrder, 0);
        EXPECT_EQ(units[1]->sortOrder, 1);
        EXPECT_EQ(units[2]->sortOrder, 2);
        // The container's list follows the order, and so does the master's active list.
        EXPECT_EQ(g.top->getUnits().front(), units[0]);
        // The active indexes are compared after open, once the sort order has been assigned.
        g.master->open();
        EXPECT_LT(units[0]->activeIndex, units[1]->activeIndex);
        EXPECT_LT(units[1]->activeIndex, units[2]->activeIndex);
    }
}

TEST(ProcessingOrder, LoopWithoutFeedbackDelayThrowsItsTrace) {
    // The loop is symmetric, so the unit added first decides where it is noticed. Trying both
    // orders shows that the trace follows that rule and not the wiring order.
    for (bool aFirst : {true, false}) {
        TestGraph g;
        RecorderUnit* a = nullptr;
        RecorderUnit* b = nullptr;
        if (aFirst) {
            a = g.add<RecorderUnit>();
            b = g.add<RecorderUnit>();
        } else {
            b = g.add<RecorderUnit>();
            a = g.add<RecorderUnit>();
        }
        g.connect(a->plugs[kOut], b->plugs[kIn]);
        g.connect(b->plugs[kOut], a->plugs[kIn]);
        FeedbackTrace* trace = nullptr;
        // The trace is thrown as a pointer, so whoever catches it has to delete it. It is handed
        // to a unique_ptr below, once it is known to exist.
        try {
            g.top->assignSortOrder();
        } catch (FeedbackTrace* t) {
            trace = t;
        }
        ASSERT_NE(trace, nullptr);
        std::unique_ptr<FeedbackTrace> owned(trace);
        EXPECT_EQ(trace->kind, FeedbackTrace::kLoop);
        ASSERT_EQ(trace->links.size(), 2u);
        // With a added first, the first link is b's input driven by a's output, and the second is
        // a's side driven by b. With b first the roles swap.
        ug_base* first = aFirst ? a : b;
        ug_base* second = aFirst ? b : a;
        // The first link: the second unit's input, driven by the unit where the loop was seen.
        EXPECT_EQ(trace->links[0].thisSide.handle, second->handle);
        EXPECT_EQ(trace->links[0].thisSide.plugIndex, kIn);
        EXPECT_EQ(trace->links[0].otherSide.handle, first->handle);
        EXPECT_EQ(trace->links[0].otherSide.plugIndex, kOut);
        EXPECT_EQ(trace->links[1].thisSide.handle, first->handle);
        EXPECT_EQ(trace->links[1].otherSide.handle, second->handle);
        EXPECT_EQ(trace->links[0].otherSide.description, u"enginetest::RecorderUnit");
    }
}

TEST(ProcessingOrder, FeedbackDelayCutsTheLoopWhichLagsOneEngineBlock) {
    constexpr int kBlock = 96;
    TestGraph g(48000.0f, kBlock);
    auto* source = g.add<RecorderUnit>();
    // A source puts out its sample index, 0, 1, 2 and so on, which makes any delay visible as a
    // numeric difference.
    source->source = true;
    auto* p = g.add<RecorderUnit>();
    auto* delayTime = g.add<RecorderUnit>();
    ug_base* fd = g.addById(u"Feedback Delay");
    ASSERT_NE(fd, nullptr);
    g.connect(source->plugs[kOut], p->plugs[kIn]);
    // On the feedback delay, plug 0 takes the signal, plug 1 returns it and plug 2 reports the
    // delay time.
    g.connect(p->plugs[kOut], fd->plugs[0]);
    g.connect(fd->plugs[1], p->plugs[kIn]); // a second driver: a summing point is inserted
    g.connect(fd->plugs[2], delayTime->plugs[RecorderUnit::kFloatIn]);
    g.finish();

    // The unit that was added becomes the input half, and the output half is reached through
    // partner.
    auto* in = dynamic_cast<ug_feedback_delay*>(fd);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(in->partner, nullptr);
    EXPECT_TRUE(in->plugs.back()->connections.empty()); // the private link was cut
    // The output half runs before p and the input half after it. In each block p therefore reads
    // what was stored a block earlier, and this order is what makes the delay exactly one block.
    EXPECT_LT(in->partner->sortOrder, p->sortOrder);
    EXPECT_LT(p->sortOrder, in->sortOrder);
    EXPECT_EQ(in->delaySamples, kBlock);

    // Calls of 250 samples do not line up with blocks of 96, so the test would fail if the delay
    // followed the size of the call.
    g.run(1000, 250);
    // p(t) = t + p(t - 96): the fed-back signal arrives exactly one engine block later.
    for (int t = 0; t < 1000; ++t) {
        // For example, p(200) = 200 + p(104) and p(104) = 104 + p(8) = 112, which gives 312. The
        // sums are whole numbers small enough for a float to hold exactly, so they are compared
        // without a tolerance.
        const float expected =
            static_cast<float>(t) + (t >= kBlock ? p->samples[static_cast<size_t>(t - kBlock)] : 0.0f);
        ASSERT_EQ(p->samples[static_cast<size_t>(t)], expected) << "sample " << t;
    }
    EXPECT_FLOAT_EQ(delayTime->floatIn, kBlock * 1000.0f / 48000.0f); // 2 ms
}

TEST(ProcessingOrder, FeedbackDelayOutsideALoopIsRemoved) {
    TestGraph g(48000.0f, 64);
    auto* source = g.add<RecorderUnit>();
    source->source = true;
    auto* sink = g.add<RecorderUnit>();
    auto* delayTime = g.add<RecorderUnit>();
    ug_base* fd = g.addById(u"Feedback Delay");
    g.connect(source->plugs[kOut], fd->plugs[0]);
    g.connect(fd->plugs[1], sink->plugs[kIn]);
    g.connect(fd->plugs[2], delayTime->plugs[RecorderUnit::kFloatIn]);
    // A value that no default would give, so that the 0 checked at the end proves the input was
    // really updated.
    delayTime->floatIn = 99.0f;
    const size_t before = g.top->getUnits().size();
    g.finish();
    const auto& units = g.top->getUnits();
    EXPECT_TRUE(std::none_of(units.begin(), units.end(), [](ug_base* u) {
        return dynamic_cast<ug_feedback_delay*>(u) || dynamic_cast<ug_feedback_delay_out*>(u);
    }));
    EXPECT_LE(units.size(), before); // both halves gone (a default setter may have joined)
    ASSERT_EQ(sink->plugs[kIn]->connections.size(), 1u);
    // The driver is joined straight to the sink in place of the two removed halves, so the ramp
    // arrives without a shift.
    EXPECT_EQ(sink->plugs[kIn]->connections[0], source->plugs[kOut]);
    g.run(256, 64);
    for (int t = 0; t < 256; ++t)
        ASSERT_EQ(sink->samples[static_cast<size_t>(t)], static_cast<float>(t)); // no delay
    EXPECT_EQ(delayTime->floatIn, 0.0f); // its input now reads the default "0"
}

TEST(ProcessingOrder, AutoCopyPlugsAreCloned) {
    TestGraph g;
    auto* unit = new VariableUnit();
    // The container is set by hand because this unit is not created through g.add.
    unit->container = g.top;
    g.top->addUg(unit);
    TiXmlDocument doc;
    doc.Parse(
        R"(<Module Id="12"><Plugs><Plug AutoCopy="1"/><Plug AutoCopy="1"/><Plug AutoCopy="1"/></Plugs></Module>)");
    // The setup takes the handle from the Id attribute and registers the unit under it. Three
    // AutoCopy elements turn the two listed pins into four: the fixed input and three outputs.
    unit->setupFromXml(g.master.get(), doc.RootElement());
    EXPECT_EQ(unit->handle, 12);
    EXPECT_EQ(g.master->findByHandle(12), unit);
    ASSERT_EQ(unit->plugs.size(), 4u);
    EXPECT_EQ(unit->plugs[3]->direction, DR_OUT);

    auto* sink = g.add<RecorderUnit>();
    auto* driver = g.add<RecorderUnit>();
    g.connect(unit->plugs[2], sink->plugs[kIn]);
    g.connect(driver->plugs[kOut], unit->plugs[0]);

    CloneMap map;
    // The copy must repeat the plugs that came from the XML, not just those in listPins. It shares
    // handle 12 with the original and is entered in the map, which connectClone uses next.
    ug_base* copy = unit->cloneForVoice(g.master.get(), map);
    ASSERT_NE(copy, nullptr);
    std::unique_ptr<ug_base> owned(copy);
    EXPECT_EQ(copy->plugs.size(), unit->plugs.size());
    EXPECT_EQ(copy->handle, 12);
    EXPECT_EQ(copy->cloneOrigin, unit);
    EXPECT_EQ(unit->nextClone, copy);
    EXPECT_EQ(map.at(unit), copy);
    for (size_t i = 0; i < copy->plugs.size(); ++i) {
        EXPECT_EQ(copy->plugs[i]->direction, unit->plugs[i]->direction);
        EXPECT_EQ(copy->plugs[i]->pinId, unit->plugs[i]->pinId);
    }
    // The clone shares the non-polyphonic driver; its outputs go to clones only.
    copy->connectClone(unit, map);
    // The driver has no clone in the map, so the copy's input is connected to the original driver.
    // The sink has none either, so the copy's output stays open and the sink is not fed twice.
    ASSERT_EQ(copy->plugs[0]->connections.size(), 1u);
    EXPECT_EQ(copy->plugs[0]->connections[0], driver->plugs[kOut]);
    EXPECT_TRUE(copy->plugs[2]->connections.empty());
    // The copy is deleted before the graph, so its connections and the original's link to it have
    // to be undone while both still exist.
    for (UPlug* plug : copy->plugs)
        plug->disconnectAll();
    unit->nextClone = nullptr;
}

TEST(ProcessingOrder, PolyphonicPathIntoAVoiceSourceIsATrace) {
    TestGraph g;
    auto* a = g.add<RecorderUnit>();
    auto* b = g.add<RecorderUnit>();
    auto* voiceSource = g.add<RecorderUnit>();
    auto* aggregate = g.add<RecorderUnit>();
    voiceSource->flags |= UGF_VOICE_SOURCE;
    aggregate->flags |= UGF_AGGREGATION_POINT;
    g.connect(a->plugs[kOut], b->plugs[kIn]);
    g.connect(b->plugs[kOut], voiceSource->plugs[kIn]);

    // The caller owns the returned trace, and null means that the path was accepted.
    std::unique_ptr<FeedbackTrace> trace(a->checkFeedback());
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(trace->kind, FeedbackTrace::kIntoVoiceSource);
    ASSERT_EQ(trace->links.size(), 2u);
    // The links run backwards from the voice source. Here thisSide is the driving unit and
    // otherSide the one it feeds, the reverse of the loop trace above.
    EXPECT_EQ(trace->links[0].thisSide.handle, b->handle);
    EXPECT_EQ(trace->links[0].otherSide.handle, voiceSource->handle);
    EXPECT_EQ(trace->links[1].thisSide.handle, a->handle);
    // Inputs passed on the way are marked polyphonic even though the walk ended in a trace.
    EXPECT_TRUE(b->plugs[kIn]->flags & UPF_POLYPHONIC);

    // A path that ends at an aggregation point is marked as ending there.
    TestGraph h;
    auto* x = h.add<RecorderUnit>();
    auto* y = h.add<RecorderUnit>();
    auto* agg = h.add<RecorderUnit>();
    agg->flags |= UGF_AGGREGATION_POINT;
    h.connect(x->plugs[kOut], y->plugs[kIn]);
    h.connect(y->plugs[kOut], agg->plugs[kIn]);
    // Nothing is wrong with this path, so the result is null and the outcome shows in the flags
    // left on x and y.
    EXPECT_EQ(x->checkFeedback(), nullptr);
    EXPECT_TRUE(x->flags & UGF_POLYPHONIC_PATH_ENDS);
    EXPECT_TRUE(y->flags & UGF_VISITED);
    // A non-linear unit on the path makes what feeds it polyphonic as well.
    y->markPolyphonicUpstream();
    // The marking covers y itself and then x, which feeds it. It does not go downstream, so the
    // aggregation point stays monophonic.
    EXPECT_TRUE(y->flags & UGF_POLYPHONIC);
    EXPECT_TRUE(x->flags & UGF_POLYPHONIC);
    EXPECT_FALSE(agg->flags & UGF_POLYPHONIC);
}
