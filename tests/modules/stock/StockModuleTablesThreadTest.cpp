// Stock modules with shared tables, opened by two engines on two threads at once at a sample
// rate new to the process: within each engine the instances read one table, filled once by
// the first of them and complete when the others open.
#include "modules/stock/OscillatorNaive.h"
#include "modules/stock/StateVariableFilters.h"
#include "tests/modules/stock/HostedStockTestSupport.h"
#include "tests/support/TwoThreads.h"

#include <gtest/gtest.h>

using namespace enginetest;

TEST(StockModuleTablesThreads, TwoEnginesOpeningAtOnceReadCompleteTables) {
    registerHostedStockModules();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const float fs = 41001.0f + static_cast<float>(round);
        bool made[2] = {}, shared[2] = {}, complete[2] = {};
        tavrix::test::onTwoThreadsAtOnce([&](int k, auto together) {
            TestGraph g(fs, 64);
            ug_base* units[4] = {g.addById(u"KV SV Filter4"), g.addById(u"KV SV Filter4"),
                                 g.addById(u"KV Oscillator (naive)"), g.addById(u"KV Oscillator (naive)")};
            together(); // both open together, whatever was made
            auto* f0 = moduleOf<StateVariableFilterBase>(units[0]);
            auto* f1 = moduleOf<StateVariableFilterBase>(units[1]);
            auto* o0 = moduleOf<OscillatorNaive>(units[2]);
            auto* o1 = moduleOf<OscillatorNaive>(units[3]);
            made[k] = f0 && f1 && o0 && o1;
            if (!made[k])
                return;
            g.finish();
            shared[k] = f0->table() && f0->table() == f1->table() && o0->table() && o0->table() == o1->table();
            bool ok = shared[k];
            for (int32_t i = 0; ok && i < svf::tableEntries; ++i)
                ok = f0->table()[i - svf::tableOffset] == svf::tableEntry(i, fs);
            for (int32_t j = 0; ok && j < naiveosc::tableEntries; ++j)
                ok = o0->table()[j - 1] == naiveosc::tableEntry(j, fs);
            complete[k] = ok;
            g.run(256, 64);
        });
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(made[k]) << k;
            EXPECT_TRUE(shared[k]) << k;
            EXPECT_TRUE(complete[k]) << k;
        }
    }
}
