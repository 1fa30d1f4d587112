// Value <-> text conversions of every value type and the base64 codec of blob values.
#include "sdk/ValueText.h"
#include "sdk/StringUtils.h"
#include "tests/support/LocaleParamTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(Base64, EncodesStandardAlphabetWithPadding) {
    const struct {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xFF\xFE", 3), "AP/+"},
        {std::string("\xFB\xEF\xBE", 3), "++++"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
    }
    EXPECT_EQ(base64Encode(nullptr, 4), "");
}

TEST(Base64, DecodesLenientlyWithoutErrors) {
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"Zg", "f"},                                 // missing padding
        {"Zm8", "fo"},                               // a shorter last group
        {"Z", "d"},                                  // a group of one character yields one byte
        {"Zg==Zm8=", "f"},                           // decoding ends at the first "="
        {"Zm9v=AAA", std::string("foo\xFC\0\0", 6)}, // "=" in a first place is outside the alphabet
        {"Z!==", "g"},                               // outside the alphabet: all bits set
        {"!!!!", "\xFF\xFF\xFF"},
        {"Zm 9v", "fo\xFD\xBC"}, // nothing is skipped, not even a space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
        // Into a buffer: the same bytes, the whole length, never past the capacity.
        uint8_t buffer[8];
        std::fill(std::begin(buffer), std::end(buffer), uint8_t{0xAA});
        EXPECT_EQ(base64DecodeBuffer(c.text, buffer, sizeof buffer), c.bytes.size()) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), c.bytes.size()), c.bytes) << c.text;
        std::fill(std::begin(buffer), std::end(buffer), uint8_t{0xAA});
        EXPECT_EQ(base64DecodeBuffer(c.text, buffer, 1), c.bytes.size()) << c.text;
        EXPECT_EQ(buffer[1], 0xAA) << "nothing written past the capacity: " << c.text;
        EXPECT_EQ(base64DecodeBuffer(c.text, nullptr, 0), c.bytes.size()) << c.text;
    }
}

TEST(Base64, DecoderNeverReadsPastTheEndOfItsText) {
    // Texts held in heap blocks of exactly their length (no terminator): an over-read is
    // caught by the address sanitizer, and the results must not depend on what follows.
    const std::string source = "Zm9vYmFy";
    const std::string expected[] = {"", "d", "f", "fo", "foo", "foo`", "foob", "fooba", "foobar"};
    for (std::size_t n = 1; n <= source.size(); ++n) {
        auto block = std::make_unique<char[]>(n);
        std::copy_n(source.data(), n, block.get());
        EXPECT_EQ(base64Decode(std::string_view(block.get(), n)), expected[n]) << n;
    }
    // Decoding part of a longer text gives the same as decoding that part alone.
    const std::string longer = "Zm9vYmFy";
    EXPECT_EQ(base64Decode(std::string_view(longer).substr(0, 5)), base64Decode("Zm9vY"));
}

class ValueTextConversions : public tavrix::test::LocaleParamTest {};

TEST_P(ValueTextConversions, IntegersAndBools) {
    const struct {
        const char* text;
        std::int32_t integer;
        bool flag;
    } cases[] = {
        {"12", 12, true}, {"12abc", 12, true}, {"abc", 0, false}, {"  -7", -7, true},
        {"+3", 3, true},  {"2", 2, true},      {"0", 0, false},   {"yes", 0, false},
        {"", 0, false},   {"0.9", 0, false},   {"1e3", 1, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(intFromText(c.text), c.integer) << c.text;
        EXPECT_EQ(intFromWideText(utf8ToWide(c.text)), c.integer) << c.text;
        EXPECT_EQ(boolFromText(c.text), c.flag) << c.text;
        EXPECT_EQ(boolFromWideText(utf8ToWide(c.text)), c.flag) << c.text;
    }
    EXPECT_EQ(intToText(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(intToText(1000000), "1000000");
    EXPECT_EQ(boolToText(true), "1");
    EXPECT_EQ(boolToText(false), "0");
}

TEST_P(ValueTextConversions, FloatsUseGeneralFormatAndReadBack) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.1f, "0.1"},         {1000000.0f, "1e+06"}, {0.5f, "0.5"},
        {-2.5f, "-2.5"},       {0.0f, "0"},           {1234567.0f, "1.23457e+06"},
        {123456.0f, "123456"}, {1e-5f, "1e-05"},      {20000.0f, "20000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floatToText(c.value), c.text);
        EXPECT_EQ(ValueText<float>::toText(c.value), c.text);
    }
    EXPECT_EQ(floatFromText("1e+06"), 1000000.0f);
    EXPECT_EQ(floatFromText(" 0.25dB"), 0.25f);
    EXPECT_EQ(floatFromText("2,5"), 2.0f);
    EXPECT_EQ(floatFromText("none"), 0.0f);
    EXPECT_EQ(floatFromWideText(u"-0.75"), -0.75f);
    EXPECT_EQ(floatFromWideText(u"3,5"), 3.0f);
    EXPECT_EQ(floatFromText("0.1"), 0.1f); // narrowed from the double reading
}

TEST_P(ValueTextConversions, TextsAndBlobs) {
    const std::string utf8 = "Loud \xE2\x86\x92 \xF0\x9F\x8E\xB9";
    const std::u16string wide = u"Loud \u2192 \U0001F3B9";
    EXPECT_EQ(stringToText(utf8), utf8);
    EXPECT_EQ(stringFromText(utf8), utf8);
    EXPECT_EQ(stringFromWideText(wide), utf8);
    EXPECT_EQ(wstringToText(wide), utf8);
    EXPECT_EQ(wstringFromText(utf8), wide);
    EXPECT_EQ(ValueText<std::u16string>::fromText(ValueText<std::u16string>::toText(wide)), wide);

    const MpBlob blob(5, "\x01\x02\x03\xFF\x00");
    EXPECT_EQ(blobToText(blob), "AQID/wA=");
    EXPECT_EQ(blobFromText("AQID/wA="), blob);
    EXPECT_EQ(blobToText(MpBlob()), "");
    EXPECT_EQ(blobFromText("").size(), 0);
    EXPECT_EQ(ValueText<MpBlob>::fromText(ValueText<MpBlob>::toText(blob)), blob);

    const std::string narrow = "abc";
    const std::u16string wideText = u"abc";
    EXPECT_STREQ(stringCStr(narrow), "abc");
    EXPECT_EQ(stringCStr(blob), reinterpret_cast<const char*>(blob.data()));
    EXPECT_EQ(std::u16string(wstringCStr(wideText)), u"abc");
}

INSTANTIATE_TEST_SUITE_P(Locales, ValueTextConversions, tavrix::test::bothLocales(),
                         tavrix::test::localeName);

} // namespace
