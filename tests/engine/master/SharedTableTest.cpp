// Shared lookup tables: values, sizes, finding by name, sample rate and owner, the answer to
// a request of another size, and filling exactly once.
#include "engine/master/SharedLookupTables.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace enginetest;

namespace {
// Adds nothing but clone(), so it can stand in a graph and call the table services that ug_base
// offers.
class TableUser : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new TableUser(); }
};

// The single "mbox" texts written to the controller since the last drain.
std::vector<std::u16string> mboxTexts(TestShell& shell) {
    std::vector<std::u16string> texts;
    for (const QueuedMessage& m : shell.drain()) {
        // Eight bytes hold the count and the type of an empty text, so anything shorter cannot be
        // a complete message. Draining also discards the messages skipped here.
        if (m.id != gmpi::hosting::makeMessageId("mbox") || m.payload.size() < 8)
            continue;
        EXPECT_EQ(m.handle, -4);
        int32_t count = 0, type = -1;
        std::memcpy(&count, m.payload.data(), 4);
        // A text of n units takes 4 + 2n + 4 bytes, which puts the type at offset 4 + 2n.
        EXPECT_EQ(m.payload.size(), static_cast<size_t>(2 * count + 8));
        std::u16string text(static_cast<size_t>(count), u'\0');
        std::memcpy(text.data(), m.payload.data() + 4, static_cast<size_t>(2 * count));
        std::memcpy(&type, m.payload.data() + 4 + 2 * count, 4);
        EXPECT_EQ(type, 0);
        texts.push_back(text);
    }
    return texts;
}
} // namespace

TEST(SharedTableValues, TinyValuesAreStoredAsZeroAndIndicesAreChecked) {
    ULookup table;
    ASSERT_TRUE(table.setSize(8));
    // The table's memory must start on a 32-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table.data()) % 32, 0u);
    // The limit is 1e-20 in magnitude: that value itself is kept with its sign, while 1e-21 is
    // stored as zero.
    const struct {
        float in, stored;
    } cases[] = {{1e-21f, 0.0f},     {-1e-21f, 0.0f}, {1e-20f, 1e-20f},
                 {-1e-20f, -1e-20f}, {0.5f, 0.5f},    {-3.0f, -3.0f}};
    for (int i = 0; i < 6; ++i) {
        table.setValue(i, cases[i].in);
        EXPECT_EQ(table.data()[i], cases[i].stored) << cases[i].in;
    }
    table.setValue(8, 7.0f); // outside: ignored
    table.setValue(-1, 7.0f);
    // The loop wrote entries 0 to 5 only, so entry 7 still has the zero it got from setSize(), and
    // neither write outside the table reached it.
    EXPECT_EQ(table.data()[7], 0.0f);

    ULookup_Integer ints;
    ASSERT_TRUE(ints.setSize(4));
    ints.setValueInt(3, -12345);
    EXPECT_EQ(ints.dataInt()[3], -12345);
    EXPECT_TRUE(ints.isInteger());
    EXPECT_FALSE(table.isInteger());
}

TEST(SharedTableValues, AFailedSizeLeavesAnEmptyTableNotAStaleSize) {
    ULookup table;
    ASSERT_TRUE(table.setSize(100));
    EXPECT_EQ(table.getSize(), 100);
    // A refused size must clear the size and the data together. If the old 100 remained without
    // memory behind it, callers would index through a null pointer.
    EXPECT_FALSE(table.setSize(-5));
    EXPECT_EQ(table.getSize(), 0);
    EXPECT_EQ(table.data(), nullptr);
    // The table can be used again after the failure, and its new entries start at zero.
    ASSERT_TRUE(table.setSize(3));
    EXPECT_EQ(table.getSize(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(table.data()[i], 0.0f);
}

TEST(SharedTableList, FoundByNameRateAndOwnerAndNeverHandedOutTooSmall) {
    TestGraph g;
    KvAudioMaster& master = *g.master;
    // The pointer starts as null, so null comes back whenever the master hands out no table.
    auto request = [&](const char16_t* name, float rate, int size, bool integer, bool create, bool global) {
        void* table = nullptr;
        master.allocateSharedMemory(name, &table, rate, size, integer, create, global);
        return static_cast<LookupTable*>(table);
    };
    LookupTable* t100 = request(u"ListTest T", 48000.0f, 100, false, true, false);
    ASSERT_NE(t100, nullptr);
    EXPECT_EQ(t100->getSize(), 100);
    EXPECT_TRUE(mboxTexts(g.shell).empty());

    EXPECT_EQ(request(u"ListTest T", 48000.0f, 100, false, true, false), t100);
    // With create off, size 0 still finds the table of 100 entries, so a caller can look one up
    // without knowing its size.
    EXPECT_EQ(request(u"ListTest T", 48000.0f, 0, false, false, false), t100); // find only
    EXPECT_NE(request(u"ListTest T", 44100.0f, 100, false, true, false), t100);
    EXPECT_NE(request(u"ListTest T", 48000.0f, 100, false, true, true), t100); // process-wide
    EXPECT_EQ(request(u"ListTest missing", 48000.0f, 0, false, false, false), nullptr);
    // Finding nothing is an ordinary answer and sends no message to the user.
    EXPECT_TRUE(mboxTexts(g.shell).empty());

    // Another size, or another kind, under the same name: nothing, and the user is told.
    EXPECT_EQ(request(u"ListTest T", 48000.0f, 200, false, true, false), nullptr);
    // The size matches here, but the existing table holds floats and integers are requested, so it
    // is refused like a wrong size.
    EXPECT_EQ(request(u"ListTest T", 48000.0f, 100, true, true, false), nullptr);
    const auto texts = mboxTexts(g.shell);
    // One text for each of the two refusals. The list was drained just before them, so nothing
    // earlier is counted.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0],
              u"MODULE ERROR: Shared Memory allocation: Existing table wrong size for new allocation. "
              u"Mem ID: ListTest T");

    // Another engine (another shell) has its own table of the same name.
    TestGraph other;
    void* table = nullptr;
    other.master->allocateSharedMemory(u"ListTest T", &table, 48000.0f, 100, false, true, false);
    EXPECT_NE(table, nullptr);
    EXPECT_NE(table, t100);
}

TEST(SharedTableFill, OnlyTheFirstReferenceFillsAndAnAbandonedFillPassesOn) {
    TestGraph g;
    auto* a = g.add<TableUser>();
    auto* b = g.add<TableUser>();

    LookupTableRef first, second, third;
    // Starts as true, so only a callback that really ran and saw an unfilled table can make it
    // false.
    bool wasFilledDuringFill = true;
    // create() returns true for the reference whose callback did the filling. The table is marked
    // as filled only after the callback returns, so other users do not take a half-written table
    // for a finished one.
    ASSERT_TRUE(first.create(a, u"FillTest Wave", 48000, [&](LookupTable& t) {
        wasFilledDuringFill = t.isFilled();
        t.setValue(0, 0.25f);
    }));
    EXPECT_FALSE(wasFilledDuringFill) << "published only after the fill";
    EXPECT_EQ(first.sampleRate, 48000);
    ASSERT_NE(first.table, nullptr);
    EXPECT_EQ(first.table->getSize(), LookupTableRef::kTableSize);
    EXPECT_TRUE(first.table->isFilled());

    int secondFills = 0;
    // The same name and rate lead to the existing table, so the callback is not run and the result
    // is false. The reference still receives the table pointer, but its sampleRate stays at -99.
    EXPECT_FALSE(second.create(b, u"FillTest Wave", 48000, [&](LookupTable&) { ++secondFills; }));
    EXPECT_EQ(secondFills, 0);
    EXPECT_EQ(second.table, first.table);
    EXPECT_EQ(second.sampleRate, -99);
    EXPECT_EQ(second.table->data()[0], 0.25f);

    // A fill that ends in an exception leaves the table unfilled for the next user.
    LookupTableRef quitter;
    // The exception passes through to the caller. The reference keeps its table, still marked as
    // unfilled, so the next create() for that name runs its own callback and returns true.
    EXPECT_THROW(quitter.create(a, u"FillTest Other", 48000, [](LookupTable&) { throw 1; }), int);
    ASSERT_NE(quitter.table, nullptr);
    EXPECT_FALSE(quitter.table->isFilled());
    ASSERT_TRUE(third.create(b, u"FillTest Other", 48000, [](LookupTable& t) { t.setValue(2, 1.0f); }));
    EXPECT_TRUE(third.table->isFilled());

    int fills = 0;
    // Here the table is obtained first and filled in a separate step, so fillLookupOnce() itself
    // has to ensure that only the first of the three passes runs the callback.
    LookupTable* table = a->createSharedLookup(u"FillTest Once", -1, 16, true, true);
    for (int i = 0; i < 3; ++i)
        fillLookupOnce(table, [&](LookupTable& t) {
            ++fills;
            t.setValue(1, 2.0f);
        });
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(table->data()[1], 2.0f);
    // A null table, as a refused request gives, is accepted and reported as not filled.
    EXPECT_FALSE(fillLookupOnce(nullptr, [](LookupTable&) {}));

    // The unit-level form fills through a callback, once.
    int unitFills = 0;
    float* data = a->getSharedTable(u"FillTest Unit", 48000.0f, 10, [&](float* d) {
        ++unitFills;
        d[9] = 4.0f;
    });
    ASSERT_NE(data, nullptr);
    // The second unit gets the same memory and its callback is skipped, so the shared counter
    // stays at 1.
    EXPECT_EQ(b->getSharedTable(u"FillTest Unit", 48000.0f, 10, [&](float*) { ++unitFills; }), data);
    EXPECT_EQ(unitFills, 1);
    EXPECT_EQ(data[9], 4.0f);
    EXPECT_EQ(b->getSharedTable(u"FillTest Unit", 48000.0f, 13, nullptr),
              nullptr); // 16 entries asked: other size
}
