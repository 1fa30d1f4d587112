// The waveshapers: curve tables from formulas and point lists (the figures of the default
// curve, errors as zero tables, no NaN or infinity in any entry, the point-list rules), the
// per-sample lookup with its end points, the shared table (named by handle, refused at another
// size: silence), streaming of the output, one parse per text and no heap on the audio thread.
#include "modules/stock/Waveshapers.h"
#include "tests/modules/stock/StockTestSupport.h"

#include <cmath>
#include <limits>
#include <string>

using namespace tavrix::test;

namespace {

constexpr int32_t kBlock = 32;
constexpr int32_t kHandle = 0x2b7;

std::string narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

// The module's shared table as the host keeps it (513 entries).
std::vector<float> curveOf(SdkTestHost& host, int32_t handle = kHandle) {
    char16_t name[40];
    waveshaper::tableName(handle, name);
    void* memory = nullptr;
    int32_t first = 0;
    EXPECT_EQ(host.allocateSharedMemory(name, &memory, -1.0f, waveshaper::tableBytes, &first), gmpi::MP_OK);
    if (!memory)
        return {};
    const auto* table = static_cast<const float*>(memory);
    return std::vector<float>(table, table + waveshaper::curvePoints);
}

struct Shaper {
    const char16_t* id;
    int32_t text, in, out;
};
const Shaper formulaShapers[] = {
    {u"KV Waveshaper2B", 0, 1, 2},
    {u"KV Waveshaper2 XP", 0, 1, 2},
};
const Shaper pointShaper = {u"KV Waveshaper3 XP", 2, 0, 1};

// A shaper with the text at time 0 and the input streaming these samples.
std::unique_ptr<SdkTestHost> shaperWith(const Shaper& s, const std::u16string& text, std::vector<float> input) {
    auto host = hostFor(s.id, 48000.0f, kBlock);
    host->setHandle(kHandle);
    host->setPin(0, s.text, text);
    host->connectAudioIn(s.in, std::move(input), true);
    return host;
}

bool allFinite(const std::vector<float>& curve) {
    for (float v : curve) {
        if (!std::isfinite(v))
            return false;
    }
    return true;
}

TEST(WaveshaperTable, NamedAfterTheHandleInLowerCaseHex) {
    char16_t name[40];
    waveshaper::tableName(0x2b7, name);
    EXPECT_EQ(std::u16string(name), u"KV waveshaper3 2b7 curve");
    waveshaper::tableName(-1, name);
    EXPECT_EQ(std::u16string(name), u"KV waveshaper3 ffffffff curve");
    waveshaper::tableName(0, name);
    EXPECT_EQ(std::u16string(name), u"KV waveshaper3 0 curve");
}

// The default curve's figures, through the table and through the signal.
TEST(WaveshaperFormula, DefaultCurveFigures) {
    for (const auto& s : formulaShapers) {
        SCOPED_TRACE(narrow(s.id));
        auto host = shaperWith(s, u"5 * sin(x/PI)", {0.25f, 0.5f, 0.7f, 1e30f, -0.5f, -0.9f, 0.0f, -0.25f});
        host->run(kBlock);
        const auto curve = curveOf(*host);
        ASSERT_EQ(curve.size(), 513u);
        EXPECT_EQ(curve[256], 0.0f);
        // The figures to seven decimals, within the rounding of the float entries.
        EXPECT_NEAR(curve[384], 0.3572030, 1e-7);
        EXPECT_NEAR(curve[512], 0.4998923, 1e-7);
        EXPECT_EQ(curve[384], static_cast<float>(5.0 * std::sin(2.5 / 3.141592653589793) * 0.1));
        EXPECT_EQ(curve[512], static_cast<float>(5.0 * std::sin(5.0 / 3.141592653589793) * 0.1));
        EXPECT_EQ(curve[0], -curve[512]);
        const auto& out = host->audioOut(s.out);
        ASSERT_GE(out.size(), 8u);
        EXPECT_EQ(out[0], curve[384]);  // 0.25 lands on entry 384
        EXPECT_EQ(out[1], curve[512]);  // at and above 0.5: the last entry
        EXPECT_EQ(out[2], curve[512]);
        EXPECT_EQ(out[3], curve[512]);
        EXPECT_EQ(out[4], curve[0]);    // at and below -0.5: the first
        EXPECT_EQ(out[5], curve[0]);
        EXPECT_EQ(out[6], 0.0f);
        EXPECT_EQ(out[7], curve[128]);
        EXPECT_NEAR(out[4], -0.4998923, 1e-7);
        EXPECT_TRUE(host->errors().empty());
    }
}

TEST(WaveshaperFormula, InterpolatesBetweenEntriesAndHoldsTheEnds) {
    const std::vector<float> input = {0.123f,
                                      -0.3337f,
                                      0.4999f,
                                      std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity()};
    auto host = shaperWith(formulaShapers[1], u"x", input);
    host->run(kBlock);
    const auto curve = curveOf(*host);
    const auto& out = host->audioOut(2);
    EXPECT_NEAR(out[0], 0.123f, 1e-6);
    EXPECT_NEAR(out[1], -0.3337f, 1e-6);
    EXPECT_NEAR(out[2], 0.4999f, 1e-6);
    EXPECT_EQ(out[3], curve[0]); // a NaN sample reads the first entry
    EXPECT_EQ(out[4], curve[512]);
    EXPECT_EQ(out[5], curve[0]);
}

// Whatever a formula computes, every entry is finite: errors give 0, and so do NaN and
// infinite values and values beyond float, in both formula waveshapers.
TEST(WaveshaperFormula, ErrorsAndNonFiniteValuesGiveZeroEntries) {
    std::u16string tooLong = u"x";
    while (tooLong.size() < 600)
        tooLong += u"+x";
    struct Case {
        std::u16string formula;
        std::function<float(int)> entry;
    };
    const auto x = [](int i) { return i * 0.01953125 - 5.0; };
    const Case cases[] = {
        {u"1/x", [&](int i) { return i == 256 ? 0.0f : static_cast<float>(1.0 / x(i) * 0.1); }},
        {u"5 * (x", [](int) { return 0.0f; }},   // a syntax error
        {u"foo(x)", [](int) { return 0.0f; }},
        {u"log(x)", [&](int i) { return i <= 256 ? 0.0f : static_cast<float>(std::log(x(i)) * 0.1); }},
        {u"sqrt(x)", [&](int i) { return i < 256 ? 0.0f : static_cast<float>(std::sqrt(x(i)) * 0.1); }},
        {u"10^40", [](int) { return 0.0f; }},    // beyond float once scaled
        {u"10^38", [](int) { return static_cast<float>(std::pow(10.0, 38.0) * 0.1); }},
        {u"", [](int) { return 0.0f; }},         // counts as "0"
        {tooLong, [](int) { return 0.0f; }},
        {u"x 1 \u00e9", [&](int i) { return static_cast<float>(x(i) * 0.1); }}, // the rest is not read
        {u"x \u00e9", [](int) { return 0.0f; }}, // the token after x is
        {u"\u00e9", [](int) { return 0.0f; }},
    };
    for (const auto& s : formulaShapers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(narrow(s.id) + " " + narrow(c.formula.substr(0, 20)));
            auto host = shaperWith(s, u"x", std::vector<float>(64, 0.3f));
            host->setPin(40, s.text, c.formula); // replaces a working curve
            host->run(kBlock * 2);
            const auto curve = curveOf(*host);
            ASSERT_EQ(curve.size(), 513u);
            EXPECT_TRUE(allFinite(curve));
            for (int i = 0; i < 513; ++i)
                ASSERT_EQ(curve[i], c.entry(i)) << "entry " << i;
            const auto& out = host->audioOut(s.out);
            EXPECT_NEAR(out[39], 0.3f, 1e-6);
        }
    }
}

// The point list "(-5,-5)(-4,-4)...(5,5)" is the identity on [-0.5, 0.5).
TEST(WaveshaperPoints, ElevenPointsOfTheIdentity) {
    auto host = shaperWith(pointShaper, u"(-5,-5)(-4,-4)(-3,-3)(-2,-2)(-1,-1)(0,0)(1,1)(2,2)(3,3)(4,4)(5,5)",
                           {0.1f, -0.37f, 0.25f, -0.5f});
    host->run(kBlock);
    const auto curve = curveOf(*host);
    ASSERT_EQ(curve.size(), 513u);
    for (int i = 0; i < 513; ++i)
        ASSERT_EQ(curve[i], -0.5f + i / 512.0f) << "entry " << i; // exactly
    const auto& out = host->audioOut(1);
    EXPECT_NEAR(out[0], 0.1f, 1e-6);
    EXPECT_NEAR(out[1], -0.37f, 1e-6);
    EXPECT_NEAR(out[2], 0.25f, 1e-6);
    EXPECT_NEAR(out[3], -0.5f, 1e-6);
}

TEST(WaveshaperPoints, ListRules) {
    const auto identity = [](int i) { return -0.5 + i / 512.0; };
    struct Case {
        const char16_t* text;
        std::function<double(int)> entry;
    };
    const Case cases[] = {
        // Points the text does not give sit at +5 V at the last given level.
        {u"(-5,-5)(5,5)", identity},
        {u"(0,2)", [](int) { return 0.2; }},
        {u"(-5,1)(0,-1)", [](int i) { return i < 256 ? 0.1 - 0.2 * i / 256.0 : -0.1; }},
        // A point left of -5 V: the next segment starts at entry 0, nothing before the table.
        {u"(-9,-5)(-5,-5)(5,5)", identity},
        {u"(-1e300,0)(5,5)", [](int i) { return 0.5 - 0.5 * (512 - i) / 512.0; }},
        // A point right of +5 V ends the table; the last entry is the last point's level.
        {u"(-5,-5)(6,0)(7,1)",
         [](int i) { return i < 512 ? -0.5 + 0.5 * i / 563.2 : 0.1; }},
        // Two points at the same x before the end: a flat last segment (no infinite slope).
        {u"(-5,-5)(-4,-4)(-3,-3)(-2,-2)(-1,-1)(0,0)(1,1)(2,2)(3,3)(5,3)(5,5)",
         [&](int i) { return i < 409 ? identity(i) : 0.3; }},
        // A segment that runs backwards is flat and writes nothing new.
        {u"(-5,-5)(3,3)(0,0)(5,5)", identity},
        // Numbers as the C library reads them: blanks, signs, trailing text.
        {u"( -5 , -5 )(+5x,5.0junk)", identity},
        {u"(nan,nan)(5,5)", [](int i) { return i < 512 ? 0.0 : 0.5; }},
        {u"", [](int) { return 0.0; }}, // no points: flat at 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        auto host = shaperWith(pointShaper, c.text, {0.0f});
        host->run(kBlock);
        const auto curve = curveOf(*host);
        ASSERT_EQ(curve.size(), 513u);
        EXPECT_TRUE(allFinite(curve));
        for (int i = 0; i < 513; ++i)
            ASSERT_NEAR(curve[i], c.entry(i), 2e-7) << "entry " << i;
    }
}

// A list without ")" (or with ")" where a point should start) leaves the curve as it was.
TEST(WaveshaperPoints, AListWithoutClosingParenthesisKeepsTheCurve) {
    for (const char16_t* text : {u"(1,2", u")(1,2)", u"(-5,5)(5,-5) ", u"(-5,5)(5,-5))"}) {
        SCOPED_TRACE(narrow(text));
        auto host = shaperWith(pointShaper, u"(-5,-5)(5,5)", std::vector<float>(64, 0.2f));
        host->setPin(40, 2, std::u16string(text));
        host->run(kBlock * 2);
        const auto curve = curveOf(*host);
        for (int i = 0; i < 513; ++i)
            ASSERT_NEAR(curve[i], -0.5 + i / 512.0, 6e-8) << "entry " << i;
        EXPECT_NEAR(host->audioOut(1)[50], 0.2f, 1e-6);
    }
}

// Before any text arrives the shared table is silence; a table of that name that exists with
// another size is refused, and the module outputs silence without touching it.
TEST(WaveshaperTable, FreshTableIsSilenceAndAnotherSizeIsRefused) {
    for (const Shaper& s : {formulaShapers[0], formulaShapers[1], pointShaper}) {
        SCOPED_TRACE(narrow(s.id));
        {
            auto host = hostFor(s.id, 48000.0f, kBlock);
            host->setHandle(kHandle);
            host->setSendInitialValues(false);
            host->connectAudioIn(s.in, std::vector<float>(64, 0.3f), true);
            host->run(kBlock);
            EXPECT_EQ(host->audioOut(s.out), std::vector<float>(kBlock, 0.0f));
            EXPECT_EQ(curveOf(*host), std::vector<float>(513, 0.0f));
        }
        auto host = hostFor(s.id, 48000.0f, kBlock);
        host->setHandle(kHandle);
        char16_t name[40];
        waveshaper::tableName(kHandle, name);
        void* other = nullptr;
        int32_t first = 0;
        ASSERT_EQ(host->allocateSharedMemory(name, &other, -1.0f, 1024, &first), gmpi::MP_OK);
        std::fill_n(static_cast<float*>(other), 256, 7.0f);
        host->setPin(0, s.text, std::u16string(s.text == 2 ? u"(-5,-5)(5,5)" : u"x"));
        host->setPin(kBlock, s.text, std::u16string(s.text == 2 ? u"(-5,5)(5,-5)" : u"-x"));
        host->connectAudioIn(s.in, std::vector<float>(256, 0.3f), true);
        host->run(kBlock * 4);
        EXPECT_EQ(host->audioOut(s.out), std::vector<float>(kBlock * 4, 0.0f));
        EXPECT_EQ(std::vector<float>(static_cast<float*>(other), static_cast<float*>(other) + 256),
                  std::vector<float>(256, 7.0f));
        EXPECT_FALSE(host->errors().empty()); // the host's refusal
    }
}

// The output streams while the input does; on a static input a new curve steps the output
// at the text's time stamp, after which the module sleeps.
TEST(WaveshaperStreaming, OutputFollowsTheInput) {
    for (const Shaper& s : {formulaShapers[0], formulaShapers[1], pointShaper}) {
        SCOPED_TRACE(narrow(s.id));
        const bool points = s.text == 2;
        auto host = hostFor(s.id, 48000.0f, kBlock);
        host->setHandle(kHandle);
        host->setPin(0, s.text, std::u16string(points ? u"(-5,-5)(5,5)" : u"x"));
        host->connectAudioIn(s.in, std::vector<float>(kBlock * 8, 0.25f), false);
        host->setPin(kBlock * 3 + 7, s.text, std::u16string(points ? u"(-5,5)(5,-5)" : u"-x"));
        host->setStreaming(kBlock * 6, s.in, true);
        host->run(kBlock * 8);

        std::vector<std::pair<int64_t, bool>> changes;
        for (const auto& c : host->streamingChanges(s.out))
            changes.emplace_back(c.time, c.streaming);
        ASSERT_GE(changes.size(), 3u);
        EXPECT_EQ(changes[0], std::make_pair(int64_t{0}, true)); // the graph start
        EXPECT_EQ(changes[1], std::make_pair(int64_t{0}, false));
        EXPECT_NE(std::find(changes.begin(), changes.end(), std::make_pair(int64_t{kBlock * 3 + 7}, false)),
                  changes.end());
        EXPECT_EQ(changes.back(), std::make_pair(int64_t{kBlock * 6}, true));

        const auto& out = host->audioOut(s.out);
        EXPECT_NEAR(out[kBlock * 3 + 6], 0.25f, 1e-6);
        EXPECT_NEAR(out[kBlock * 3 + 7], -0.25f, 1e-6);
        EXPECT_FALSE(host->sleepRequests().empty());
    }
}

// Each text change parses the formula once for the 513 points; nothing on the audio thread
// touches the heap once the module is open, whatever the texts.
TEST(WaveshaperFormula, OneParsePerTextAndNoHeapOnTheAudioThread) {
    SdkTestHost host(48000.0f, kBlock);
    const auto& shaper = host.create<KvWaveshaper2Xp>();
    host.setPin(0, 0, std::u16string(u"5 * sin(x/PI)"));
    host.setPin(10, 0, std::u16string(u"tanh(3*x) + max(x, 0)^2 % 2"));
    host.setPin(70, 0, std::u16string(u"1/0"));
    host.setPin(130, 0, std::u16string(500, u'('));
    host.connectAudioIn(1, std::vector<float>(400, 0.1f), true);
    host.setCountAllocations(true);
    host.run(kBlock * 8);
    EXPECT_EQ(shaper.evaluator().parseCount(), 4);
    EXPECT_EQ(host.allocationsDuringProcess(), 0);

    for (const Shaper& s : {formulaShapers[0], pointShaper}) {
        SCOPED_TRACE(narrow(s.id));
        auto other = hostFor(s.id, 48000.0f, kBlock);
        const bool points = s.text == 2;
        other->setPin(0, s.text, std::u16string(points ? u"(-5,-5)(0,1)(5,5)" : u"x^3"));
        other->setPin(50, s.text, std::u16string(points ? u"(-5,1e999)(1,nan)(2,3)(5,-5)" : u"-x + e"));
        other->setPin(90, s.text, std::u16string(400, u'1'));
        other->connectAudioIn(s.in, std::vector<float>(400, -0.2f), true);
        other->setCountAllocations(true);
        other->run(kBlock * 6);
        EXPECT_EQ(other->allocationsDuringProcess(), 0);
    }
}

} // namespace
