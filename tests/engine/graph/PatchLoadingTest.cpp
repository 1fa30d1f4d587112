// Building a graph from a patch document: modules and lines by handle across levels,
// inline sub-containers, the oversampling decision and the host input and output modules.
#include "engine/hosting/ug_vst_io.h"
#include "tests/engine/PatchDocumentTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace enginetest;

namespace {
// The shell is declared before the master, which receives its address, so the master is destroyed
// first. The master is created in the constructor body, after the module types are registered.
struct Engine {
    explicit Engine(float rate = 48000.0f) {
        registerLoadingModules();
        master = std::make_unique<KvAudioMaster>(rate, &shell, 1);
        master->setBlockSize(64);
    }
    // Wraps the fragment with `document()`. Tests that need a broken or complete document call
    // `buildGraphFromText` on the master instead.
    bool build(const std::string& dsp) { return master->buildGraphFromText(document(dsp)); }
    // Gives null both for an unknown handle and for an object that is not a ug_base, so tests can
    // use it to assert absence.
    ug_base* unit(int32_t handle) { return dynamic_cast<ug_base*>(master->findByHandle(handle)); }
    // Looks only through the units directly in the top container and returns the first match. It
    // needs a successful build, because without one there is no top container to walk.
    template <typename T> T* find() {
        for (ug_base* u : master->getTopContainer()->getUnits())
            if (auto* t = dynamic_cast<T*>(u))
                return t;
        return nullptr;
    }
    TestShell shell;
    std::unique_ptr<KvAudioMaster> master;
};

// A parameter of the top patch manager that carries host control 23 for module 2.
std::string oversamplingParameter(int factor) {
    // Module="2" ties the parameter to the container with Id 2, so the document it goes into must
    // use that Id for the container to be oversampled. The factor travels as text in the patch
    // list.
    return "<PatchManager><Parameters><Parameter DataType=\"24\" Handle=\"900\" HostControl=\"23\" "
           "Module=\"2\">"
           "<patch-list><s>" +
           std::to_string(factor) + "</s></patch-list></Parameter></Parameters></PatchManager>";
}

// An oversampler as the loader sees it; it only records what the loader asked of it.
class FakeOversampler : public ug_base, public IOversamplerBuild {
public:
    // The inner master gets a fixed 96000 Hz, whatever factor `setup` receives later; the tests
    // check the recorded factor, not the inner rate.
    explicit FakeOversampler(IKvShellDsp* shell) : inner_(96000.0f, shell, 1) {}
    // The destructor body runs before members are destroyed, so the inner container goes while
    // `inner_` still exists.
    ~FakeOversampler() override { delete innerContainer_; }
    ug_base* clone(CloneMap&) override { return nullptr; }
    ug_base* getUnit() override { return this; }
    ug_container* getInnerContainer() override { return innerContainer_; }
    AudioMasterBase* getInnerMaster() override { return &inner_; }
    // Hands ownership over: the destructor deletes the container stored here.
    void setInnerContainer(ug_container* c) override { innerContainer_ = c; }
    void setup(int f, int filter) override {
        factor = f;
        filterSetting = filter;
    }
    void giveProxyPatchManager() override { proxy = true; }
    void finishBuild(bool) override { finished = true; }

    // -1 means `setup` was never called, which stays distinct from a factor of 0.
    int factor = -1;
    int filterSetting = -1;
    bool proxy = false;
    bool finished = false;
    // Public so that the test can look up handles under the inner master.
    KvAudioMaster inner_;

private:
    ug_container* innerContainer_ = nullptr;
};

// The factory is a plain function without arguments, so the shell goes in and the created object
// comes out through these two globals. A test must set `fakeShell` before it builds.
IKvShellDsp* fakeShell = nullptr;
FakeOversampler* lastOversampler = nullptr;
IOversamplerBuild* makeFakeOversampler() {
    lastOversampler = new FakeOversampler(fakeShell);
    return lastOversampler;
}
} // namespace

TEST(PatchLoadingOversampling, FactorByRequestAndSampleRate) {
    // The expected factor shrinks as the rate grows: a request of 4 stays 4 at 44100 and 48000,
    // becomes 2 at 96000, and at 192000 only 1 would be left, which is reported as 0, no
    // oversampling. Requests of 1, 0 or below also give 0.
    const struct {
        int requested;
        float rate;
        int factor;
    } cases[] = {
        {4, 44100.0f, 4}, {4, 48000.0f, 4}, {4, 96000.0f, 2}, {4, 192000.0f, 0}, {2, 96000.0f, 0},
        {2, 44100.0f, 2}, {8, 44100.0f, 8}, {1, 44100.0f, 0}, {0, 44100.0f, 0},  {-3, 44100.0f, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decideOversamplingFactor(c.requested, c.rate, c.rate), c.factor)
            << c.requested << " at " << c.rate;
    // Built under a master of another rate than the enclosing one: as requested, even 1.
    EXPECT_EQ(decideOversamplingFactor(1, 88200.0f, 44100.0f), 1);
    // The same request gives 0 at 192000 when both rates are equal; with differing rates it is not
    // reduced.
    EXPECT_EQ(decideOversamplingFactor(4, 384000.0f, 192000.0f), 4);
    EXPECT_EQ(decideOversamplingFactor(0, 88200.0f, 44100.0f), 0);
}

TEST(PatchLoadingOversampling, ContainerIsOversampledByTheDecidedFactor) {
    const struct {
        int requested;
        float rate;
        int factor; // 0: an ordinary container
    } cases[] = {{4, 44100.0f, 4}, {4, 96000.0f, 2}, {4, 192000.0f, 0}, {2, 96000.0f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.requested << " at " << c.rate);
        Engine e(c.rate);
        // Must be set before the build, because the factory reads it when the loader calls it.
        fakeShell = &e.shell;
        // A pointer left from the previous case would make a factor 0 case look as if it had
        // created an oversampler.
        lastOversampler = nullptr;
        setOversamplerFactory(&makeFakeOversampler);
        const bool built =
            e.build("<Container Id=\"1\">" + oversamplingParameter(c.requested) +
                    "<Modules><Module Type=\"Container\" Id=\"2\"><Modules>"
                    "<Module Type=\"Float Adder2\" Id=\"8\"/><Module Type=\"Float Adder2\" Id=\"9\"/>"
                    "</Modules><Lines><Line From=\"8\" To=\"9\" ToPin=\"1\"/></Lines></Module>"
                    "</Modules></Container>");
        // The factory is removed before the assertion, which may leave the test early, so it
        // cannot stay installed for later tests.
        setOversamplerFactory(nullptr);
        ASSERT_TRUE(built);
        if (c.factor == 0) {
            EXPECT_EQ(lastOversampler, nullptr);
            // ExpandInline absent: the adders join the top container.
            ASSERT_NE(e.unit(8), nullptr);
            EXPECT_EQ(e.unit(8)->container, e.master->getTopContainer());
            EXPECT_TRUE(e.unit(2)->flags & UGF_EXPANDED_CONTAINER);
            continue;
        }
        ASSERT_NE(lastOversampler, nullptr);
        FakeOversampler& os = *lastOversampler;
        EXPECT_EQ(os.factor, c.factor);
        // The markup above names no filter setting, yet `setup` must receive 7.
        EXPECT_EQ(os.filterSetting, 7);
        EXPECT_TRUE(os.proxy);
        EXPECT_TRUE(os.finished);
        // The oversampler takes the place of container 2 in the graph, so the top container is
        // both its container and its parent.
        EXPECT_EQ(os.container, e.master->getTopContainer());
        EXPECT_EQ(os.parent, e.master->getTopContainer());
        ug_container* inner = os.getInnerContainer();
        ASSERT_NE(inner, nullptr);
        EXPECT_FALSE(inner->flags & UGF_EXPANDED_CONTAINER); // an oversampled container is never inline
        // Its contents live under the inner master, connected there by handle.
        auto* first = dynamic_cast<ug_base*>(os.inner_.findByHandle(8));
        auto* second = dynamic_cast<ug_base*>(os.inner_.findByHandle(9));
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->container, inner);
        EXPECT_TRUE(linked(first->plugs[0], second->plugs[1]));
        // Handle 8 was found through the inner master only; the outer master must not know it.
        EXPECT_EQ(e.unit(8), nullptr);
    }
}

TEST(PatchLoadingGraph, ModulesThenLinesByHandleAcrossLevels) {
    Engine e;
    // The document mixes valid entries with broken ones, and the build must still succeed: module
    // 30 has an unknown type and 31 has none, while the last five lines name a missing target 21,
    // an absent plug 7, plug -1, a missing source 99 and no source at all.
    ASSERT_TRUE(e.build(R"(
<Container Id="1">
  <Modules>
    <Module Type="Container" Id="10">
      <Modules>
        <Module Type="Float Adder2" Id="11"/>
        <Module Type="Float Adder2" Id="12"/>
      </Modules>
      <Lines>
        <Line From="11" To="12" ToPin="1"/>
      </Lines>
    </Module>
    <Module Type="Float Adder2" Id="20"/>
    <Module Type="No Such Module" Id="30"/>
    <Module Id="31"/>
  </Modules>
  <Lines>
    <Line From="12" To="20" ToPin="1"/>
    <Line From="20" FromPin="0" To="21" ToPin="1"/>
    <Line From="20" FromPin="7" To="11" ToPin="1"/>
    <Line From="20" FromPin="0" To="11" ToPin="-1"/>
    <Line From="99" To="11" ToPin="1"/>
    <Line To="11" ToPin="1"/>
  </Lines>
</Container>)"));
    ug_container* top = e.master->getTopContainer();
    ug_base* sub = e.unit(10);
    ug_base* a = e.unit(11);
    ug_base* b = e.unit(12);
    ug_base* c = e.unit(20);
    ASSERT_TRUE(sub && a && b && c);
    EXPECT_EQ(e.unit(30), nullptr);
    EXPECT_EQ(e.unit(31), nullptr);

    // The inline sub-container's modules are members of the top container.
    EXPECT_TRUE(sub->flags & UGF_EXPANDED_CONTAINER);
    // `container` tells which container holds the unit after inlining, while `parent` keeps the
    // nesting of the document. For module 11 these differ: top and sub.
    EXPECT_EQ(a->container, top);
    EXPECT_EQ(b->container, top);
    EXPECT_EQ(a->parent, sub);
    EXPECT_EQ(c->parent, top);
    EXPECT_TRUE(dynamic_cast<ug_container*>(sub)->getUnits().empty());

    // A line without "FromPin" connects plug 0; a line of the top level reaches a module of
    // the sub-container; lines naming missing handles or plugs are skipped.
    EXPECT_TRUE(linked(a->plugs[0], b->plugs[1]));
    EXPECT_TRUE(linked(b->plugs[0], c->plugs[1]));
    // Three of the skipped lines aim at this plug, so any of them connecting would raise the count
    // above 1.
    EXPECT_EQ(a->plugs[1]->connections.size(), 1u); // only its default
    // Two skipped lines start here, one to missing module 21 and one to plug -1; neither may leave
    // a half-made connection.
    EXPECT_EQ(c->plugs[0]->connections.size(), 0u);

    // The sub-container never runs.
    e.master->open();
    const auto& inactive = e.master->inactiveList();
    EXPECT_NE(std::find(inactive.begin(), inactive.end(), sub), inactive.end());
    // The lowest bit of an entry is not part of the address and must be masked off; otherwise an
    // entry for the sub-container with that bit set would slip past the comparison.
    for (uintptr_t entry : e.master->activeList())
        EXPECT_NE(reinterpret_cast<EventProcessor*>(entry & ~uintptr_t{1}), sub);
    e.master->close();
}

TEST(PatchLoadingGraph, DocumentsWithoutDspBuildNothing) {
    // In turn: an empty root, a root without DSP, a DSP without a container, a wrong root name
    // around otherwise usable content, and text cut off inside a tag.
    const char* documents[] = {
        "<Document/>",
        "<Document><Other/></Document>",
        "<Document><DSP/></Document>",
        "<NotADocument><DSP><Container/></DSP></NotADocument>",
        "<Document><DSP><Container",
    };
    for (const char* text : documents) {
        Engine e;
        EXPECT_FALSE(e.master->buildGraphFromText(text)) << text;
        // A failed build must not leave a partly built top container behind.
        EXPECT_EQ(e.master->getTopContainer(), nullptr);
    }
}

TEST(PatchLoadingHostIo, StereoPatchContainerGetsTwoHostInputsAndOutputsInPlugOrder) {
    Engine e;
    ASSERT_TRUE(e.master->buildGraphFromText(passThroughDocument()));
    auto* in = e.find<ug_vst_in>();
    auto* out = e.find<ug_vst_out>();
    ASSERT_TRUE(in && out);
    // The master's own pointers must be the very units found in the top container.
    EXPECT_EQ(e.master->getHostInput(), in);
    EXPECT_EQ(e.master->getHostOutput(), out);
    ASSERT_EQ(in->audioOutputs().size(), 2u);
    ASSERT_EQ(out->audioInputs().size(), 2u);
    // Directions are seen from the graph: the host input module sends into the patch, so its audio
    // plugs are outputs, and the host output module's are inputs.
    EXPECT_EQ(in->plugs[ug_vst_in::kAudio]->direction, DR_OUT);
    EXPECT_EQ(out->plugs[ug_vst_out::kAudio]->direction, DR_IN);

    // The container's plugs were dissolved: the host modules reach the first and last
    // adders of each channel directly, left before right.
    ug_base* container = e.unit(2);
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(container->plugs.size(), 7u); // three declared, four from the document
    // Plugs 3 to 6 come from the document; the declared plugs 0 to 2 are left out of the check.
    for (size_t i = 3; i < container->plugs.size(); ++i)
        EXPECT_TRUE(container->plugs[i]->connections.empty()) << i;

    // Modules 4 and 5 are the first and last adder of the left channel, 6 and 7 those of the
    // right. Audio starts at plug 1 on both host modules, so left is plug 1 and right is plug 2.
    EXPECT_TRUE(linked(in->plugs[1], e.unit(4)->plugs[1]));
    EXPECT_TRUE(linked(in->plugs[2], e.unit(6)->plugs[1]));
    EXPECT_TRUE(linked(e.unit(5)->plugs[0], out->plugs[1]));
    EXPECT_TRUE(linked(e.unit(7)->plugs[0], out->plugs[2]));
    EXPECT_EQ(in->getChannelCount(), 2);
    EXPECT_EQ(out->getChannelCount(), 2);
    EXPECT_FALSE(in->hasMidiConnections());
}

TEST(PatchLoadingHostIo, ContainerMidiPlugsMeetTheHostMidiPins) {
    Engine e;
    // ExpandInline="0" keeps the container as a real unit, so its plugs stay connected instead of
    // being dissolved.
    ASSERT_TRUE(e.build(R"(
<Container Id="1">
  <Modules>
    <Module Type="Container" Id="2" ExpandInline="0">
      <Plugs>
        <Plug Direction="0" Datatype="2"/>
        <Plug Direction="1" Datatype="2"/>
      </Plugs>
    </Module>
  </Modules>
</Container>)"));
    auto* in = e.find<ug_vst_in>();
    auto* out = e.find<ug_vst_out>();
    ASSERT_TRUE(in && out);
    // Without audio plugs on the container the host input module still exists, but has no audio
    // outputs.
    EXPECT_TRUE(in->audioOutputs().empty());
    ug_base* container = e.unit(2);
    // The three declared plugs come first, so the document's two MIDI plugs are numbers 3 (in) and
    // 4 (out).
    EXPECT_TRUE(linked(in->plugs[ug_vst_in::kMidiOut], container->plugs[3]));
    EXPECT_TRUE(linked(container->plugs[4], out->plugs[ug_vst_out::kMidiIn]));
}
