// The sRGB-to-linear table: every entry against the formula computed with the C library, the
// ends, and the codes around the end of the linear segment.
#include "sdk/SrgbTable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(SrgbTable, EveryEntryIsTheLinearValueOfItsCode) {
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        const double c = i / 255.0;
        const double want = c <= 0.0404482362771082 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        const float f = srgbToLinearTable[static_cast<std::size_t>(i)];
        // The float nearest the double value (one unit in the last place for a tie).
        EXPECT_LE(std::abs(f - want), std::abs(std::nextafter(static_cast<float>(want), 2.0f) - static_cast<float>(want)));
    }
}

TEST(SrgbTable, EndsAndTheLinearSegment) {
    struct Case {
        int code;
        double about, halfLastDigit;
    };
    for (const Case& c : {Case{1, 0.000304, 5e-7}, Case{10, 0.003035, 5e-7}, Case{11, 0.003347, 5e-7},
                          Case{128, 0.21586, 5e-6}}) {
        SCOPED_TRACE(c.code);
        EXPECT_NEAR(srgbToLinearTable[static_cast<std::size_t>(c.code)], c.about, c.halfLastDigit);
    }
    EXPECT_EQ(srgbToLinearTable[0], 0.0f);
    EXPECT_EQ(srgbToLinearTable[255], 1.0f);
    // Code 10 is still on the straight segment, 11 on the curve.
    EXPECT_FLOAT_EQ(srgbToLinearTable[10], static_cast<float>(10.0 / 255.0 / 12.92));
    EXPECT_GT(srgbToLinearTable[11], static_cast<float>(11.0 / 255.0 / 12.92));
    for (int i = 1; i < 256; ++i)
        EXPECT_GT(srgbToLinearTable[static_cast<std::size_t>(i)], srgbToLinearTable[static_cast<std::size_t>(i - 1)]) << i;
}

} // namespace
