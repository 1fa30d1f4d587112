// Two engines built and opened on two threads at once share one process-wide table: it is
// filled exactly once, and neither sees it before it is complete.
#include "engine/master/SharedLookupTables.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/TwoThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using namespace enginetest;

namespace {
constexpr int kTableSize = 4096;
std::atomic<int> fills{0};

// Opens with a table shared by every engine of the process, filling it when it is first.
class TableUnit : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new TableUnit(); }
    int open() override {
        ug_base::open();
        LookupTable* table = createSharedLookup(name.c_str(), -1, kTableSize, true, true);
        if (!table)
            return -1;
        fillLookupOnce(table, [](LookupTable& t) {
            fills.fetch_add(1, std::memory_order_relaxed);
            for (int i = 0; i < kTableSize; ++i)
                t.setValue(i, static_cast<float>(i + 1));
        });
        // Every value is there as soon as the table is handed over.
        complete = true;
        for (int i = 0; i < kTableSize; ++i)
            complete = complete && table->data()[i] == static_cast<float>(i + 1);
        data = table->data();
        return 0;
    }
    std::u16string name;
    bool complete = false;
    const float* data = nullptr;
};
} // namespace

TEST(SharedTableThreads, TwoEnginesOpeningAtOnceSeeOneTableFilledOnce) {
    ensureBuiltIns();
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        fills.store(0);
        const std::u16string name =
            u"Concurrent table " + std::u16string(1, static_cast<char16_t>(u'A' + round));
        const float* seen[2] = {};
        tavrix::test::onTwoThreadsAtOnce([&](int k, auto together) {
            TestGraph g;
            auto* unit = g.add<TableUnit>();
            unit->name = name;
            together();
            g.finish();
            EXPECT_TRUE(unit->complete);
            seen[k] = unit->data;
        });
        EXPECT_EQ(fills.load(), 1) << "round " << round;
        EXPECT_NE(seen[0], nullptr);
        EXPECT_EQ(seen[0], seen[1]);
    }
}
