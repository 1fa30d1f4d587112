// Every module of the library: its type id and its create function, which answers a new
// module's IMpPlugin2 view with one reference.
#include "modules/loudness/LoudnessModules.h"

#include <gtest/gtest.h>

#include <string>

namespace {
struct Type {
    const char16_t* id;
    gmpi::IMpUnknown* (*create)();
    const char16_t* expected;
    int pins; // pins registered by the constructor
};
} // namespace

TEST(LoudnessModuleTypes, IdsAndCreateFunctions) {
    const Type types[] = {
        {Ebu128LoudnessMeter::typeId, &Ebu128LoudnessMeter::create, u"KV Loudness", 11},
        {OM_PDR::typeId, &OM_PDR::create, u"OM PDR", 5},
        {Peak::typeId, &Peak::create, u"KV Peak", 3},
        {HardKnee::typeId, &HardKnee::create, u"KV Hard Knee", 3},
        {PeakHold::typeId, &PeakHold::create, u"KV Peak Hold", 3},
        {SmootherGausian::typeId, &SmootherGausian::create, u"KV SmootherG", 3},
        {Integrator::typeId, &Integrator::create, u"KV Integrator", 2},
        {Ms2Factor::typeId, &Ms2Factor::create, u"KV ms2factor", 2},
        {Factor2Ms::typeId, &Factor2Ms::create, u"KV factor2ms", 2},
        {TavrixGraph::typeId, &TavrixGraph::create, u"VX SignalPeakScroller", 1},
        {PeakMeterHold::typeId, &PeakMeterHold::create, u"KV PeakMeterHold", 3},
    };
    for (const Type& t : types) {
        const std::u16string id = t.id;
        SCOPED_TRACE(std::string(id.begin(), id.end()));
        EXPECT_EQ(id, t.expected);
        gmpi::IMpUnknown* object = t.create();
        ASSERT_NE(object, nullptr);
        // The object handed out is the IMpPlugin2 view.
        void* plugin2 = nullptr;
        ASSERT_EQ(object->queryInterface(gmpi::MP_IID_PLUGIN2, &plugin2), gmpi::MP_OK);
        EXPECT_EQ(plugin2, static_cast<void*>(object));
        auto* module = static_cast<MpPluginBase*>(static_cast<gmpi::IMpPlugin2*>(plugin2));
        EXPECT_EQ(static_cast<int>(module->getPins().size()), t.pins);
        EXPECT_EQ(object->release(), 1);
        EXPECT_EQ(object->release(), 0);
    }
}
