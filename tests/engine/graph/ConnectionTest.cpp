// Wiring a graph: converters between pins of different types, adders where several audio
// outputs meet one input, voice mutes, the MIDI-to-CV redirect and connections across
// oversamplers.
#include "engine/graph/ConnectionInserter.h"
#include "engine/graph/PatchLoader.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace enginetest;

namespace {
// Stands in for the stock voice mute and MIDI redirect: the pins the engine relies on.
class FakeVoiceMute : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new FakeVoiceMute(); }
    // The listing order fixes the plug indices that the tests use: 0 is the audio input, 2 the
    // output and 3 the legacy switch. Reordering the pins breaks the voice mute test.
    void listPins(ug_pin_list& p) override {
        listPin(p, nullptr, u"Input1", DR_IN, DT_AUDIO, u"", u"", 0, u"", nullptr);
        listPin(p, nullptr, u"VoiceActive", DR_IN, DT_FLOAT, u"", u"", 0, u"", nullptr);
        listPin(p, nullptr, u"Output", DR_OUT, DT_AUDIO, u"", u"", 0, u"", nullptr);
        listPin(p, &legacy, u"legacyMode", DR_IN, DT_BOOL, u"", u"", 0, u"", nullptr);
    }
    bool legacy = false;
};

class FakeMidiRedirect : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new FakeMidiRedirect(); }
    // Plug 0 takes MIDI, 1 the channel and 2 sends MIDI out. The redirect test checks its links
    // and proxies by these indices.
    void listPins(ug_pin_list& p) override {
        listPin(p, nullptr, u"MIDI In", DR_IN, DT_MIDI, u"", u"", 0, u"", nullptr);
        listPin(p, nullptr, u"Channel", DR_IN, DT_ENUM, u"-1", u"", 0, u"", nullptr);
        listPin(p, nullptr, u"MIDI Out", DR_OUT, DT_MIDI, u"", u"", 0, u"", nullptr);
    }
};

// Gives each fake unit a plain function whose address can be handed to the module registration.
// The caller receives a newly allocated unit.
template <typename T> ug_base* create() {
    return new T();
}

// Runs from the constructor of every Graph, but the registrations reach process-wide tables, so
// the flag lets the body run only once for all tests.
void registerTestModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        ensureBuiltIns();
        registerGraphLoadingUnits();
        registerNamedLegacyModule(u"KV Voice Mute", u"Voice Mute", u"Test", nullptr, &create<FakeVoiceMute>,
                                  0x1000);
        registerNamedLegacyModule(u"KV MIDICVRedirect", u"MIDI-CV Redirect", u"Test", nullptr,
                                  &create<FakeMidiRedirect>, 0x1000);
        // An SDK converter that the module database does not describe.
        ModuleFactory::instance().setFactory(
            0, u"KV DoubleToBool", +[]() -> gmpi::IMpUnknown* { return nullptr; });
    });
}

struct Graph : TestGraph {
    // The TestGraph base is complete before the modules are registered, and both are done before a
    // test adds or connects a unit, so lookups by id during wiring find the fakes.
    Graph() { registerTestModules(); }
    // Searches only the units directly in the top container and skips those without a module type.
    // The result is a snapshot: units inserted by a later connect are not in it.
    std::vector<ug_base*> unitsOfType(const char16_t* id) const {
        std::vector<ug_base*> found;
        for (ug_base* u : top->getUnits())
            if (u->moduleType && u->moduleType->getId() == id)
                found.push_back(u);
        return found;
    }
};

} // namespace

// Apart from the two float and audio pairs, which have ids and plug numbers of their own, an
// allowed id is "KV ", the source type name, "To" and the destination type name, with input plug 0
// and output plug 1. DT_INT64 into DT_INT thus gives "KV Int64ToInt".
TEST(ConnectionConverters, ConverterChoiceByTypePair) {
    const struct {
        int source, destination;
        bool allowed;
        const char16_t* id;
        int inputPlug, outputPlug;
    } cases[] = {
        {DT_FLOAT, DT_AUDIO, true, u"FloatToVolts", 1, 2},
        {DT_AUDIO, DT_FLOAT, true, u"VoltsToFloat2", 0, 3},
        {DT_INT, DT_TEXT, true, u"KV IntToText", 0, 1},
        {DT_BOOL, DT_TEXT8, true, u"KV BoolToText8", 0, 1},
        {DT_AUDIO, DT_BOOL, true, u"KV VoltsToBool", 0, 1},
        {DT_INT64, DT_INT, true, u"KV Int64ToInt", 0, 1},
        {DT_DOUBLE, DT_FLOAT, true, u"KV DoubleToFloat", 0, 1},
        {DT_BLOB, DT_BLOB2, true, u"KV BlobToBlob2", 0, 1},
        {DT_ENUM, DT_INT, true, u"KV EnumToInt", 0, 1},
        // The longest names are kept whole.
        {DT_CLASS, DT_DOUBLE, true, u"KV struct-unusedToDouble", 0, 1},
        {DT_TEXT8, DT_CLASS, true, u"KV Text8Tostruct-unused", 0, 1},
        {DT_CLASS, DT_CLASS, true, u"KV struct-unusedTostruct-unused", 0, 1}, // 31 characters
        {DT_AUDIO, DT_ENUM, false, u"", 0, 1},
        {DT_INT, DT_ENUM, false, u"", 0, 1},
        {DT_INT, 14, false, u"", 0, 1},
        {-1, DT_INT, false, u"", 0, 1},
    };
    for (const auto& c : cases) {
        const ConverterChoice choice = chooseConverter(c.source, c.destination);
        SCOPED_TRACE(testing::Message() << c.source << " -> " << c.destination);
        EXPECT_EQ(choice.allowed, c.allowed);
        // For a refused pair only the flag counts; the id and plug numbers in those rows are
        // fillers.
        if (!c.allowed)
            continue;
        EXPECT_EQ(choice.id, std::u16string(c.id));
        EXPECT_EQ(choice.inputPlug, c.inputPlug);
        EXPECT_EQ(choice.outputPlug, c.outputPlug);
    }
    // These names are the building blocks of the ids above, as in "KV VoltsToBool". A type number
    // without a name gives an empty string.
    EXPECT_EQ(pinTypeName(DT_AUDIO), u"Volts");
    EXPECT_EQ(pinTypeName(7), u"");
}

TEST(ConnectionConverters, FloatOutputIntoAudioInputsSharesOneFloatToVolts) {
    Graph g;
    ug_base* source = g.unit({{DR_OUT, DT_FLOAT}});
    ug_base* first = g.unit({{DR_IN, DT_AUDIO}});
    ug_base* second = g.unit({{DR_IN, DT_AUDIO}});
    g.connect(source->plugs[0], first->plugs[0]);
    // The second connection has to find the converter that the first one hung on the source output
    // and reuse it, which is why one unit and one connection on the source are expected below.
    g.connect(source->plugs[0], second->plugs[0]);

    const auto converters = g.unitsOfType(u"FloatToVolts");
    ASSERT_EQ(converters.size(), 1u);
    ug_base* converter = converters[0];
    // FloatToVolts takes its value on plug 1 and delivers audio on plug 2, the numbers that the
    // converter table gives for this pair. Plug 0 is another input and is left to its default.
    EXPECT_TRUE(linked(source->plugs[0], converter->plugs[1]));
    EXPECT_TRUE(linked(converter->plugs[2], first->plugs[0]));
    EXPECT_TRUE(linked(converter->plugs[2], second->plugs[0]));
    EXPECT_EQ(source->plugs[0]->connections.size(), 1u);
    EXPECT_LE(converter->handle, KvAudioMaster::kFirstDynamicHandle);
    // The converter's own inputs took their defaults.
    EXPECT_FALSE(converter->plugs[0]->connections.empty());
}

TEST(ConnectionConverters, AudioOutputIntoFloatInputGoesThroughVoltsToFloat2) {
    Graph g;
    ug_base* source = g.unit({{DR_OUT, DT_AUDIO}});
    ug_base* sink = g.unit({{DR_IN, DT_FLOAT}});
    g.connect(source->plugs[0], sink->plugs[0]);
    const auto converters = g.unitsOfType(u"VoltsToFloat2");
    ASSERT_EQ(converters.size(), 1u);
    EXPECT_TRUE(linked(source->plugs[0], converters[0]->plugs[0]));
    // The audio result leaves on plug 3, not on the plug after the input, so the output index must
    // come from the converter choice.
    EXPECT_TRUE(linked(converters[0]->plugs[3], sink->plugs[0]));
}

TEST(ConnectionConverters, PairsWithoutAConverterStayUnconnected) {
    const struct {
        int source, destination;
    } cases[] = {
        {DT_AUDIO, DT_ENUM},  // excluded pair
        {DT_INT, DT_ENUM},    // excluded pair
        {DT_TEXT, DT_DOUBLE}, // no module of that id
        {DT_DOUBLE, DT_BOOL}, // registered, but without pins in the module database
    };
    for (const auto& c : cases) {
        Graph g;
        ug_base* source = g.unit({{DR_OUT, c.source}});
        ug_base* sink = g.unit({{DR_IN, c.destination}});
        // Counted after both ends exist, so a converter that was created and then left behind by
        // the failed connection would show up as one unit too many.
        const size_t before = g.top->getUnits().size();
        g.connect(source->plugs[0], sink->plugs[0]);
        EXPECT_TRUE(source->plugs[0]->connections.empty()) << c.source << " -> " << c.destination;
        EXPECT_TRUE(sink->plugs[0]->connections.empty());
        EXPECT_EQ(g.top->getUnits().size(), before);
    }
}

// An audio input holds a single connection, so further drivers have to be summed in front of it.
// All of them go through the same adder, whose plug 0 is the output and whose plugs from 1 on are
// inputs.
TEST(ConnectionAdders, ThreeAudioDriversShareOneAdderAndSum) {
    Graph g;
    RecorderUnit* sources[3];
    for (auto*& s : sources) {
        s = g.add<RecorderUnit>();
        s->source = true;
    }
    auto* sink = g.add<RecorderUnit>();
    UPlug* input = sink->plugs[RecorderUnit::kAudioIn];
    for (auto* s : sources)
        g.connect(s->plugs[RecorderUnit::kAudioOut], input);

    const auto adders = g.unitsOfType(u"Float Adder2");
    ASSERT_EQ(adders.size(), 1u);
    ug_base* adder = adders[0];
    ASSERT_EQ(input->connections.size(), 1u);
    EXPECT_EQ(input->connections[0], adder->plugs[0]);
    // The proxy is where later connections aimed at this input are sent. Without it a new driver
    // would meet an input that the adder already occupies.
    EXPECT_EQ(input->proxy, adder->plugs[1]);
    int inputs = 0;
    // Starts at 1 to leave out the output. Each adder input must have exactly one driver, so three
    // sources need three inputs and no spare one stays unconnected.
    for (size_t i = 1; i < adder->plugs.size(); ++i) {
        ASSERT_EQ(adder->plugs[i]->connections.size(), 1u);
        ++inputs;
    }
    EXPECT_EQ(inputs, 3);
    for (auto* s : sources)
        EXPECT_EQ(s->plugs[RecorderUnit::kAudioOut]->connections.size(), 1u);

    // The graph is finished only after all the wiring is done, so the inserted adder takes part in
    // the run as well.
    g.finish();
    g.run(256, 128);
    // The sources are identical and each adds t at sample t, so sample 100 has to be 300. The
    // picks include the first and last sample and one from within a block.
    for (int t : {0, 1, 100, 255})
        EXPECT_FLOAT_EQ(sink->samples[static_cast<size_t>(t)], 3.0f * t) << "sample " << t;
}

// MIDI events from several outputs can be merged at the input itself, so both drivers stay
// connected there. A float input keeps its first driver; the second connect changes nothing on
// either side, and an adder is inserted for neither type.
TEST(ConnectionAdders, MidiInputsTakeEveryDriverOtherInputsOnlyTheFirst) {
    Graph g;
    ug_base* a = g.unit({{DR_OUT, DT_MIDI}, {DR_OUT, DT_FLOAT}});
    ug_base* b = g.unit({{DR_OUT, DT_MIDI}, {DR_OUT, DT_FLOAT}});
    ug_base* sink = g.unit({{DR_IN, DT_MIDI}, {DR_IN, DT_FLOAT}});
    g.connect(a->plugs[0], sink->plugs[0]);
    g.connect(b->plugs[0], sink->plugs[0]);
    g.connect(a->plugs[1], sink->plugs[1]);
    g.connect(b->plugs[1], sink->plugs[1]);
    EXPECT_EQ(sink->plugs[0]->connections.size(), 2u);
    ASSERT_EQ(sink->plugs[1]->connections.size(), 1u);
    EXPECT_EQ(sink->plugs[1]->connections[0], a->plugs[1]);
    EXPECT_TRUE(b->plugs[1]->connections.empty());
    EXPECT_TRUE(g.unitsOfType(u"Float Adder2").empty());
}

TEST(ConnectionVoiceMutes, PolyphonicOutputReachesSharedInputThroughMuteAndAdder) {
    const struct {
        bool receiverNeedsNoMute;
        bool legacy;
    } cases[] = {{false, false}, {false, true}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "no mute " << c.receiverNeedsNoMute << " legacy " << c.legacy);
        Graph g;
        // Set before insertVoiceMute, so that the switch is already in place when the mute and its
        // default values are created.
        g.top->legacyVoiceMute = c.legacy;
        ug_base* voice = g.unit({{DR_OUT, DT_AUDIO}});
        ug_base* shared = g.unit({{DR_IN, DT_AUDIO}});
        // The polyphonic flag is raised only after the unit exists, but it must be there before
        // insertVoiceMute, which does nothing for a unit without it.
        voice->flags |= UGF_POLYPHONIC;
        if (c.receiverNeedsNoMute)
            shared->flags |= UGF_NO_VOICE_MUTE;
        g.connect(voice->plugs[0], shared->plugs[0]);
        // The connection above starts out direct; this call breaks it and puts the adder, and
        // where needed the mute, between the two ends.
        voice->insertVoiceMute();

        const auto adders = g.unitsOfType(u"Float Adder2");
        ASSERT_EQ(adders.size(), 1u);
        ug_base* adder = adders[0];
        EXPECT_TRUE(linked(adder->plugs[0], shared->plugs[0]));
        // The adder is there even for a single voice output, and the proxy sends later drivers of
        // the shared input to it too.
        EXPECT_EQ(shared->plugs[0]->proxy, adder->plugs[1]);
        // Masking with both flags and comparing with both makes the check fail if either one is
        // missing; a plain non-zero test would accept just one.
        EXPECT_EQ(adder->flags & (UGF_POLYPHONIC_PATH_ENDS | UGF_AGGREGATION_POINT),
                  UGF_POLYPHONIC_PATH_ENDS | UGF_AGGREGATION_POINT);
        // The adder now stands in the receiver's place, so it has to carry over the receiver's
        // wish for no mute.
        EXPECT_EQ((adder->flags & UGF_NO_VOICE_MUTE) != 0, c.receiverNeedsNoMute);
        const auto mutes = g.unitsOfType(u"KV Voice Mute");
        if (c.receiverNeedsNoMute) {
            EXPECT_TRUE(mutes.empty());
            EXPECT_TRUE(linked(voice->plugs[0], adder->plugs[1]));
            continue;
        }
        ASSERT_EQ(mutes.size(), 1u);
        auto* mute = static_cast<FakeVoiceMute*>(mutes[0]);
        // The mute works per voice, so it is polyphonic itself, and its own flag keeps a later
        // insertVoiceMute from putting another mute behind it.
        EXPECT_EQ(mute->flags & (UGF_VOICE_MUTE | UGF_POLYPHONIC), UGF_VOICE_MUTE | UGF_POLYPHONIC);
        EXPECT_TRUE(linked(voice->plugs[0], mute->plugs[0]));
        EXPECT_TRUE(linked(mute->plugs[2], adder->plugs[1]));
        // The legacy switch is a default: a default setter drives it.
        UPlug* legacy = mute->plugs[3];
        // With the switch off the plug has no driver at all, so the presence of a connection tells
        // the two settings apart.
        EXPECT_EQ(!legacy->connections.empty(), c.legacy);
    }
}

// One graph goes through the refusals in turn. Since none of the calls may change the wiring, a
// single check of the direct link at the end covers them all.
TEST(ConnectionVoiceMutes, OnlyPolyphonicUnitsThatAreNoMutesInsertOne) {
    Graph g;
    ug_base* voice = g.unit({{DR_OUT, DT_AUDIO}});
    ug_base* other = g.unit({{DR_IN, DT_AUDIO}});
    g.connect(voice->plugs[0], other->plugs[0]);
    voice->insertVoiceMute(); // not polyphonic
    voice->flags |= UGF_POLYPHONIC | UGF_VOICE_MUTE;
    voice->insertVoiceMute(); // a voice mute itself
    other->flags |= UGF_POLYPHONIC;
    // Cleared again so that the last call can be stopped only by the polyphonic receiver and not
    // by the voice mute flag.
    voice->flags &= ~UGF_VOICE_MUTE;
    voice->insertVoiceMute(); // the receiver is polyphonic too
    EXPECT_TRUE(linked(voice->plugs[0], other->plugs[0]));
    EXPECT_TRUE(g.unitsOfType(u"Float Adder2").empty());
}

// The two pin orders show that the redirect finds its MIDI and channel inputs by type and not by
// position.
TEST(ConnectionMidiCvRedirect, LaterConnectionsReachTheRedirect) {
    // The channel input sits after the MIDI input in one unit and before it in the other.
    const struct { bool channelFirst; } cases[] = {{false}, {true}};
    for (const auto& c : cases) {
        Graph g;
        ug_base* cv = c.channelFirst ? g.unit({{DR_IN, DT_ENUM}, {DR_IN, DT_MIDI}, {DR_OUT, DT_AUDIO}})
                                     : g.unit({{DR_IN, DT_MIDI}, {DR_IN, DT_ENUM}, {DR_OUT, DT_AUDIO}});
        UPlug* midi = cv->plugs[c.channelFirst ? 1 : 0];
        UPlug* channel = cv->plugs[c.channelFirst ? 0 : 1];
        // Called while the MIDI input has no driver, so the later keyboard connection can reach
        // the redirect only through the proxy.
        cv->insertMidiCvRedirect();
        const auto redirects = g.unitsOfType(u"KV MIDICVRedirect");
        ASSERT_EQ(redirects.size(), 1u);
        ug_base* redirect = redirects[0];
        EXPECT_TRUE(redirect->flags & UGF_MIDI_CV_REDIRECT);
        EXPECT_TRUE(linked(redirect->plugs[2], midi));
        EXPECT_EQ(midi->proxy, redirect->plugs[0]);
        EXPECT_EQ(channel->proxy, redirect->plugs[1]);

        ug_base* keyboard = g.unit({{DR_OUT, DT_MIDI}});
        // The call names the unit's own MIDI input, but the proxy moves the connection to plug 0
        // of the redirect, which passes the events on to that input.
        g.connect(keyboard->plugs[0], midi);
        EXPECT_TRUE(linked(keyboard->plugs[0], redirect->plugs[0]));
    }
}

namespace {
// An oversampler's inner master as connections see it: each crossing gets a new outer plug
// on the oversampler unit, linked to the inner plug.
class FakeInnerMaster : public KvAudioMaster, public IOversamplerBoundary {
public:
    FakeInnerMaster(IKvShellDsp* shell, ug_base* unit) : KvAudioMaster(48000.0f, shell, 1), unit_(unit) {}
    ug_base* getOversamplerUnit() override { return unit_; }
    // A crossing outwards adds one plug to the oversampler unit; a crossing inwards adds two, the
    // outer input first and then the counterpart that drives the inner plug. The returned plug is
    // always the outer one, from which the caller continues the connection.
    UPlug* addBoundaryPlug(UPlug* inner) override {
        auto* outer = new UPlug(unit_, inner->direction, inner->dataType);
        unit_->addPlug(outer);
        if (inner->direction == DR_OUT) {
            unit_->connect(inner, outer);
        } else {
            // An outer input drives the inner side through a counterpart output.
            auto* counterpart = new UPlug(unit_, DR_OUT, inner->dataType);
            unit_->addPlug(counterpart);
            unit_->connect(counterpart, inner);
        }
        ++crossings;
        return outer;
    }
    // Counts calls and not plugs, so an inward crossing also adds just one.
    int crossings = 0;

private:
    // Not owned: the unit belongs to the outer graph and has to outlive this master.
    ug_base* unit_;
};
} // namespace

TEST(ConnectionOversamplers, ConnectionsCrossOnlyTheOversamplersBetweenTheEnds) {
    Graph g;
    ug_base* outerSource = g.unit({{DR_OUT, DT_FLOAT}});
    ug_base* outerSink = g.unit({{DR_IN, DT_FLOAT}});
    // Starts without plugs, so the boundary plugs are numbered from 0 in the order in which
    // crossings create them.
    ug_base* oversampler = g.unit({});
    FakeInnerMaster inner(&g.shell, oversampler);
    TypedUnit innerSource({{DR_OUT, DT_FLOAT}});
    TypedUnit innerSink({{DR_IN, DT_FLOAT}});
    // These units live on the stack and were not added through the graph, so their plugs are
    // created by hand. The master assigned here is what places them inside the oversampler.
    for (TypedUnit* u : {&innerSource, &innerSink}) {
        u->createDeclaredPlugs();
        u->audioMaster = &inner;
    }

    // Out of the oversampled part: one boundary plug, connected on to the outer sink.
    g.top->connectThroughOversamplers(innerSource.plugs[0], outerSink->plugs[0]);
    ASSERT_EQ(inner.crossings, 1);
    EXPECT_TRUE(linked(innerSource.plugs[0], oversampler->plugs[0]));
    EXPECT_TRUE(linked(oversampler->plugs[0], outerSink->plugs[0]));

    // Into it: one more.
    g.top->connectThroughOversamplers(outerSource->plugs[0], innerSink.plugs[0]);
    ASSERT_EQ(inner.crossings, 2);
    // Plug 0 came from the first crossing. This one added plug 1 as the outer input and plug 2 as
    // its counterpart, which drives the inner sink.
    EXPECT_TRUE(linked(outerSource->plugs[0], oversampler->plugs[1]));
    EXPECT_TRUE(linked(oversampler->plugs[2], innerSink.plugs[0]));

    // Both ends inside the same oversampler: a plain connection.
    innerSink.plugs[0]->disconnectAll();
    g.top->connectThroughOversamplers(innerSource.plugs[0], innerSink.plugs[0]);
    EXPECT_EQ(inner.crossings, 2);
    EXPECT_TRUE(linked(innerSource.plugs[0], innerSink.plugs[0]));
    // The inner units are destroyed before the graph, as they were declared after it, so their
    // links are cut here to leave no pointers to dead plugs in the oversampler.
    for (TypedUnit* u : {&innerSource, &innerSink})
        for (UPlug* p : u->plugs)
            p->disconnectAll();
}
