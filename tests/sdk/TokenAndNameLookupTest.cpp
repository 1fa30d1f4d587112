// Quoted-token splitting, patch-document scrambling and the attribute name tables.
#include "sdk/StringUtils.h"

#include <gtest/gtest.h>

namespace {

using Tokens = std::vector<std::string>;

// Exercises three kinds of text helper through tables of inputs and expected results. The splitter
// appends the tokens it finds to a list of the caller's, the scrambler changes a string in place
// and is its own inverse, and the name lookups return whether a name was accepted while writing a
// code through their second argument. The lookups write that code for refused names too, so their
// tests check the return value and the code separately.
TEST(SplitQuotedTokens, SplitsOnSpacesAndGroupsQuotes) {
    // Either kind of quote groups text, and the other kind is an ordinary character inside it.
    // Quotes can produce an empty token, which spaces cannot, and a quote left open runs to the
    // end of the text.
    const struct {
        std::string text;
        Tokens tokens;
    } cases[] = {
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"  one   two ", {"one", "two"}},
        {"'it is' \"x 'y'\"", {"it is", "x 'y'"}},
        {"\"\" ''", {"", ""}},
        {"\"unterminated rest", {"unterminated rest"}},
        {"a\tb c", {"a\tb", "c"}},          // a tab inside a token does not end it
        {"\t\n a", {"a"}},                  // but leading white space of any kind is skipped
        {"ab\"cd\"ef", {"ab", "cd", "ef"}}, // a quote ends a bare token and opens a quoted one
        {"", {}},
        {"   ", {}},
        // Bytes above 0x7F (UTF-8) are ordinary token bytes, never white space.
        {"\xC3\xA9t\xC3\xA9 \xA0\x85x", {"\xC3\xA9t\xC3\xA9", "\xA0\x85x"}},
    };
    for (const auto& c : cases) {
        // A new list for each case, since the splitter adds to what is there.
        Tokens out;
        splitQuotedTokens(c.text, out);
        EXPECT_EQ(out, c.tokens) << c.text;
    }
}

TEST(SplitQuotedTokens, AppendsToExistingList) {
    Tokens out{"first"};
    splitQuotedTokens("second 'third'", out);
    EXPECT_EQ(out, (Tokens{"first", "second", "third"}));
}

TEST(UnscrambleText, ChangesEveryByteAndTwiceRestores) {
    std::string all;
    // Covers each byte value, including NUL and those above 0x7F, so the length must come from the
    // string and not from a terminator.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string original = "<Document>" + all + "</Document>";
    std::string text = original;
    unscrambleText(text);
    // Has to stop the test, as the loop indexes both strings by the length of one.
    ASSERT_EQ(text.size(), original.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        EXPECT_EQ(static_cast<unsigned char>(text[i]),
                  static_cast<unsigned char>(original[i]) ^ textScrambleKey);
    EXPECT_NE(text[0], '<'); // a scrambled document never looks like XML
    // XOR with the same key cancels out, (b ^ k) ^ k = b, so one routine serves both directions.
    unscrambleText(text);
    EXPECT_EQ(text, original);
}

struct LookupCase {
    const char* text;
    // The code expected in the output argument, also when the name is refused.
    std::int32_t code;
    bool accepted;
};

TEST(AttributeNameLookup, DatatypeNames) {
    // An empty text is accepted with the same code as "float", and refused names leave that code
    // as well. Text may follow "struct" or "object" after a colon, as in "struct:Colour", but
    // "structx" is refused. Case and trailing spaces count.
    const LookupCase cases[] = {
        {"float", 6, true},       {"int", 8, true},
        {"string", 1, true},      {"string_utf8", 12, true},
        {"blob", 10, true},       {"object", 13, true},
        {"midi", 2, true},        {"bool", 4, true},
        {"enum", 0, true},        {"double", 3, true},
        {"int64", 9, true},       {"struct", 11, true},
        {"blob2", 13, true},      {"struct:Colour", 11, true},
        {"object:Gfx", 13, true}, {"", 6, true},
        {"Float", 6, false},      {"float ", 6, false},
        {"audio", 6, false},      {"struct", 11, true},
        {"structx", 6, false},    {"\xC3\xA9", 6, false},
    };
    for (const auto& c : cases) {
        // A value that no case expects, so a lookup that failed to write its result would be
        // noticed.
        std::int32_t out = -77;
        EXPECT_EQ(parseDatatypeName(c.text, out), c.accepted) << c.text;
        EXPECT_EQ(out, c.code) << c.text;
    }
}

TEST(AttributeNameLookup, ParameterFieldNames) {
    // "Value", the empty text and the refused names all give 0, so the return value alone tells a
    // misspelt name from a real one. A number such as "7" is not taken as a code.
    const LookupCase cases[] = {
        {"Value", 0, true},
        {"ShortName", 1, true},
        {"MenuItems", 3, true},
        {"MenuSelection", 4, true},
        {"RangeMinimum", 5, true},
        {"RangeMaximum", 6, true},
        {"EnumList", 7, true},
        {"FileExtension", 8, true},
        {"IgnoreProgramChange", 9, true},
        {"Private", 10, true},
        {"Automation", 11, true},
        {"Automation Sysex", 12, true},
        {"Default", 13, true},
        {"Grab", 14, true},
        {"Normalized", 15, true},
        {"Hint", 17, true},
        {"", 0, true},
        {"value", 0, false},
        {"7", 0, false},
        {"Normalised", 0, false},
    };
    for (const auto& c : cases) {
        std::int32_t out = -77;
        EXPECT_EQ(parseParameterFieldName(c.text, out), c.accepted) << c.text;
        EXPECT_EQ(out, c.code) << c.text;
    }
}

TEST(AttributeNameLookup, AutomationNames) {
    // Here -1 stands both for the accepted empty text and for refused names. A bare "Voice/" is
    // refused although many names begin with it.
    const LookupCase cases[] = {
        {"CC", 2, true},
        {"RPN", 3, true},
        {"NRPN", 4, true},
        {"Voice/Trigger", 24, true},
        {"Voice/Gate", 20, true},
        {"Voice/Pitch", 19, true},
        {"Voice/VelocityKeyOn", 21, true},
        {"Voice/VelocityKeyOff", 22, true},
        {"Voice/Aftertouch", 23, true},
        {"Voice/Active", 25, true},
        {"Bender", 6, true},
        {"ChannelPressure", 7, true},
        {"Voice/GlideStartPitch", 18, true},
        {"", -1, true},
        {"cc", -1, false},
        {"Voice/", -1, false},
    };
    for (const auto& c : cases) {
        std::int32_t out = -77;
        EXPECT_EQ(parseAutomationName(c.text, out), c.accepted) << c.text;
        EXPECT_EQ(out, c.code) << c.text;
    }
}

} // namespace
