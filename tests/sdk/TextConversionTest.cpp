// UTF-8 <-> UTF-16 conversions: round trips, invalid input, null and empty texts.
#include "sdk/StringUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

// Checks the conversions between UTF-8 and UTF-16 by feeding tables of texts to them and comparing
// code units exactly. Valid texts go through each conversion form and back, so the string,
// byte-range and buffer forms are held to the same result. Ill-formed input in either direction
// must yield replacement characters instead of an error, and the remaining tests fix the edges: a
// full or absent buffer, null pointers and embedded NULs.
struct RoundTripCase {
    const char* label;
    std::string utf8;
    std::u16string utf16;
};

class Utf8Utf16RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(Utf8Utf16RoundTrip, ConvertsBothWaysUnchanged) {
    const auto& c = GetParam();
    EXPECT_EQ(utf8ToWide(c.utf8), c.utf16);
    EXPECT_EQ(utf8BytesToWide(c.utf8.data(), c.utf8.size()), c.utf16);
    EXPECT_EQ(wideToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(wstringToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(wideToUtf8(utf8ToWide(c.utf8)), c.utf8);
    char buffer[16] = {};
    // Has to stop the test: the string built from buffer below reads this many bytes and would run
    // past the array.
    ASSERT_LE(c.utf8.size(), sizeof buffer);
    EXPECT_EQ(wideToUtf8Buffer(c.utf16, buffer, sizeof buffer), c.utf8.size());
    EXPECT_EQ(std::string(buffer, c.utf8.size()), c.utf8);
}

// Two details of the literals matter. "\x9F" and "e" are separate because a hex escape would take
// the e as another digit, and the embedded NUL needs explicit lengths, since a plain literal would
// end at it.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Utf16RoundTrip,
    ::testing::Values(RoundTripCase{"empty", "", u""}, RoundTripCase{"ascii", "Gain dB", u"Gain dB"},
                      RoundTripCase{"twoByte",
                                    "Gr\xC3\xB6\xC3\x9F"
                                    "e",
                                    u"Gr\u00F6\u00DFe"},
                      RoundTripCase{"threeByte", "\xE2\x82\xAC 5 \xE6\x97\xA5", u"\u20AC 5 \u65E5"},
                      RoundTripCase{"beyondBmp", "a\xF0\x9F\x8E\xB9z", u"a\U0001F3B9z"},
                      RoundTripCase{"highestCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                      RoundTripCase{"lastBmp", "\xEF\xBF\xBF", u"\uFFFF"},
                      RoundTripCase{"embeddedNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const auto& info) { return info.param.label; });

TEST(Utf8Utf16RoundTrip, BeyondBmpBecomesSurrogatePair) {
    // U+1F3B9 less 0x10000 is 0xF3B9. Its upper ten bits, 0x3C, are added to 0xD800 and its lower
    // ten, 0x3B9, to 0xDC00.
    const std::u16string wide = utf8ToWide("\xF0\x9F\x8E\xB9");
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[0], 0xD83C);
    EXPECT_EQ(wide[1], 0xDFB9);
}

struct InvalidUtf8Case {
    const char* label;
    std::string utf8;
    std::u16string expected;
};

class InvalidUtf8 : public ::testing::TestWithParam<InvalidUtf8Case> {};

// Each maximal ill-formed subpart becomes exactly one U+FFFD; valid text around it survives.
TEST_P(InvalidUtf8, BecomesReplacementCharacters) {
    const auto& c = GetParam();
    EXPECT_EQ(utf8ToWide(c.utf8), c.expected);
}

// The number of marks depends on how far a sequence could still have become valid. E2 82 is a
// proper beginning, so it is replaced as one; E0 80, ED A0 and F4 90 already fail at the second
// byte, so each byte counts alone. In the last case the three bytes before C3 give one mark and C3
// A9 is still read as a character.
INSTANTIATE_TEST_SUITE_P(
    Sequences, InvalidUtf8,
    ::testing::Values(InvalidUtf8Case{"strayContinuation", "a\x80z", u"a\uFFFDz"},
                      InvalidUtf8Case{"latin1Byte", "caf\xE9", u"caf\uFFFD"},
                      InvalidUtf8Case{"truncatedAtEnd", "ab\xE2\x82", u"ab\uFFFD"},
                      InvalidUtf8Case{"truncatedBeforeAscii", "\xE2\x82z", u"\uFFFDz"},
                      InvalidUtf8Case{"overlongSlash", "\xC0\xAF", u"\uFFFD\uFFFD"},
                      InvalidUtf8Case{"overlongThreeByte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
                      InvalidUtf8Case{"encodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      InvalidUtf8Case{"aboveMaximum", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      InvalidUtf8Case{"invalidLeadBytes", "\xF5\xFF", u"\uFFFD\uFFFD"},
                      InvalidUtf8Case{"truncatedFourByteThenValid", "\xF0\x9F\x8E\xC3\xA9", u"\uFFFD\u00E9"}),
    [](const auto& info) { return info.param.label; });

TEST(Utf16ToUtf8, UnpairedSurrogatesBecomeReplacementCharacters) {
    const struct {
        std::u16string wide;
        std::string utf8;
    } cases[] = {
        {std::u16string{u'a', char16_t(0xD83C)}, "a\xEF\xBF\xBD"},
        {std::u16string{char16_t(0xDFB9), u'b'}, "\xEF\xBF\xBD"
                                                 "b"},
        {std::u16string{char16_t(0xD83C), u'x', char16_t(0xDFB9)}, "\xEF\xBF\xBDx\xEF\xBF\xBD"},
        {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wideToUtf8(c.wide), c.utf8);
        char buffer[16] = {};
        // The arguments are evaluated before the string is built, so buffer is already filled when
        // it is read, and the returned count sets the length.
        EXPECT_EQ(std::string(buffer, wideToUtf8Buffer(c.wide, buffer, sizeof buffer)), c.utf8);
    }
}

// The buffer form writes what fits and reports the whole length, so a caller sees the cut.
TEST(Utf16ToUtf8, BufferFormNeverWritesPastItsCapacity) {
    char buffer[8];
    // The filler makes untouched bytes visible.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    EXPECT_EQ(wideToUtf8Buffer(u"ab\u20AC", buffer, 4), 5u); // the euro sign needs three bytes
    // The cut falls inside the euro sign, so the written part may end in an incomplete sequence.
    // No terminator follows it: the fifth byte is still the filler.
    EXPECT_EQ(std::string(buffer, 8), "ab\xE2\x82####");
    // A capacity of 0 allows a null buffer, which gives the needed length without writing.
    EXPECT_EQ(wideToUtf8Buffer(u"abc", nullptr, 0), 3u);
    EXPECT_EQ(wideToUtf8Buffer(u"", buffer, sizeof buffer), 0u);
}

TEST(CStringToWide, NullAndEmptyGiveEmptyText) {
    EXPECT_EQ(utf8CStringToWide(nullptr), u"");
    EXPECT_EQ(utf8CStringToWide(""), u"");
    // The null pointer decides here; the length of 5 must not lead to a read.
    EXPECT_EQ(utf8BytesToWide(nullptr, 5), u"");
    EXPECT_EQ(ansiToWide(nullptr), u"");
    EXPECT_EQ(ansiToWide(""), u"");
}

TEST(CStringToWide, StopsAtNulAndTreatsSystemTextAsUtf8) {
    // The array goes on after the NUL, so a conversion that used the array's size would bring out
    // the hidden part.
    const char text[] = "Pr\xC3\xA9set\0hidden";
    EXPECT_EQ(utf8CStringToWide(text), u"Pr\u00E9set");
    EXPECT_EQ(ansiToWide(text), u"Pr\u00E9set");
    EXPECT_EQ(utf8CStringToWide("\xF0\x9F\x8E\xB9"), u"\U0001F3B9");
}

} // namespace
