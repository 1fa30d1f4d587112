// Formula evaluator: computes a numeric formula given as text ("5 * sin(x/PI)") in double
// precision, with up to 50 named variables that the caller sets and that formulas may assign.
//
// A formula is parsed once into a short program held inside the evaluator (no heap), which
// can then be evaluated any number of times with new variable values: the waveshapers parse
// a formula once per text change and evaluate it for each point of their curve. evaluate()
// does both steps at once.
//
// Language (case-insensitive; the formula is lower-cased first):
//   statement  := name "=" expression | name "=" <end> (clears the variable) | expression
//   expression := term { ("+" | "-") term }
//   term       := power { ("*" | "/" | "%") power }
//   power      := [sign] primary [ "^" [sign] primary ]   (the sign belongs to the base:
//                 "-2^2" is 4; "^" does not chain: "2^3^2" is 8, the rest is not read)
//   primary    := "(" statement ")" | number | name "(" args ")" | name
// Text after a complete statement is not examined (only the one token after it is read).
// Variables hide the constants "pi" and "e"; the functions are sin, cos, tan, asin, acos,
// atan, sinh, cosh, tanh, exp, log, log10, sqrt, floor, ceil, abs, deg, rad, sgn (one
// argument) and pow, hypot, min, max (two).
//
// Limits, each checked without writing past any buffer: a formula of at most 511 bytes
// (UTF-8; longer is error 10), names of at most 15 characters (longer names are cut),
// tokens kept for the error record cut to 31 characters, at most four arguments read per
// call, nesting of parentheses and calls at most 32 deep (deeper is error 11).
//
// Threads: an evaluator belongs to one thread at a time. parse, evaluateParsed, evaluate,
// setVariable and clearVariables allocate nothing, take no lock and may run on the audio
// thread; all state, the last-error record included, is per evaluator.
#pragma once

#include <cstdint>
#include <string_view>

class Evaluator {
public:
    // Error codes; the result is 0 with each of them.
    enum : int32_t {
        errorNone = 0,
        errorSyntax = 1,             // unexpected character, or a term that is no operand
        errorMissingParenthesis = 2, // ")" missing after a parenthesised expression
        errorDivisionByZero = 3,     // "/" or "%" by 0
        errorUnknownVariable = 4,    // neither a variable nor a constant
        errorNoFreeVariable = 5,     // all 50 slots taken
        errorUnknownFunction = 6,
        errorArgumentCount = 7,
        errorEmptyArgument = 8, // "()" or an empty function argument
        errorEmptyFormula = 9,
        errorFormulaTooLong = 10, // more than maxFormulaLength bytes
        errorNestingTooDeep = 11, // more than maxNestingDepth levels
    };

    static constexpr int32_t maxFormulaLength = 511;
    static constexpr int32_t variableCount = 50;
    static constexpr int32_t maxNameLength = 15;
    static constexpr int32_t maxTokenLength = 31;
    static constexpr int32_t maxArguments = 4;
    static constexpr int32_t maxNestingDepth = 32;

    // What went wrong in the last parse or evaluation of this evaluator (code 0 when it
    // succeeded): the code, the byte offset in the formula and the token there.
    struct ErrorRecord {
        int32_t code = errorNone;
        int32_t offset = 0;
        char token[maxTokenLength + 1] = {};
    };

    Evaluator();

    // Parses and evaluates formula (UTF-8; it ends at the first NUL). Returns 0 with the value
    // in result, or an error code with result 0. assigned is 1 when an assignment ran or a
    // variable was cleared, else 0.
    int32_t evaluate(std::string_view formula, double& result, int32_t& assigned);

    // The two halves of evaluate. parse keeps the formula's program for evaluateParsed and
    // answers 0, or the code of the syntax error that evaluating it will report (unless an
    // error of an earlier part of the formula, such as a division by zero, comes first).
    int32_t parse(std::string_view formula);
    // Evaluates the program of the last parse with the variables as they are now.
    int32_t evaluateParsed(double& result, int32_t& assigned);

    // Stores value under name (lower-cased, cut to 15 characters): the slot of that name,
    // else the first free one. Returns 1, or 0 when all slots are taken or name is empty.
    int32_t setVariable(std::string_view name, double value);
    // Finds a variable by name (lower-cased, cut as above); false when there is none.
    bool getVariable(std::string_view name, double& value) const;
    // Empties all slots.
    void clearVariables();

    const ErrorRecord& lastError() const { return lastError_; }
    // How many times a formula was parsed (evaluate counts as one parse).
    int64_t parseCount() const { return parseCount_; }

private:
    enum class TokenKind : uint8_t { end, name, op, number };
    enum class OpCode : uint8_t { push, load, neg, add, sub, mul, div, mod, pow, call, assign, clear, fail };

    struct Op {
        OpCode code;
        uint8_t function;   // call: index into the function table
        uint8_t nameLength; // load, assign, clear: the name in text_
        int16_t nameStart;
        int16_t offset; // in the formula, for the error record
        double value;   // push
    };
    struct Variable {
        char name[maxNameLength + 1];
        double value;
    };

    static constexpr int32_t maxOps = maxFormulaLength + 8; // at most one op per token, and a fail

    // Parsing (one recursive-descent level per grammar rule).
    bool nextToken();
    bool statement();
    bool expression();
    bool term();
    bool power();
    bool primary();
    bool functionCall(int32_t nameStart, int32_t nameLength, int32_t offset);
    bool emit(OpCode code, int32_t offset, int32_t nameStart = 0, int32_t nameLength = 0, double value = 0.0,
              uint8_t function = 0);
    // Records a syntax error and emits its fail op; the token is the current one unless given.
    bool fail(int32_t code, int32_t offset, int32_t tokenStart = -1, int32_t tokenLength = 0);
    bool tokenIs(char op) const { return tokenKind_ == TokenKind::op && tokenOp_ == op; }

    // Evaluation.
    int32_t runError(int32_t code, const Op& op, std::string_view token);
    int32_t findVariable(std::string_view name) const;
    std::string_view opName(const Op& op) const { return {text_ + op.nameStart, op.nameLength}; }
    static void setToken(char (&dest)[maxTokenLength + 1], std::string_view token);

    Variable variables_[variableCount];

    // The parsed formula: its lower-cased text (names point into it) and its program.
    char text_[maxFormulaLength + 1];
    int32_t length_ = 0;
    Op ops_[maxOps];
    int32_t opCount_ = 0;
    ErrorRecord parseError_; // the syntax error that the program's fail op reports
    double stack_[maxOps];

    // Parser state.
    int32_t position_ = 0;
    TokenKind tokenKind_ = TokenKind::end;
    char tokenOp_ = 0;
    int32_t tokenStart_ = 0;
    int32_t tokenLength_ = 0;
    double tokenValue_ = 0.0;
    int32_t depth_ = 0;
    bool failed_ = false;

    ErrorRecord lastError_;
    int64_t parseCount_ = 0;
};
