// The plain value converters ("KV IntToText" and the rest): what each sends for an input,
// that an unchanged result sends nothing, and that they sleep and never allocate.
#include "tests/modules/stock/StockTestSupport.h"

#include "tests/support/TestEnv.h"

#include <cmath>
#include <limits>
#include <optional>

using namespace tavrix::test;

namespace {

// One row of the conversion table, run on a host of its own: the input goes to pin 0 at time 10,
// and sent is what pin 1 must then put out. The last member has a default so that a row can leave
// it out.
struct ConversionCase {
    const char16_t* id;
    std::vector<uint8_t> input;               // as the engine delivers it
    // No value means that pin 1 must stay silent, which an expected byte string, however short,
    // could not say.
    std::optional<std::vector<uint8_t>> sent; // what the output sends; none: nothing
    const char* note;
    // Needed where the expected result is already standing after the start. FloatToText turns the
    // initial 0 into "0", so a 0.0 at time 10 would change nothing; a 1.0 at time 5 moves the
    // output to "1" first, and the return to "0" is then a real change.
    std::vector<uint8_t> earlier = {}; // when not empty: an input at time 5, before the case's own
};

// NaN is unequal even to itself, so a plain "differs from the last value" test would send it every
// time. The rows that use it expect no event at all.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The float result for magnitudes beyond about 3.4e38, such as the double 1e300 or the text
// "1e40".
constexpr float kInf = std::numeric_limits<float>::infinity();
// The ends to which out-of-range numbers are held. A bare C++ cast of 3e9f to int32_t is
// undefined, so the saturating rows need a range check ahead of the cast.
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// Wraps the bytes in an engaged optional. The argument's type matters as much as its value:
// int32_t{5} and int64_t{5} stand for outputs of different widths, so rows spell the type out.
template <class T> std::optional<std::vector<uint8_t>> sends(const T& v) {
    return sentBytes(v);
}
constexpr std::nullopt_t nothing = std::nullopt;

// Every row starts from a fresh host, so the order of rows is free, and "nothing" means that the
// result equals what the output already holds at time 10. A new row whose result equals that
// standing value needs an earlier input to be seen at all.
std::vector<ConversionCase> conversionCases() {
    // Some rows sit on exact limits. 1.0000000596046448 is 1 + 2^-24, halfway between 1 and the
    // next float, and goes to the even neighbour 1. 16777217 is 2^24 + 1, the first integer a
    // float cannot hold, and becomes 16777216. 0x100000005 keeps its low 32 bits, 5. 1234.5678f is
    // really stored as about 1234.567749, which is why the text shows those digits.
    return {
        {u"KV BoolToFloat", rawForHost(true), sends(1.0f), "true"},
        {u"KV BoolToFloat", rawForHost(false), nothing, "false equals the start value"},
        {u"KV BoolToInt", rawForHost(true), sends(int32_t{1}), "true"},
        {u"KV BoolToText", rawForHost(true), sends(u"1"), "true"},
        {u"KV BoolToText8", rawForHost(true), sends("1"), "true"},

        {u"KV Float64ToFloat", rawForHost(0.1), sends(0.1f), "nearest float"},
        {u"KV Float64ToFloat", rawForHost(1.0000000596046448), sends(1.0f), "a tie rounds to even"},
        {u"KV Float64ToFloat", rawForHost(1e300), sends(kInf), "overflow"},
        {u"KV Float64ToFloat", rawForHost(-1e300), sends(-kInf), "negative overflow"},
        {u"KV Float64ToFloat", rawForHost(1e-50), nothing, "underflow to 0"},
        {u"KV Float64ToFloat", rawForHost(std::numeric_limits<double>::quiet_NaN()), nothing, "NaN"},

        {u"KV FloatToBool", rawForHost(0.5f), sends(true), "positive"},
        {u"KV FloatToBool", rawForHost(-1.0f), nothing, "negative"},
        {u"KV FloatToBool", rawForHost(kNaN), nothing, "NaN"},
        {u"KV FloatToBool", rawForHost(1e-45f), sends(true), "smallest positive"},

        {u"KV FloatToFloat64", rawForHost(0.1f), sends(static_cast<double>(0.1f)), "exact"},
        {u"KV FloatToFloat64", rawForHost(-0.0f), nothing, "minus zero equals zero"},
        {u"KV FloatToFloat64", rawForHost(kNaN), nothing, "NaN"},

        {u"KV FloatToInt", rawForHost(-1.9f), sends(int32_t{-1}), "toward zero"},
        {u"KV FloatToInt", rawForHost(2.99f), sends(int32_t{2}), "toward zero"},
        {u"KV FloatToInt", rawForHost(3e9f), sends(kIntMax), "overflow saturates"},
        {u"KV FloatToInt", rawForHost(-3e9f), sends(kIntMin), "negative overflow saturates"},
        {u"KV FloatToInt", rawForHost(kNaN), nothing, "NaN gives 0"},

        {u"KV FloatToText", rawForHost(1.5f), sends(u"1.5"), "trailing zeros go"},
        {u"KV FloatToText", rawForHost(2.0f), sends(u"2"), "and the point"},
        {u"KV FloatToText", rawForHost(100.0f), sends(u"100"), "integer zeros stay"},
        {u"KV FloatToText", rawForHost(0.0f), sends(u"0"), "zero", rawForHost(1.0f)},
        {u"KV FloatToText", rawForHost(-2.25f), sends(u"-2.25"), "negative, two decimals"},
        {u"KV FloatToText", rawForHost(-2.5f), sends(u"-2.5"), "negative"},
        {u"KV FloatToText", rawForHost(1e-7f), sends(u"0"), "below six decimals", rawForHost(1.0f)},
        {u"KV FloatToText", rawForHost(-1e-7f), sends(u"-0"), "below six decimals, negative"},
        {u"KV FloatToText", rawForHost(0.1f), sends(u"0.1"), "rounded to six decimals"},
        {u"KV FloatToText", rawForHost(1234.5678f), sends(u"1234.567749"), "the float's own digits"},
        {u"KV FloatToText", rawForHost(1e10f), sends(u"10000000000"), "large"},

        {u"KV FloatToText8", rawForHost(1.5f), sends("1.500000"), "six decimals kept"},
        {u"KV FloatToText8", rawForHost(0.0f), sends("0.000000"), "zero", rawForHost(1.0f)},
        {u"KV FloatToText8", rawForHost(-0.0000004f), sends("-0.000000"), "rounds to minus zero"},

        {u"KV Int64ToInt", rawForHost(int64_t{0x100000005}), sends(int32_t{5}), "low 32 bits"},
        {u"KV Int64ToInt", rawForHost(int64_t{0x80000000}), sends(kIntMin), "bit 31 becomes the sign"},
        {u"KV Int64ToInt", rawForHost(int64_t{-1}), sends(int32_t{-1}), "negative"},

        {u"KV IntToBool", rawForHost(int32_t{7}), sends(true), "non-zero"},
        {u"KV IntToBool", rawForHost(int32_t{-1}), sends(true), "negative"},
        {u"KV IntToFloat", rawForHost(int32_t{16777217}), sends(16777216.0f), "nearest float"},
        {u"KV IntToFloat", rawForHost(int32_t{-3}), sends(-3.0f), "negative"},
        {u"KV IntToInt64", rawForHost(int32_t{-5}), sends(int64_t{-5}), "sign-extended"},
        {u"KV IntToText", rawForHost(int32_t{-42}), sends(u"-42"), "negative"},
        {u"KV IntToText", rawForHost(kIntMin), sends(u"-2147483648"), "smallest"},
        {u"KV IntToText8", rawForHost(int32_t{-42}), sends("-42"), "negative"},
        {u"KV IntToText8", rawForHost(int32_t{1000000}), sends("1000000"), "no separators"},
        {u"KV ListToInt", rawForHost(int32_t{3}), sends(int32_t{3}), "unchanged"},

        {u"KV TextToText8", rawForHost(u"Gr\u00FC\u00DFe \u20AC"),
         sends("Gr\xC3\xBC\xC3\x9F"
               "e \xE2\x82\xAC"),
         "UTF-8"},
        {u"KV TextToText8", rawForHost(std::u16string(1, char16_t(0xD800))), sends("\xEF\xBF\xBD"),
         "lone surrogate"},
        {u"KV TextToText8", rawForHost(u""), nothing, "empty"},
        {u"KV Text8ToText",
         rawForHost("Gr\xC3\xBC\xC3\x9F"
                    "e"),
         sends(u"Gr\u00FC\u00DFe"), "UTF-16"},
        {u"KV Text8ToText", rawForHost("a\xFF"), sends(u"a\uFFFD"), "invalid byte"},
        {u"KV Text8ToBool", rawForHost("1"), sends(true), "exactly 1"},
        {u"KV Text8ToBool", rawForHost("1.0"), nothing, "not exactly 1"},

        {u"KV TextToBool", rawForHost(u"1"), sends(true), "exactly 1"},
        {u"KV TextToBool", rawForHost(u" 1"), nothing, "leading blank"},
        {u"KV TextToBool", rawForHost(u"1.0"), nothing, "a number that is not the text 1"},
        {u"KV TextToBool", rawForHost(u"true"), nothing, "a word"},
        {u"KV TextToBool", rawForHost(u"01"), nothing, "leading zero"},
        {u"KV TextToBool", rawForHost(u""), nothing, "empty"},

        {u"KV TextToFloat", rawForHost(u"2.5"), sends(2.5f), "plain"},
        {u"KV TextToFloat", rawForHost(u"  -1e3x"), sends(-1000.0f), "blanks, sign, exponent, trailing text"},
        {u"KV TextToFloat", rawForHost(u"0.1"), sends(0.1f), "rounded to float"},
        {u"KV TextToFloat", rawForHost(u"2,5"), sends(2.0f), "a comma ends the number"},
        {u"KV TextToFloat", rawForHost(u"1e40"), sends(kInf), "beyond float"},
        {u"KV TextToFloat", rawForHost(u"abc"), nothing, "no number gives 0"},
        {u"KV TextToFloat", rawForHost(u""), nothing, "empty gives 0"},
        {u"KV TextToFloat", rawForHost(u"nan"), nothing, "NaN is never sent"},

        {u"KV TextToInt", rawForHost(u"12abc"), sends(int32_t{12}), "stops at a letter"},
        {u"KV TextToInt", rawForHost(u"  -7"), sends(int32_t{-7}), "blanks and sign"},
        {u"KV TextToInt", rawForHost(u"+5.9"), sends(int32_t{5}), "stops at the point"},
        {u"KV TextToInt", rawForHost(u"99999999999"), sends(kIntMax), "overflow saturates"},
        {u"KV TextToInt", rawForHost(u"-99999999999"), sends(kIntMin), "negative overflow saturates"},
        {u"KV TextToInt", rawForHost(u"0x10"), nothing, "base 10 only: 0"},
        {u"KV TextToInt", rawForHost(u"abc"), nothing, "no number gives 0"},
        {u"KV TextToInt", rawForHost(u""), nothing, "empty gives 0"},
    };
}

// Builds the trace label, for example "KV FloatToText: zero". The id is narrowed one code unit at
// a time, which keeps it readable only while ids are plain ASCII.
std::string describe(const ConversionCase& c) {
    return std::string(c.id, c.id + std::char_traits<char16_t>::length(c.id)) + ": " + c.note;
}

// Runs the whole table once under whatever locale is current, so both tests below share the same
// expectations.
void checkConversions() {
    for (const auto& c : conversionCases()) {
        SCOPED_TRACE(describe(c));
        auto host = hostFor(c.id);
        // Times 5 and 10 fall in the same block of 64, so the converter has to handle two events
        // in one call and stamp each separately.
        if (!c.earlier.empty())
            host->setPinRaw(5, 0, c.earlier);
        host->setPinRaw(10, 0, c.input);
        host->run(64);
        // Reads pin 1 from time 10 on, which leaves out the zero sent at the start and the result
        // of an earlier input at 5.
        const auto sent = sentSince(*host, 1, 10);
        if (c.sent) {
            // The size must hold before sent[0] is read. A failure here returns from the function,
            // so later rows are not run; the EXPECT checks let the loop go on.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], *c.sent);
            // The event must carry the input's own time, 10, not the start of the block, 0, or its
            // end, 64.
            EXPECT_EQ(host->pinValues().back().time, 10);
        } else {
            // Silence is the whole result here: repeating the standing value would also fail.
            EXPECT_TRUE(sent.empty());
        }
        EXPECT_TRUE(host->errors().empty());
    }
}

// The baseline run, in the locale the test process already has.
TEST(SimpleConverter, ConvertsEachValueByItsRule) {
    checkConversions();
}

// C library number formatting and parsing follow the locale. With a decimal comma, 1.5 would print
// as "1,500000", and "2.5" would be read as 2 while "2,5" became 2.5. The same table must still
// pass, so the conversions may not depend on that setting.
TEST(SimpleConverter, ConvertsTheSameUnderACommaDecimalLocale) {
    // A named object, so that it lives until the test ends; a temporary would be gone before the
    // table runs.
    ScopedCommaLocale comma;
    // Without such a locale the run would merely repeat the test above, so it is reported as
    // skipped and not as passed.
    if (!comma.active())
        GTEST_SKIP() << "no comma-decimal locale on this machine";
    checkConversions();
}

// The graph start sends each output's zero; a first input that converts to that zero sends
// nothing more, while one that converts to something else follows at once.
TEST(SimpleConverter, StartsWithZeroOutputsAndSendsOnlyChanges) {
    // sentAtStart lists the events in order: first the zero of the output's type, then the
    // converted input if it differs.
    struct StartCase {
        const char16_t* id;
        std::vector<uint8_t> startValue;
        std::vector<std::vector<uint8_t>> sentAtStart;
    };
    // Integer 0 becomes 0.0f, equal to the start value, so one event is enough. For text outputs
    // the start value is the empty text, so 0.0f and false still cause a second event, "0".
    const StartCase cases[] = {
        {u"KV IntToFloat", rawForHost(int32_t{0}), {sentBytes(0.0f)}},
        {u"KV TextToInt", rawForHost(u"abc"), {sentBytes(int32_t{0})}},
        {u"KV FloatToText", rawForHost(0.0f), {sentBytes(u""), sentBytes(u"0")}},
        {u"KV BoolToText8", rawForHost(false), {sentBytes(""), sentBytes("0")}},
        {u"KV IntToBool", rawForHost(int32_t{4}), {sentBytes(false), sentBytes(true)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id, c.id + std::char_traits<char16_t>::length(c.id)));
        auto host = hostFor(c.id);
        // Time 0 puts the first input at the same moment as the graph start, so both events carry
        // the same stamp and only their order tells them apart.
        host->setPinRaw(0, 0, c.startValue);
        host->run(64);
        EXPECT_EQ(sentSince(*host, 1, 0), c.sentAtStart);
        // Nothing may trickle out later in the block: every event recorded belongs to time 0.
        for (const auto& v : host->pinValues())
            EXPECT_EQ(v.time, 0);
    }
}

TEST(SimpleConverter, SendsAtTheTimeStampOfEachChangedResult) {
    auto host = hostFor(u"KV FloatToInt");
    host->setPin(5, 0, 1.2f);
    host->setPin(9, 0, 1.7f);   // still 1
    host->setPin(20, 0, -0.5f); // 0
    host->setPin(70, 0, 2.0f);  // in the next block
    host->run(128);
    const auto values = host->outputValues<int32_t>(1);
    // Pairs of time and value, beginning with the start zero. The last time is 70, counted from
    // the start of the run, not 6, its offset within the second block.
    const std::vector<std::pair<int64_t, int32_t>> expected = {{0, 0}, {5, 1}, {20, 0}, {70, 2}};
    EXPECT_EQ(values, expected);
}

// A converter renders nothing: it asks to sleep at the end of its first block and is woken
// only by the blocks that bring it an event.
TEST(SimpleConverter, SleepsBetweenChanges) {
    auto host = hostFor(u"KV IntToText");
    // Time 130 lies in the third block, 128 to 191, so the second block passes with nothing to do.
    host->setPin(130, 0, int32_t{9});
    host->run(64 * 4);
    // One request at the end of each block that ran: the first ends at 64, the third at 192.
    EXPECT_EQ(host->sleepRequests(), (std::vector<int64_t>{64, 192}));
    std::vector<bool> processed;
    // One span per block, with processed false where the module slept through it.
    for (const auto& span : host->spans())
        processed.push_back(span.processed);
    EXPECT_EQ(processed, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(host->lastOutput<std::u16string>(1), u"9");
}

// Text outputs are absent here, since their length varies; the table holds just conversions whose
// result has a fixed size.
TEST(SimpleConverter, FixedSizeConversionsAllocateNothingWhileProcessing) {
    struct AllocationCase {
        const char16_t* id;
        // The two inputs convert to different results, so alternating them makes nearly every
        // event send.
        std::vector<uint8_t> a, b;
    };
    const AllocationCase cases[] = {
        {u"KV BoolToFloat", rawForHost(true), rawForHost(false)},
        {u"KV BoolToInt", rawForHost(true), rawForHost(false)},
        {u"KV Float64ToFloat", rawForHost(1.5), rawForHost(-2.0)},
        {u"KV FloatToBool", rawForHost(1.0f), rawForHost(-1.0f)},
        {u"KV FloatToFloat64", rawForHost(1.0f), rawForHost(2.0f)},
        {u"KV FloatToInt", rawForHost(1.0f), rawForHost(2.0f)},
        {u"KV Int64ToInt", rawForHost(int64_t{1}), rawForHost(int64_t{2})},
        {u"KV IntToBool", rawForHost(int32_t{1}), rawForHost(int32_t{0})},
        {u"KV IntToFloat", rawForHost(int32_t{1}), rawForHost(int32_t{2})},
        {u"KV IntToInt64", rawForHost(int32_t{1}), rawForHost(int32_t{2})},
        {u"KV ListToInt", rawForHost(int32_t{1}), rawForHost(int32_t{2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id, c.id + std::char_traits<char16_t>::length(c.id)));
        auto host = hostFor(c.id);
        host->open();
        // Twenty inputs from time 64 to 197, all inside the 256 samples run below. Even steps send
        // b, odd steps a.
        for (int i = 0; i < 20; ++i)
            host->setPinRaw(64 + i * 7, 0, i % 2 ? c.a : c.b);
        host->setCountAllocations(true);
        host->run(64 * 4, 16);
        EXPECT_EQ(host->allocationsDuringProcess(), 0);
        // Guards against a pass with nothing sent. Where b converts to the start value, as false
        // does, the first input is silent: 19 changes and the start zero make exactly 20.
        EXPECT_GE(host->pinValues().size(), 20u);
    }
}

} // namespace
