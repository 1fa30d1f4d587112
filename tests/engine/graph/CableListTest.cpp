// The cable list carried by the "PatchCables" host control.
#include "engine/graph/CableList.h"
#include "engine/units/ug_base.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {
using Record = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t>;

// Flattens each record to a tuple in the order from module, to module, from pin, to pin, c, so
// that one comparison covers both the contents and the order of a whole list.
std::vector<Record> read(const std::string& text) {
    std::vector<Record> records;
    for (const CableRecord& c : readCableList(text.data(), static_cast<int32_t>(text.size())))
        records.emplace_back(c.fromModule, c.toModule, c.fromPin, c.toPin, c.c);
    return records;
}

class PlainUnit : public ug_base {
public:
    // Directions alternate 0, 1, 0 with the index. The case {0, 0} below joins two plugs of the
    // same direction and still counts as usable, so direction plays no part in the check.
    explicit PlainUnit(int plugCount) {
        for (int i = 0; i < plugCount; ++i)
            addPlug(new UPlug(this, i % 2, 6));
    }
    ug_base* clone(CloneMap&) override { return new PlainUnit(0); }
};
} // namespace

// The expected tuples show the defaults: -1 for modules and pins, 0 for c. A record that gives
// only fm 5 and tm 7 therefore reads as {5, 7, -1, -1, 0}.
TEST(CableList, RecordsInDocumentOrderWithDefaults) {
    const struct {
        const char* name;
        std::string text;
        std::vector<Record> expected;
    } cases[] = {
        {"empty value", "", {}},
        {"not XML", "<Cables><Cable fm=", {}},
        {"another root", "<Lines><Cable fm=\"1\" tm=\"2\"/></Lines>", {}},
        {"no cables", "<Cables/>", {}},
        {"only modules", "<Cables><Cable fm=\"5\" tm=\"7\"/></Cables>", {{5, 7, -1, -1, 0}}},
        {"two in order",
         "<Cables><Cable fm=\"1\" tm=\"2\" fp=\"3\" tp=\"4\" c=\"9\"/><Cable fm=\"10\" tm=\"20\" fp=\"0\" "
         "tp=\"1\"/></Cables>",
         {{1, 2, 3, 4, 9}, {10, 20, 0, 1, 0}}},
        {"siblings after the first cable count, those before do not",
         "<Cables><Note fm=\"8\"/><Cable fm=\"1\" tm=\"2\"/><Other fm=\"3\" tm=\"4\" fp=\"1\"/></Cables>",
         {{1, 2, -1, -1, 0}, {3, 4, 1, -1, 0}}},
        {"values that are not integers keep the defaults",
         "<Cables><Cable fm=\"x\" tm=\"2\" fp=\"\" tp=\"3\" c=\"yes\"/></Cables>",
         {{-1, 2, -1, 3, 0}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.text), c.expected) << c.name;
    // A null pointer with a positive length and a valid pointer with a negative length both have
    // to yield an empty list.
    EXPECT_TRUE(readCableList(nullptr, 10).empty());
    EXPECT_TRUE(readCableList("<Cables/>", -1).empty());
}

TEST(CableList, OnlyRecordsNamingExistingPlugsAreUsable) {
    // The plug counts differ on purpose: pin 2 is out of range on the source but is the last valid
    // pin on the target.
    PlainUnit from(2), to(3);
    const struct {
        int32_t fromPin, toPin;
        bool usable;
    } cases[] = {{0, 0, true}, {1, 2, true}, {2, 0, false}, {0, 3, false}, {-1, 0, false}, {0, -1, false}};
    for (const auto& c : cases) {
        CableRecord cable;
        cable.fromPin = c.fromPin;
        cable.toPin = c.toPin;
        EXPECT_EQ(isUsableCable(cable, &from, &to), c.usable) << c.fromPin << " " << c.toPin;
    }
    EXPECT_FALSE(isUsableCable(CableRecord{}, nullptr, &to));
}
