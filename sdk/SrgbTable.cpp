#include "sdk/SrgbTable.h"

namespace {

constexpr double kLn2 = 0.693147180559945309417232121458176568;

// Natural logarithm of y > 0: y = m 2^-k with m in [1, 2), then 2 atanh((m - 1) / (m + 1)).
constexpr double constexprLog(double y) {
    int k = 0;
    while (y < 1.0) {
        y *= 2.0;
        ++k;
    }
    while (y >= 2.0) {
        y /= 2.0;
        --k;
    }
    const double z = (y - 1.0) / (y + 1.0), z2 = z * z;
    double term = z, sum = 0.0;
    for (int n = 1; n < 60; n += 2) {
        sum += term / n;
        term *= z2;
    }
    return 2.0 * sum - k * kLn2;
}

// e^x: x = n ln2 + r with r in [0, ln2), the series of e^r scaled by 2^n.
constexpr double constexprExp(double x) {
    int n = 0;
    while (x < 0.0) {
        x += kLn2;
        --n;
    }
    while (x >= kLn2) {
        x -= kLn2;
        ++n;
    }
    double term = 1.0, sum = 1.0;
    for (int i = 1; i < 30; ++i) {
        term *= x / i;
        sum += term;
    }
    for (; n < 0; ++n)
        sum /= 2.0;
    for (; n > 0; --n)
        sum *= 2.0;
    return sum;
}

constexpr std::array<float, 256> makeTable() {
    std::array<float, 256> table{};
    for (int i = 1; i < 256; ++i) {
        const double c = i / 255.0;
        const double linear = c <= 0.0404482362771082 ? c / 12.92
                                                       : constexprExp(2.4 * constexprLog((c + 0.055) / 1.055));
        table[static_cast<std::size_t>(i)] = static_cast<float>(linear);
    }
    table[255] = 1.0f; // (1.055 / 1.055)^2.4, exactly
    return table;
}

} // namespace

constinit const std::array<float, 256> srgbToLinearTable = makeTable();
