// Raw values by pin data type: text to raw bytes and back, colours, and the fixed-width
// readers that never copy more than the type's width.
#include "engine/patch/RawValues.h"
#include "sdk/StringUtils.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LocaleParamTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Gives the bytes of a value as a string, so the tables below can state expected raw data by type
// and number.
template <class T> std::string raw(T v) {
    return rawFromValue<T>(v);
}

// Four floats in the order red, green, blue, alpha: the 16 raw bytes of a colour.
std::string floats(float r, float g, float b, float a) {
    const float v[4] = {r, g, b, a};
    return std::string(reinterpret_cast<const char*>(v), sizeof v);
}

// Runs its tests once per locale, because number text must read and print the same whatever
// decimal sign the locale uses.
class RawValueText : public tavrix::test::LocaleParamTest {};

TEST_P(RawValueText, TextToRawByType) {
    // Numbers are read up to the first character that does not fit: "3.7" as an enum is 3,
    // "-12abc" is -12, and "2,5" is 2.0 because the comma ends the number. A bool is true for a
    // non-zero number, so "yes" and "true", which hold none, give 0. A colour needs the metadata
    // "color" exactly. MIDI and unknown types give no bytes. Raw strings with zero bytes carry an
    // explicit length, as a plain literal would end at the first zero.
    const struct {
        int datatype;
        const char* text;
        const char* metadata;
        std::string raw;
    } cases[] = {
        {DT_ENUM, "3.7", "", raw<std::int32_t>(3)}, // enum values are 4 bytes
        {DT_ENUM, " -2 items", "", raw<std::int32_t>(-2)},
        {DT_ENUM, "70000", "", raw<std::int32_t>(70000)},
        {DT_BOOL, "2", "", std::string("\x01", 1)},
        {DT_BOOL, "yes", "", std::string("\x00", 1)},
        {DT_BOOL, "true", "", std::string("\x00", 1)},
        {DT_INT, "-12abc", "", raw<std::int32_t>(-12)},
        {DT_INT, "none", "", raw<std::int32_t>(0)},
        {DT_INT64, "8589934592", "", raw<std::int64_t>(8589934592LL)},
        {DT_DOUBLE, "0.1", "", raw<double>(0.1)},
        {DT_DOUBLE, "2,5", "", raw<double>(2.0)},
        {DT_FLOAT, "0.1", "", raw<float>(0.1f)},
        {DT_AUDIO, "-1e+06", "", raw<float>(-1e6f)},
        {DT_TEXT, "A\xC3\xA9", "", std::string("A\0\xE9\0", 4)},
        {DT_TEXT8, "A\xC3\xA9", "", "A\xC3\xA9"},
        {DT_BLOB, "AQID", "", "\x01\x02\x03"},
        {DT_BLOB2, "AQI=", "", "\x01\x02"},
        {DT_CLASS, "#FF0000", "color", floats(1.0f, 0.0f, 0.0f, 1.0f)},
        {DT_CLASS, "#FF0000", "colour", ""},
        {DT_MIDI, "90 40 7F", "", ""},
        {7, "5", "", ""},
        {99, "5", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textToRaw(c.datatype, c.text, c.metadata), c.raw) << c.datatype << " '" << c.text << "'";
}

TEST_P(RawValueText, RawToTextByType) {
    // Floating-point text has six significant digits, so 1234567 prints as 1.23457e+06. Wide text
    // is two bytes per unit, low byte first: E9 00 becomes the UTF-8 pair C3 A9. Types without a
    // text form give an empty string.
    const struct {
        int datatype;
        std::string raw;
        const char* text;
    } cases[] = {
        {DT_ENUM, raw<std::int32_t>(-3), "-3"},
        {DT_ENUM, raw<std::int32_t>(70000), "70000"},
        {DT_BOOL, std::string("\x01", 1), "1"},
        {DT_BOOL, std::string("\x00", 1), "0"},
        {DT_INT, raw<std::int32_t>(-2147483647 - 1), "-2147483648"},
        {DT_INT64, raw<std::int64_t>(-8589934592LL), "-8589934592"},
        {DT_FLOAT, raw<float>(0.1f), "0.1"},
        {DT_FLOAT, raw<float>(1234567.0f), "1.23457e+06"},
        {DT_AUDIO, raw<float>(0.5f), "0.5"},
        {DT_DOUBLE, raw<double>(1e6), "1e+06"},
        {DT_DOUBLE, raw<double>(-0.25), "-0.25"},
        {DT_TEXT, std::string("A\0\xE9\0", 4), "A\xC3\xA9"},
        {DT_TEXT, std::string("A\0B", 3), "A"}, // a trailing odd byte is not a code unit
        {DT_TEXT8, "A\xC3\xA9", "A\xC3\xA9"},
        {DT_BLOB, "\x01\x02\x03", "AQID"},
        {DT_BLOB2, "", ""},
        {DT_MIDI, "\x90\x40\x7F", ""},
        {DT_CLASS, floats(1, 0, 0, 1), ""},
        {42, "abc", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rawToText(c.datatype, c.raw), c.text) << c.datatype;
    // A null pointer counts as no data whatever size comes with it: zero for a number, empty for
    // text.
    EXPECT_EQ(rawToText(DT_FLOAT, nullptr, 4), "0");
    EXPECT_EQ(rawToText(DT_TEXT, nullptr, 8), "");
}

TEST_P(RawValueText, TextValuesRoundTripThroughRawBytes) {
    // Covers characters of one to four UTF-8 bytes; the four-byte one needs two UTF-16 units. The
    // literal is split before "e" because a hex escape would otherwise take that letter as another
    // digit.
    for (const char* text : {"", "Init",
                             "Gr\xC3\xB6\xC3\x9F"
                             "e \xE2\x82\xAC",
                             "\xF0\x9F\x8E\xB9 keys"}) {
        for (int datatype : {DT_TEXT, DT_TEXT8})
            EXPECT_EQ(rawToText(datatype, textToRaw(datatype, text, "")), text) << datatype;
    }
    // These texts are already in the form the writer produces. "1000000" would not survive, since
    // it comes back as "1e+06".
    for (const char* text : {"0", "-7", "123456", "0.5", "1e+06", "-0.001"}) {
        for (int datatype : {DT_FLOAT, DT_DOUBLE})
            EXPECT_EQ(rawToText(datatype, textToRaw(datatype, text, "")), text) << datatype;
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, RawValueText, tavrix::test::bothLocales(), tavrix::test::localeName);

TEST(ParseColour, AcceptsSixAndEightHexDigits) {
    // Alpha is a plain fraction, 0x80 / 0xFF = 128 / 255, while the colour channels go through the
    // sRGB table.
    const float half = 128.0f / 255.0f;
    // At most one '#', then an optional 0x, then exactly six or eight hex digits. With eight,
    // alpha comes first: 0x80FFFFFF is white at alpha 128/255. With six, alpha is 1. In #00808080
    // each channel is 128, which the table turns into 0.215861. Other lengths, a second '#',
    // spaces and non-hex letters give an empty string.
    const struct {
        const char* text;
        std::string raw;
    } cases[] = {
        {"#FF0000", floats(1, 0, 0, 1)},
        {"00ff00", floats(0, 1, 0, 1)},
        {"0x0000Ff", floats(0, 0, 1, 1)},
        {"#0X000000", floats(0, 0, 0, 1)},
        {"0x80FFFFFF", floats(1, 1, 1, half)},
        {"#00808080", floats(0.215861f, 0.215861f, 0.215861f, 0)},
        {"#FFF", ""},
        {"#GG0000", ""},
        {"", ""},
        {"#", ""},
        {"FF00000", ""},
        {"#FF000000FF", ""},
        {"##FF0000", ""},
        {"0x", ""},
        {"#FF 000", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseColour(c.text), c.raw) << c.text;
}

TEST(SrgbToLinear, TableEntries) {
    // Only the low 8 bits of the index count: 256 wraps to 0, -1 to 255, and 0x114 to 0x14, which
    // is 20.
    const struct {
        int index;
        float value;
    } cases[] = {
        {0, 0.0f},   {1, 0.000304f}, {10, 0.003035f}, {20, 0.006995f},    {128, 0.215861f},
        {255, 1.0f}, {256, 0.0f},    {-1, 1.0f},      {0x114, 0.006995f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(srgbToLinear(c.index), c.value) << c.index;
    // Strictly rising, so no two levels share a linear value.
    for (int i = 1; i < 256; ++i)
        EXPECT_GT(srgbToLinear(i), srgbToLinear(i - 1)) << i;
}

TEST(RawFixedWidth, CopiesAtMostTheWidthAndZeroExtends) {
    // Handed more bytes than the type holds: only the type's width is read.
    const unsigned char wide[12] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAA, 0xBB, 0xCC, 0xDD};
    // The first byte is the lowest: 01 02 03 04 reads as 0x04030201.
    EXPECT_EQ(rawValueTo<std::int32_t>(wide, 12), 0x04030201);
    EXPECT_EQ(rawValueTo<std::int64_t>(wide, 12), 0x0807060504030201LL);
    EXPECT_EQ(rawValueTo<std::uint8_t>(wide, 12), 0x01);
    // Handed fewer: the rest is zero.
    EXPECT_EQ(rawValueTo<std::int32_t>(wide, 2), 0x0201);
    // The missing bytes are filled with zeros, not with the sign: FF FF read as an int32 is 65535,
    // not -1.
    const unsigned char minusOne16[2] = {0xFF, 0xFF};
    EXPECT_EQ(rawValueTo<std::int32_t>(minusOne16, 2), 0xFFFF);
    EXPECT_EQ(rawValueTo<std::int64_t>(wide, 3), 0x030201);
    // A size of zero, a null pointer and a negative size all count as no bytes and give zero.
    EXPECT_EQ(rawValueTo<double>(wide, 0), 0.0);
    EXPECT_EQ(rawValueTo<float>(nullptr, 4), 0.0f);
    EXPECT_EQ(rawValueTo<std::int32_t>(wide, -4), 0);

    // The reader of an exactly sized heap value never touches bytes beyond it.
    auto two = std::make_unique<unsigned char[]>(2);
    // The heap block is exactly two bytes, so a memory checker can notice an 8-byte read from it.
    two[0] = 7;
    two[1] = 0;
    EXPECT_EQ(rawValueTo<std::int64_t>(two.get(), 2), 7);
    EXPECT_EQ(rawToText(DT_INT64, two.get(), 2), "7");
    // Bytes 07 00 widened to a double make a tiny denormal, so the expected text is computed
    // rather than spelled out.
    EXPECT_EQ(rawToText(DT_DOUBLE, two.get(), 2), formatGeneral(rawValueTo<double>(two.get(), 2)));
    // The first four of the twelve bytes are 0x04030201, which is 67305985 in decimal.
    EXPECT_EQ(rawToText(DT_ENUM, wide, 12), "67305985");
}

TEST(RawFixedWidth, BoolsReadFourByteValuesOrTheFirstByte) {
    // 256 has a zero low byte, so a 4-byte bool must be tested as a whole number and not by its
    // first byte.
    const std::int32_t two = 2, twoFiftySix = 256;
    const unsigned char byteTwo = 2, zero = 0;
    EXPECT_TRUE(rawValueTo<bool>(&two, 4));
    EXPECT_TRUE(rawValueTo<bool>(&twoFiftySix, 4));
    EXPECT_TRUE(rawValueTo<bool>(&byteTwo, 1));
    EXPECT_FALSE(rawValueTo<bool>(&zero, 1));
    EXPECT_FALSE(rawValueTo<bool>(&two, 0));
    EXPECT_EQ(raw<bool>(true), std::string("\x01", 1));
}

TEST(RawFixedWidth, WritingAndReadingAllocateNothing) {
    unsigned char buffer[8];
    // Collects every result and is checked at the end, so the calls cannot be optimised away.
    std::int64_t total = 0;
    {
        tavrix::test::ScopedAllocationCount count;
        for (int i = 0; i < 100; ++i) {
            total += writeRawValue<std::int32_t>(i, buffer);
            total += rawValueTo<std::int32_t>(buffer, 4);
            total += writeRawValue<double>(i * 0.5, buffer);
            total += static_cast<std::int64_t>(rawValueTo<double>(buffer, 8));
            total += writeRawValue<bool>(i & 1, buffer);
            total += rawValueTo<bool>(buffer, 1);
        }
        EXPECT_EQ(count.count(), 0);
    }
    EXPECT_GT(total, 0);
}

TEST(RawTypedValues, WideTextBlobAndText8FromRawAndBack) {
    // Three UTF-16 units, 'A' and a surrogate pair, hence 6 bytes.
    const std::u16string text = u"A\U0001F3B9";
    const std::string bytes = rawFromWideString(text);
    EXPECT_EQ(rawSize(text), 6);
    EXPECT_EQ(bytes.size(), 6u);
    EXPECT_EQ(wideStringFromRaw(bytes.data(), 6), text);
    // Five bytes hold two whole units. The cut falls inside the surrogate pair and leaves its
    // first half, as units are not checked for pairing.
    EXPECT_EQ(wideStringFromRaw(bytes.data(), 5), text.substr(0, 2));
    EXPECT_EQ(wideStringFromRaw(bytes.data(), 0), u"");
    EXPECT_EQ(wideStringFromRaw(nullptr, 6), u"");

    const MpBlob blob = blobFromRaw("\x01\x02\x03", 3);
    EXPECT_EQ(rawSize(blob), 3);
    EXPECT_EQ(rawFromBlob(blob), "\x01\x02\x03");
    // A length of zero or less gives an empty blob, even though the pointer is valid.
    EXPECT_EQ(blobFromRaw("abc", 0).size(), 0);
    EXPECT_EQ(blobFromRaw("abc", -1).size(), 0);

    // Six bytes for five characters: the size counts bytes.
    const std::string t8 = text8FromRaw("h\xC3\xA9llo", 6);
    EXPECT_EQ(t8, "h\xC3\xA9llo");
    EXPECT_EQ(rawSize(t8), 6);
    EXPECT_EQ(text8FromRaw("abc", -2), "");
}

} // namespace
