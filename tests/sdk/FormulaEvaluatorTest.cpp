// The formula evaluator: values and the parser's quirks, error codes with their record,
// variables and assignments, the limits (length, names, arguments, nesting), a formula parsed
// once and evaluated many times, and evaluation without the heap and without the locale.
#include "sdk/Evaluator.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/LocaleParamTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

constexpr double kPi = 3.141592653589793;

struct Outcome {
    int32_t code;
    double result;
    int32_t assigned;
};

Outcome run(Evaluator& e, std::string_view formula) {
    Outcome o{-1, -1.0, -1};
    o.code = e.evaluate(formula, o.result, o.assigned);
    return o;
}

class FormulaValues : public tavrix::test::LocaleParamTest {};

TEST_P(FormulaValues, ComputeAsTheGrammarReadsThem) {
    struct Case {
        const char* formula;
        double value;
    };
    const Case cases[] = {
        // Precedence, signs and the power's quirks.
        {"1+2*3", 7.0},
        {"(1+2)*3", 9.0},
        {"10/4", 2.5},
        {"7 % 3", 1.0},
        {"-7 % 3", -1.0},
        {"2*-3", -6.0},
        {"2+-3", -1.0},
        {"2--3", 5.0},
        {"+4", 4.0},
        {"-2^2", 4.0},    // the sign belongs to the base
        {"2^-1", 0.5},
        {"2^3^2", 8.0},   // "^" does not chain: the rest is not read
        {"2*3^2", 18.0},
        {"1-2-3", -4.0},  // left to right
        {"  2 \t+ 3", 5.0},
        // Numbers.
        {"1.2.3", 1.2},
        {".5", 0.5},
        {".", 0.0},
        {"0.000001", 1e-6},
        {"1e3", 1.0}, // no exponents: "e3" is a name after a complete statement
        {"3 4", 3.0}, // text after a complete statement is not examined
        // Constants and functions, in any case.
        {"PI", kPi},
        {"e", 2.718281828459045},
        {"SIN(0)", 0.0},
        {"cos(0)", 1.0},
        {"tan(0)", 0.0},
        {"asin(1)", kPi / 2},
        {"acos(1)", 0.0},
        {"atan(1)", kPi / 4},
        {"sinh(0)", 0.0},
        {"cosh(0)", 1.0},
        {"tanh(0)", 0.0},
        {"exp(1)", std::exp(1.0)},
        {"log(e)", 1.0},
        {"log10(1000)", 3.0},
        {"pow(2,10)", 1024.0},
        {"sqrt(16)", 4.0},
        {"floor(-1.5)", -2.0},
        {"ceil(-1.5)", -1.0},
        {"abs(-3)", 3.0},
        {"hypot(3,4)", 5.0},
        {"deg(pi)", 180.0},
        {"rad(180)", kPi},
        {"sgn(0)", 1.0},
        {"sgn(-2)", -1.0},
        {"min(1,2)", 1.0},
        {"max(1,2)", 2.0},
        {"max(1, 2", 2.0},    // the token after the last argument closes the call, whatever it is
        {"max(1, 2 3", 2.0},
        {"sin (0)", 0.0},
        {"sqrt(pow(3,2)+16)", 5.0},
        {"(((1)))", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        Evaluator e;
        const Outcome o = run(e, c.formula);
        EXPECT_EQ(o.code, 0);
        EXPECT_DOUBLE_EQ(o.result, c.value);
        EXPECT_EQ(o.assigned, 0);
        EXPECT_EQ(e.lastError().code, 0);
    }
}

TEST_P(FormulaValues, TheWaveshaperDefaultWithX) {
    Evaluator e;
    ASSERT_EQ(e.setVariable("x", 1.5707963), 1);
    const Outcome o = run(e, "5 * sin(x/PI)");
    EXPECT_EQ(o.code, 0);
    EXPECT_DOUBLE_EQ(o.result, 5.0 * std::sin(1.5707963 / kPi));
    EXPECT_NEAR(o.result, 5.0 * std::sin(0.5), 1e-7);
}

INSTANTIATE_TEST_SUITE_P(Locales, FormulaValues, tavrix::test::bothLocales(), tavrix::test::localeName);

TEST(FormulaErrors, CodeResultAndRecord) {
    struct Case {
        const char* formula;
        int32_t code;
        int32_t offset;
        const char* token;
    };
    const Case cases[] = {
        {"1/0", 3, 1, "/"},
        {"5 % 0", 3, 2, "%"},
        {"1/(2-2)", 3, 1, "/"},
        {"max(1)", 7, 0, "max"},
        {"sin(1,2)", 7, 0, "sin"},
        {"max(1,2,3,4,5)", 7, 0, "max"}, // at most four arguments are read
        {"foo(1)", 6, 0, "foo"},
        {"pi(2)", 6, 0, "pi"},
        {"()", 8, 1, ")"},
        {"sin()", 8, 4, ")"},
        {"max(1,)", 8, 6, ")"},
        {"max(,1)", 8, 4, ","},
        {"2 $ 3", 1, 2, "$"},
        {"*3", 1, 0, "*"},
        {"1+", 1, 2, ""},
        {"--2", 1, 1, "-"},
        {"2 ^ $", 1, 4, "$"},
        {"5*2\n", 1, 3, "\n"}, // only blanks and tabs are skipped
        {"(1+2", 2, 4, ""},
        {"(1+2 3)", 2, 5, "3"},
        {"y", 4, 0, "y"},
        {"Undefined_Name_Cut_Here", 4, 0, "undefined_name_"},
        {"", 9, 0, ""},
        {"   ", 9, 0, ""},
        {"1/0 + foo(1)", 3, 1, "/"}, // the first error in the order of evaluation wins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        Evaluator e;
        const Outcome o = run(e, c.formula);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.result, 0.0);
        EXPECT_EQ(e.lastError().code, c.code);
        EXPECT_EQ(e.lastError().offset, c.offset);
        EXPECT_STREQ(e.lastError().token, c.token);
    }
}

TEST(FormulaErrors, EachEvaluatorKeepsItsOwnRecord) {
    Evaluator a, b;
    run(a, "1/0");
    run(b, "foo(1)");
    EXPECT_EQ(a.lastError().code, 3);
    EXPECT_EQ(b.lastError().code, 6);
    EXPECT_EQ(run(a, "1").code, 0);
    EXPECT_EQ(a.lastError().code, 0); // the record is of the last call
    EXPECT_EQ(b.lastError().code, 6);
}

TEST(FormulaVariables, AssignClearAndLookUp) {
    Evaluator e;
    EXPECT_EQ(run(e, "y = 2*3").code, 0);
    Outcome o = run(e, "y = 2*3");
    EXPECT_EQ(o.result, 6.0);
    EXPECT_EQ(o.assigned, 1);
    double y = 0.0;
    EXPECT_TRUE(e.getVariable("Y", y));
    EXPECT_EQ(y, 6.0);

    o = run(e, "Y + 1"); // names are case-insensitive
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.result, 7.0);
    EXPECT_EQ(o.assigned, 0);

    o = run(e, "y =");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.result, 0.0);
    EXPECT_EQ(o.assigned, 1);
    EXPECT_FALSE(e.getVariable("y", y));
    EXPECT_EQ(run(e, "y").code, 4);

    // Assignments inside parentheses and arguments return their value.
    o = run(e, "(z = 4) * z");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.result, 16.0);
    EXPECT_EQ(o.assigned, 1);

    // An error ends the evaluation, but what was assigned before it stays.
    EXPECT_EQ(run(e, "max(w = 5)").code, 7);
    double w = 0.0;
    EXPECT_TRUE(e.getVariable("w", w));
    EXPECT_EQ(w, 5.0);
}

TEST(FormulaVariables, AVariableHidesAConstantUntilCleared) {
    Evaluator e;
    EXPECT_EQ(run(e, "pi = 3").result, 3.0);
    EXPECT_EQ(run(e, "pi * 2").result, 6.0);
    e.setVariable("E", 1.0);
    EXPECT_EQ(run(e, "e").result, 1.0);
    e.clearVariables();
    EXPECT_DOUBLE_EQ(run(e, "pi").result, kPi);
    EXPECT_DOUBLE_EQ(run(e, "e").result, 2.718281828459045);
}

TEST(FormulaVariables, FiftySlotsAndNoLeakFromMixedCase) {
    Evaluator e;
    for (int i = 0; i < Evaluator::variableCount; ++i)
        ASSERT_EQ(e.setVariable(std::string("v").append(std::to_string(i)), i), 1);
    EXPECT_EQ(e.setVariable("another", 1.0), 0);
    EXPECT_EQ(run(e, "another = 1").code, 5);
    EXPECT_EQ(e.lastError().code, 5);
    EXPECT_STREQ(e.lastError().token, "another");
    // Existing names are still set, however they are written.
    EXPECT_EQ(run(e, "V3 = 7").result, 7.0);
    for (int k = 0; k < 100; ++k)
        EXPECT_EQ(e.setVariable("V4", k), 1);
    EXPECT_EQ(run(e, "v3 + v4").result, 106.0);
    EXPECT_EQ(e.setVariable("", 1.0), 0); // an empty name marks a free slot
    e.clearVariables();
    EXPECT_EQ(e.setVariable("another", 1.0), 1);
}

TEST(FormulaLimits, NamesAreCutToFifteenCharacters) {
    Evaluator e;
    EXPECT_EQ(run(e, "abcdefghijklmnopqrstuvwxyz = 4").code, 0);
    EXPECT_EQ(run(e, "ABCDEFGHIJKLMNOzzz").result, 4.0); // the same first fifteen
    double v = 0.0;
    EXPECT_TRUE(e.getVariable("abcdefghijklmno", v));
    EXPECT_EQ(e.setVariable("abcdefghijklmnoXYZ", 5.0), 1);
    EXPECT_EQ(run(e, "abcdefghijklmno").result, 5.0);
    // A long number token is read whole; its record is cut.
    const std::string digits(60, '1');
    Outcome o = run(e, digits);
    EXPECT_EQ(o.code, 0);
    EXPECT_DOUBLE_EQ(o.result, std::stod(digits));
    run(e, digits + " / 0");
    EXPECT_EQ(e.lastError().code, 3);
    const std::string name(40, 'q');
    run(e, name);
    EXPECT_EQ(e.lastError().code, 4);
    EXPECT_STREQ(e.lastError().token, "qqqqqqqqqqqqqqq");
    run(e, name + "$");
    EXPECT_EQ(e.lastError().code, 1);
    EXPECT_STREQ(e.lastError().token, "$");
    run(e, std::string("(").append(digits));
    EXPECT_EQ(e.lastError().code, 2);
    EXPECT_EQ(e.lastError().offset, 61);
    // A huge number overflows to infinity, a tiny one to 0, as the C library reads them.
    EXPECT_EQ(run(e, std::string("1").append(400, '0')).result, HUGE_VAL);
    EXPECT_EQ(run(e, std::string("0.").append(400, '0').append("1")).result, 0.0);
}

TEST(FormulaLimits, LengthAndNestingAreErrorsNotCrashes) {
    Evaluator e;
    // 511 bytes are read; one more is an error with a zero result.
    std::string longest = "1";
    while (longest.size() + 2 <= 511)
        longest += "+1";
    ASSERT_EQ(longest.size(), 511u);
    Outcome o = run(e, longest);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.result, 256.0);
    o = run(e, longest + " ");
    EXPECT_EQ(o.code, Evaluator::errorFormulaTooLong);
    EXPECT_EQ(o.result, 0.0);

    std::string sixHundred = "1";
    while (sixHundred.size() < 600)
        sixHundred += "+1";
    EXPECT_EQ(run(e, sixHundred).code, Evaluator::errorFormulaTooLong);

    const std::string deep2000 = std::string(2000, '(') + "1" + std::string(2000, ')');
    EXPECT_EQ(run(e, deep2000).code, Evaluator::errorFormulaTooLong);

    // Within the length, nesting is bounded: 31 levels inside the statement are read.
    auto nested = [](int n, const std::string& open, const std::string& close) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += open;
        s += "1";
        for (int i = 0; i < n; ++i)
            s += close;
        return s;
    };
    o = run(e, nested(31, "(", ")"));
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.result, 1.0);
    EXPECT_EQ(run(e, nested(32, "(", ")")).code, Evaluator::errorNestingTooDeep);
    EXPECT_EQ(run(e, nested(250, "(", ")")).code, Evaluator::errorNestingTooDeep);
    EXPECT_EQ(run(e, nested(31, "abs(", ")")).result, 1.0);
    EXPECT_EQ(run(e, nested(100, "abs(", ")")).code, Evaluator::errorNestingTooDeep);
    EXPECT_EQ(run(e, nested(150, "-(", ")")).code, Evaluator::errorNestingTooDeep);
    // Unclosed parentheses up to the length limit.
    EXPECT_EQ(run(e, std::string(511, '(')).code, Evaluator::errorNestingTooDeep);
    // Many operands and operators at the maximum length.
    std::string chain = "x";
    while (chain.size() + 6 <= 511)
        chain += "*-x^-x";
    ASSERT_EQ(chain.size(), 511u);
    e.setVariable("x", 2.0);
    o = run(e, chain);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(std::isfinite(o.result));

    // Text after a NUL is not part of the formula.
    EXPECT_EQ(run(e, std::string_view("2\0$", 3)).result, 2.0);
}

TEST(FormulaParsedOnce, EvaluatesWithNewVariableValues) {
    Evaluator e;
    EXPECT_EQ(e.parse("x*x + 1"), 0);
    for (double x : {-2.0, 0.0, 0.5, 3.0}) {
        e.setVariable("x", x);
        double result = -1.0;
        int32_t assigned = -1;
        EXPECT_EQ(e.evaluateParsed(result, assigned), 0);
        EXPECT_EQ(result, x * x + 1);
        EXPECT_EQ(assigned, 0);
    }
    EXPECT_EQ(e.parseCount(), 1);

    // Errors that depend on values appear only when evaluated.
    EXPECT_EQ(e.parse("1/x"), 0);
    double result = -1.0;
    int32_t assigned = 0;
    e.setVariable("x", 0.0);
    EXPECT_EQ(e.evaluateParsed(result, assigned), 3);
    EXPECT_EQ(result, 0.0);
    e.setVariable("x", 4.0);
    EXPECT_EQ(e.evaluateParsed(result, assigned), 0);
    EXPECT_EQ(result, 0.25);

    // A syntax error is reported by parse and by every evaluation, after what comes before it.
    EXPECT_EQ(e.parse("1/0 + foo(1)"), 6);
    EXPECT_EQ(e.evaluateParsed(result, assigned), 3);
    EXPECT_EQ(e.parse("max(1)"), 7);
    EXPECT_EQ(e.evaluateParsed(result, assigned), 7);
    EXPECT_EQ(e.lastError().code, 7);
    EXPECT_EQ(e.parseCount(), 4);

    // Before any parse the program is the empty formula.
    Evaluator fresh;
    EXPECT_EQ(fresh.evaluateParsed(result, assigned), 9);
}

TEST(FormulaParsedOnce, ParsingAndEvaluatingUseNoHeap) {
    Evaluator e;
    const std::string formula = "5 * sin(x/PI) + max(y = x^2, hypot(x, 2)) % 3 - foo";
    const std::string fifty(50, 'a'); // the caller's copy of a long formula
    tavrix::test::ScopedAllocationCount count;
    int64_t errors = 0;
    for (int i = 0; i <= 512; ++i) {
        e.setVariable("x", i * 0.01953125 - 5);
        double result = 0.0;
        int32_t assigned = 0;
        if (i % 100 == 0)
            e.parse(formula);
        errors += e.evaluateParsed(result, assigned) != 0;
        errors += e.evaluate("1/0", result, assigned) != 0;
        errors += e.evaluate(fifty, result, assigned) != 0;
    }
    EXPECT_EQ(count.count(), 0);
    EXPECT_EQ(errors, 3 * 513);
}

} // namespace

namespace {

// Random texts over the formula alphabet (and some bytes outside it): every one gives a code
// from the table, an error gives 0, and parsing once then evaluating agrees with evaluate.
TEST(FormulaRobustness, RandomTextsGiveCodesNotCrashes) {
    const std::string alphabet = "0123456789.+-*/%^(),= \txyzpiesincomaxfoo_$\n\x80";
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    Evaluator a, b;
    for (int n = 0; n < 20000; ++n) {
        std::string text(next() % 40, ' ');
        for (char& c : text)
            c = alphabet[next() % alphabet.size()];
        double r1 = -1.0, r2 = -1.0;
        int32_t s1 = 0, s2 = 0;
        const int32_t code = a.evaluate(text, r1, s1);
        b.parse(text);
        const int32_t code2 = b.evaluateParsed(r2, s2);
        ASSERT_GE(code, 0) << text;
        ASSERT_LE(code, Evaluator::errorNestingTooDeep) << text;
        if (code != 0) {
            ASSERT_EQ(r1, 0.0) << text;
        }
        ASSERT_EQ(code, code2) << text;
        ASSERT_TRUE(code != 0 || r1 == r2 || (std::isnan(r1) && std::isnan(r2))) << text;
    }
}

} // namespace
