// Enumeration lists: parsing of both forms, lookups, and the normalised conversions.
#include "sdk/EnumList.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

// Checks how a comma-separated text becomes enumeration items, and how item values map to
// positions from 0 to 1 and back. An Item is a snapshot of the iterator's public state; walk
// collects these, and tables of lists with expected results drive many of the tests. Two rules run
// through them: an item without a number takes the previous value plus one, starting at 0, and
// separators use up an index and a value but are neither found by lookups nor returned by
// conversions. The last tests chain the two conversions and check that they allocate nothing.
struct Item {
    int32_t index;
    int32_t value;
    std::u16string text;
    bool operator==(const Item&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison. Narrowing
// each UTF-16 unit to one char is enough for the ASCII texts in these tables.
void PrintTo(const Item& item, std::ostream* os) {
    *os << "(" << item.index << ", " << item.value << ", \""
        << std::string(item.text.begin(), item.text.end()) << "\")";
}

std::vector<Item> walk(std::u16string_view list) {
    std::vector<Item> items;
    EnumListIterator it(list);
    for (it.first(); !it.isDone(); it.next()) {
        items.push_back({it.index, it.value, it.text});
        // The walk then returns 101 items, more than any expected list holds, so the comparison
        // fails.
        if (items.size() > 100) {
            break; // a walk that never ends is a failure, not a hang
        }
    }
    return items;
}

// Size and items are stated separately because they can differ: "a,b," has size 3 but two items,
// ",a" has size 1 but two items, and "range 4,1" has size 4 but none.
struct ParseCase {
    std::u16string list;
    int32_t size;
    std::vector<Item> items;
};

const std::vector<ParseCase>& parseCases() {
    // In "a=-3,b,c=+7 tail,d", a sets -3, b follows with -2, c sets 7 with the word after the
    // number ignored, and d follows with 8. A number that cannot be read counts as 0, and white
    // space around names is removed. In the range form both bounds are included and the text is
    // the value in decimal.
    static const std::vector<ParseCase> cases = {
        {u"OFF,ON", 2, {{0, 0, u"OFF"}, {1, 1, u"ON"}}},
        {u"I,M,S", 3, {{0, 0, u"I"}, {1, 1, u"M"}, {2, 2, u"S"}}},
        {u"Load Preset=2,Save Preset", 2, {{0, 2, u"Load Preset"}, {1, 3, u"Save Preset"}}},
        {u" a = 5 , b", 2, {{0, 5, u"a"}, {1, 6, u"b"}}},
        {u"\tA\t,\nB ", 2, {{0, 0, u"A"}, {1, 1, u"B"}}},
        {u"x=abc,y", 2, {{0, 0, u"x"}, {1, 1, u"y"}}},
        {u"a=-3,b,c=+7 tail,d", 4, {{0, -3, u"a"}, {1, -2, u"b"}, {2, 7, u"c"}, {3, 8, u"d"}}},
        {u"a=5=6", 1, {{0, 5, u"a"}}},
        {u"All=-1,1,2", 3, {{0, -1, u"All"}, {1, 0, u"1"}, {2, 1, u"2"}}},
        {u"a,,b", 3, {{0, 0, u"a"}, {1, 1, u""}, {2, 2, u"b"}}},
        {u"a,b,", 3, {{0, 0, u"a"}, {1, 1, u"b"}}},
        {u",a", 1, {{0, 0, u""}, {1, 1, u"a"}}},
        {u"a", 1, {{0, 0, u"a"}}},
        {u"", 0, {}},
        {u"A,----,B", 3, {{0, 0, u"A"}, {1, 1, u"----"}, {2, 2, u"B"}}},
        // Values step on in 32 bits past the largest one.
        {u"a=2147483647,b", 2, {{0, 2147483647, u"a"}, {1, std::numeric_limits<int32_t>::min(), u"b"}}},
        {u"range 1,4", 4, {{0, 1, u"1"}, {1, 2, u"2"}, {2, 3, u"3"}, {3, 4, u"4"}}},
        {u"range -2,0", 3, {{0, -2, u"-2"}, {1, -1, u"-1"}, {2, 0, u"0"}}},
        {u"range  3 , 5", 3, {{0, 3, u"3"}, {1, 4, u"4"}, {2, 5, u"5"}}},
        {u"range 5", 1, {{0, 5, u"5"}}},
        {u"range 4,1", 4, {}},
        {u"range", 1, {{0, 0, u"0"}}}, // no bounds: read as 0
        {u"range 2147483646,2147483647", 2, {{0, 2147483646, u"2147483646"}, {1, 2147483647, u"2147483647"}}},
        {u"Range 1,2", 2, {{0, 0, u"Range 1"}, {1, 1, u"2"}}}, // "range" is case-sensitive
    };
    return cases;
}

void checkParseCases() {
    for (const auto& c : parseCases()) {
        SCOPED_TRACE(std::string(c.list.begin(), c.list.end()));
        // The size is asked of a fresh iterator before first() is called, so it must not depend on
        // a position.
        EXPECT_EQ(EnumListIterator(c.list).size(), c.size);
        EXPECT_EQ(walk(c.list), c.items);
    }
}

TEST(EnumListParse, ItemsAndSizeOfBothForms) {
    checkParseCases();
}

TEST(EnumListParse, LocaleDoesNotChangeParsing) {
    // In such a locale, number parsing that follows the locale could take the item separator for a
    // decimal point.
    tavrix::test::ScopedCommaLocale comma;
    if (!comma.active()) {
        GTEST_SKIP() << "no comma-decimal locale on this machine";
    }
    checkParseCases();
}

TEST(EnumListParse, FormattingItemsAreRecognised) {
    struct Case {
        std::u16string name;
        bool formatting;
    };
    // To count as formatting, the trimmed name must begin with four equal characters out of -, <,
    // > and |. What follows does not matter, as in "||||x", but three are too few, and a mixture
    // such as "-<-<" fails.
    const std::vector<Case> cases = {
        {u"----", true},   {u"<<<<", true},  {u">>>>>>", true},     {u"||||x", true},
        {u" ---- ", true}, {u"---", false},  {u"--x-", false},      {u"====", false},
        {u"-<-<", false},  {u"a---", false}, {u"range 1,2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        EnumListIterator it(c.name);
        it.first();
        EXPECT_EQ(it.isFormattingItem(), c.formatting);
    }
}

TEST(EnumListParse, CopiedIteratorWalksItsOwnText) {
    auto original = std::make_unique<EnumListIterator>(u"first long item name,second long item name,third");
    original->first();
    original->next();
    EnumListIterator copy(*original);
    // Freeing the source first shows that the copy owns its text; with a view into the original,
    // the next steps would read freed memory.
    original.reset();
    EXPECT_EQ(copy.index, 1);
    EXPECT_EQ(copy.text, u"second long item name");
    copy.next();
    EXPECT_EQ(copy.text, u"third");
    copy.next();
    EXPECT_TRUE(copy.isDone());

    EnumListIterator assigned(u"x");
    assigned = copy;
    // The copied iterator had reached its end, so this also shows that a lookup starts from the
    // first item, not from the current position.
    EXPECT_TRUE(assigned.findValue(0));
    EXPECT_EQ(assigned.text, u"first long item name");
}

TEST(EnumListLookup, FindIndexAndFindValue) {
    struct Case {
        std::u16string list;
        bool byValue;
        int32_t key;
        bool found;
        int32_t index; // afterwards
        int32_t value; // afterwards
        std::u16string text;
    };
    const int32_t minInt = std::numeric_limits<int32_t>::min();
    const int32_t maxInt = std::numeric_limits<int32_t>::max();
    // A miss leaves index -1 and an empty text. In the widest range, value -2 has index -2 +
    // 2147483648 = 2147483646, the last one that a size of maxInt allows; value 0 would need index
    // 2147483648 and is not found.
    const std::vector<Case> cases = {
        {u"OFF,ON", false, 1, true, 1, 1, u"ON"},
        {u"OFF,ON", true, 0, true, 0, 0, u"OFF"},
        {u"OFF,ON", false, 2, false, -1, 2, u""},
        {u"OFF,ON", false, -1, false, -1, 2, u""},
        {u"OFF,ON", true, 5, false, -1, 2, u""},
        {u"Load Preset=2,Save Preset", true, 3, true, 1, 3, u"Save Preset"},
        {u"a=1,b=1", true, 1, true, 0, 1, u"a"}, // the first item with the value
        {u"range 1,4", true, 3, true, 2, 3, u"3"},
        {u"range 1,4", false, 3, true, 3, 4, u"4"},
        {u"range 1,4", true, 5, false, -1, 5, u""},
        {u"range 1,4", false, 4, false, -1, 5, u""},
        {u"range 4,1", false, 0, false, -1, 4, u""},
        {u"A,----,B", false, 1, false, -1, 3, u""},
        {u"A,----,B", true, 1, false, -1, 3, u""},
        {u"A,----,B", true, 2, true, 2, 2, u"B"},
        {u"", false, 0, false, -1, 0, u""},
        // Wide ranges are looked up without a walk; a range holds at most as many items
        // as an index can count.
        {u"range -2147483648,2147483647", false, 0, true, 0, minInt, u"-2147483648"},
        {u"range -2147483648,2147483647", true, -2, true, maxInt - 1, -2, u"-2"},
        {u"range -2147483648,2147483647", false, maxInt - 1, true, maxInt - 1, -2, u"-2"},
        {u"range -2147483648,2147483647", true, 0, false, -1, -1, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list.begin(), c.list.end()) + (c.byValue ? " value " : " index ") +
                     std::to_string(c.key));
        EnumListIterator it(c.list);
        EXPECT_EQ(c.byValue ? it.findValue(c.key) : it.findIndex(c.key), c.found);
        EXPECT_EQ(it.index, c.index);
        if (c.found) {
            EXPECT_EQ(it.value, c.value);
        }
        EXPECT_EQ(it.text, c.text);
    }
    // The bounds span 4294967296 values, but the size stops at the largest int32_t.
    EXPECT_EQ(EnumListIterator(u"range -2147483648,2147483647").size(), maxInt);
}

TEST(EnumListConversion, ValueToNormalised) {
    struct Case {
        std::u16string list;
        int32_t value;
        float expected;
    };
    // The position is index / (size - 1): value 3 of "range 1,4" has index 2, giving 2 / 3. With
    // fewer than two items there is nothing to divide by, and the answer is 0. In ",a,b" the item
    // b has index 2 while the size is 2, so 2 / 1 is cut to 1.
    const std::vector<Case> cases = {
        {u"OFF,ON", 1, 1.0f},
        {u"OFF,ON", 0, 0.0f},
        {u"OFF,ON", 7, 0.0f}, // not in the list
        {u"I,M,S", 1, 0.5f},
        {u"Load Preset=2,Save Preset", 3, 1.0f},
        {u"range 1,4", 3, 2.0f / 3.0f},
        {u"range 5", 5, 0.0f}, // fewer than two items
        {u"A,----,B", 2, 1.0f},
        {u"A,----,B", 1, 0.0f}, // the separator is not a value
        {u"", 0, 0.0f},
        {u",a,b", 2, 1.0f}, // more items than commas counted: kept inside 0..1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list.begin(), c.list.end()) + " " + std::to_string(c.value));
        EXPECT_FLOAT_EQ(enumValueToNormalised(c.list, c.value), c.expected);
    }
}

TEST(EnumListConversion, NormalisedToValue) {
    struct Case {
        std::u16string list;
        float x;
        int32_t expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The position is scaled by size - 1 and rounded to an index: in "I,M,S", 0.25 gives 0.5 and
    // rounds to 1, while 0.24 gives 0.48 and rounds to 0. In "A,----,----,B", 0.4 * 3 = 1.2 lands
    // on the separator at 1, one step from A and two from B. NaN acts like the low end, and a list
    // with no usable item answers 0.
    const std::vector<Case> cases = {
        {u"OFF,ON", 0.49f, 0},
        {u"OFF,ON", 0.51f, 1},
        {u"OFF,ON", 0.5f, 1}, // halves away from zero
        {u"I,M,S", 0.25f, 1},
        {u"I,M,S", 0.24f, 0},
        {u"Load Preset=2,Save Preset", 0.0f, 2},
        {u"Load Preset=2,Save Preset", 1.0f, 3},
        {u"range 1,4", 1.0f, 4},
        {u"range 10,20", 0.5f, 15},
        {u"", 0.5f, 0},
        // Outside 0..1 the position is clamped.
        {u"OFF,ON", -0.7f, 0},
        {u"OFF,ON", 1.7f, 1},
        {u"range 1,4", 1e30f, 4},
        {u"range 1,4", -inf, 1},
        {u"range 1,4", nan, 1},
        // Only values of the list come back.
        {u"A,----,B", 0.5f, 0},      // a separator: the nearest item, lower on a tie
        {u"A,----,----,B", 0.4f, 0}, // index 1: A is nearest
        {u"A,----,----,B", 0.6f, 3}, // index 2: B is nearest
        {u"a,b,", 1.0f, 1},          // past the parsed items: the last item
        {u"range 4,1", 0.5f, 0},     // no items
        {u"----,<<<<", 1.0f, 0},     // only separators
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list.begin(), c.list.end()) + " " + std::to_string(c.x));
        EXPECT_EQ(normalisedToEnumValue(c.list, c.x), c.expected);
    }
}

TEST(EnumListConversion, AnswersOnlyValuesOfTheListAndRoundTrips) {
    const std::vector<std::u16string> lists = {u"OFF,ON",     u"a=3,b=9,c,----,d=-4",
                                               u"x,,y,",      u",a,b",
                                               u"range -3,3", u"Load Preset=2,Save Preset,|||| ,Other"};
    for (const auto& list : lists) {
        SCOPED_TRACE(std::string(list.begin(), list.end()));
        std::set<int32_t> values;
        EnumListIterator it(list);
        for (it.first(); !it.isDone(); it.next()) {
            if (!it.isFormattingItem()) {
                values.insert(it.value);
            }
        }
        // Runs from -0.10 to 1.10, so positions outside the range are covered too.
        for (int step = -10; step <= 110; ++step) {
            const int32_t v = normalisedToEnumValue(list, step / 100.0f);
            EXPECT_TRUE(values.count(v)) << "x " << step / 100.0f << " gave " << v;
        }
        // Values are distinct within each of these lists, so each has one index to come back to.
        // In ",a,b", b is cut to position 1.0 and would come back as a, value 1.
        for (int32_t v : values) {
            if (list != u",a,b") { // size undercounts this one, so it cannot round-trip
                EXPECT_EQ(normalisedToEnumValue(list, enumValueToNormalised(list, v)), v);
            }
        }
    }
}

TEST(EnumListConversion, ConversionsDoNotAllocate) {
    // The texts are built before counting starts. Their names are too long for the usual
    // small-string buffer, so a hidden copy would show as an allocation.
    const std::u16string list = u"A long first item name,----,Another long item name=40,Last";
    const std::u16string range = u"range -1000,1000";
    int32_t sum = 0;
    float position = 0.0f;
    int64_t allocations = -1;
    {
        tavrix::test::ScopedAllocationCount count;
        for (int i = 0; i <= 20; ++i) {
            sum += normalisedToEnumValue(list, i / 20.0f) + normalisedToEnumValue(range, i / 20.0f);
            position += enumValueToNormalised(list, 41) + enumValueToNormalised(range, i);
        }
        EnumListWalker walker(list);
        for (walker.first(); walker.index() != -1; walker.next()) {
            sum += static_cast<int32_t>(walker.itemText().size());
        }
        // Read inside the block and checked outside it, so nothing the assertions allocate is
        // counted.
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
    // Using the results keeps the compiler from dropping the measured calls.
    EXPECT_NE(sum, 0);
    EXPECT_GT(position, 0.0f);
}

} // namespace
