// A test fixture for conversions that must not depend on the process locale: each test of
// the suite runs once under the classic locale and once under a comma-decimal locale.
//   class MyText : public tavrix::test::LocaleParamTest {};
//   INSTANTIATE_TEST_SUITE_P(Locales, MyText, tavrix::test::bothLocales(), tavrix::test::localeName);
#pragma once
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tavrix::test {

enum class LocaleKind { Classic, CommaDecimal };

inline auto bothLocales() {
    return ::testing::Values(LocaleKind::Classic, LocaleKind::CommaDecimal);
}

inline std::string localeName(const ::testing::TestParamInfo<LocaleKind>& info) {
    return info.param == LocaleKind::Classic ? "Classic" : "CommaDecimal";
}

// Switches to a comma-decimal locale for the comma-decimal run, and skips that run on a
// machine that has none.
class LocaleParamTest : public ::testing::TestWithParam<LocaleKind> {
protected:
    void SetUp() override {
        if (GetParam() == LocaleKind::CommaDecimal) {
            locale_ = std::make_unique<ScopedCommaLocale>();
            if (!locale_->active())
                GTEST_SKIP() << "no comma-decimal locale on this machine";
        }
    }

private:
    std::unique_ptr<ScopedCommaLocale> locale_;
};

} // namespace tavrix::test
