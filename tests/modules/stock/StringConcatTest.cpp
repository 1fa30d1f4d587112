// "KV StringConcat": joins its two texts, sends the result when it changes, and hands its two
// diagnostic lines to the installed sink.
#include "tests/modules/stock/StockTestSupport.h"

#include "modules/stock/StringConcat.h"

using namespace tavrix::test;

namespace {

std::vector<std::string> narrowLines;
std::vector<std::u16string> wideLines;

void captureLines(std::string_view narrow, std::u16string_view wide) {
    narrowLines.emplace_back(narrow);
    wideLines.emplace_back(wide);
}

TEST(StringConcat, JoinsItsTextsAndReportsThem) {
    narrowLines.clear();
    wideLines.clear();
    setStringConcatDiagnosticSink(&captureLines);
    auto host = hostFor(u"KV StringConcat");
    host->setPin(0, 0, u"Gr\u00FC");
    host->setPin(5, 1, u"\u00DF");
    host->setPin(9, 0, u"Gr\u00FC"); // the same text again: nothing new to send
    host->run(64);
    setStringConcatDiagnosticSink(nullptr);

    const auto values = host->outputValues<std::u16string>(2);
    const std::vector<std::pair<int64_t, std::u16string>> expected = {
        {0, u""}, {0, u"Gr\u00FC"}, {5, u"Gr\u00FC\u00DF"}};
    EXPECT_EQ(values, expected);

    ASSERT_EQ(narrowLines.size(), 3u); // one pair per time stamp with a change
    EXPECT_EQ(narrowLines[1], "KV StringConcat (cout): 'Gr\xC3\xBC'\n '\xC3\x9F'\n");
    EXPECT_EQ(wideLines[1], u"KV StringConcat (wcout): 'Gr\u00FC'\n '\u00DF'\n");
    EXPECT_EQ(narrowLines[0], "KV StringConcat (cout): 'Gr\xC3\xBC'\n ''\n");

    // Without a sink nothing is composed, and the texts still join.
    host->setPin(host->now() + 1, 1, u"!");
    host->run(64);
    EXPECT_EQ(narrowLines.size(), 3u);
    EXPECT_EQ(host->lastOutput<std::u16string>(2), u"Gr\u00FC!");
}

} // namespace
