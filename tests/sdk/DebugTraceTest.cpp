// The debug trace: enabled only while a file name is set, filling once without wrapping, and
// written whole at unload.
#include "sdk/DebugTrace.h"

#include "sdk/StringUtils.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises the debug trace through its public calls: a file name switches it on, append stores
// text and reports whether it was kept, and writeFile saves the text and clears the name. The
// helper here returns a trace that is already enabled; its default name is never written, because
// the tests that rely on it do not call writeFile. The last test runs two appenders at once and
// then checks the shared buffer by cutting it back into texts.
std::unique_ptr<DebugTrace> enabledTrace(const std::string& fileName = "unused.txt") {
    auto trace = std::make_unique<DebugTrace>();
    trace->setFileName(fileName);
    return trace;
}

TEST(DebugTrace, DisabledTraceDropsEverythingAndWritesNoFile) {
    EXPECT_FALSE(isDebugTraceEnabled()) << "nothing in the product sets the file name";
    auto trace = std::make_unique<DebugTrace>();
    EXPECT_FALSE(trace->isEnabled());
    EXPECT_FALSE(trace->append("start-up line\n"));
    EXPECT_EQ(trace->used(), 0);
    EXPECT_FALSE(trace->writeFile());

    trace->setFileName("x.txt");
    EXPECT_TRUE(trace->isEnabled());
    // An empty name switches the trace off again, so the append below must be refused just as it
    // was before a name was set.
    trace->setFileName("");
    EXPECT_FALSE(trace->isEnabled());
    EXPECT_FALSE(trace->append("late\n"));
}

// Each row appends a text of that length to one trace, in order.
TEST(DebugTrace, TextsThatNoLongerFitAreDroppedWholeWhileShorterOnesStillFit) {
    struct Step {
        std::size_t length;
        bool stored;
        std::int64_t usedAfter;
    };
    // The results fit a limit of 500000 bytes: with 300000 used, 250000 more would make 550000 and
    // is dropped whole, yet 100000 still fits and gives 400000. An empty text counts as not
    // stored.
    const Step steps[] = {
        {300000, true, 300000},  {250000, false, 300000}, {100000, true, 400000},
        {100001, false, 400000}, {0, false, 400000},      {99999, true, 499999},
        {2, false, 499999},      {1, true, 500000},       {1, false, 500000},
    };
    auto trace = enabledTrace();
    char fill = 'a';
    std::string expected;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.length);
        const std::string text(step.length, fill);
        EXPECT_EQ(trace->append(text), step.stored);
        EXPECT_EQ(trace->used(), step.usedAfter);
        if (step.stored)
            expected += text;
        // Dropped texts use up a letter too, so bytes left by a refused text would show as a
        // letter missing from expected.
        ++fill;
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of half a million
    // characters.
    EXPECT_TRUE(trace->text() == expected);
}

TEST(DebugTrace, FileHoldsExactlyTheStoredTextAndNothingIsWrittenWithoutText) {
    tavrix::test::TempDir dir;
    const std::string path = (dir.path() / "trace.txt").string();

    auto empty = enabledTrace(path);
    EXPECT_FALSE(empty->writeFile());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(empty->isEnabled()) << "the file name is released at unload";

    auto trace = enabledTrace(path);
    trace->append("KV2JUCE_Processor::KV2JUCE_Processor() START.\n");
    // The explicit length 10 carries the text past its zero byte; the file must then hold 46 + 10
    // = 56 bytes.
    trace->append(std::string_view("with\0zero\n", 10));
    EXPECT_TRUE(trace->writeFile());
    EXPECT_EQ(readFileToString(utf8ToWide(path)),
              std::string("KV2JUCE_Processor::KV2JUCE_Processor() START.\nwith\0zero\n", 56));
    EXPECT_FALSE(trace->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    auto unwritable = enabledTrace((dir.path() / "missing-folder" / "trace.txt").string());
    unwritable->append("text");
    EXPECT_FALSE(unwritable->writeFile());
}

TEST(DebugTrace, AppendsFromTwoThreadsEachLandWholeWithoutAllocating) {
    auto trace = enabledTrace();
    constexpr int perThread = 1000;
    std::vector<std::string> texts[2];
    std::size_t total = 0;
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < perThread; ++i) {
            // Lengths vary so that reservations of different sizes interleave.
            std::string text(1, '<');
            // The '>' occurs at the end of a text and nowhere else, which lets the check below cut
            // the buffer apart. For thread 0 and i = 20 the text is "<0:20...>", since 20 % 17
            // gives 3 dots.
            text += std::to_string(t) + ":" + std::to_string(i) + std::string(i % 17, '.') + ">";
            texts[t].push_back(std::move(text));
            total += texts[t].back().size();
        }
    auto appender = [&](int t) {
        // Counting covers just the append loop; the texts were built beforehand because building
        // them allocates.
        tavrix::test::startCountingAllocations();
        for (const std::string& text : texts[t])
            trace->append(text.data(), text.size());
        tavrix::test::stopCountingAllocations();
    };
    tavrix::test::resetCountedAllocations();
    std::thread a(appender, 0), b(appender, 1);
    a.join();
    b.join();
    EXPECT_EQ(tavrix::test::countedAllocations(), 0);

    EXPECT_EQ(trace->used(), static_cast<std::int64_t>(total));
    // The buffer splits back into exactly the texts appended, each whole.
    std::multiset<std::string> found;
    const std::string_view all = trace->text();
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('>', start);
        ASSERT_NE(end, std::string_view::npos);
        found.emplace(all.substr(start, end + 1 - start));
        start = end + 1;
    }
    std::multiset<std::string> expected;
    for (const auto& list : texts)
        expected.insert(list.begin(), list.end());
    EXPECT_TRUE(found == expected);
}

} // namespace
