/*
 * Turns formula text into a short postfix program and runs that program on a stack of doubles.
 * parse copies the text in lower case, then one method per grammar rule reads tokens through
 * nextToken and appends ops through emit, an operator after its operands. A syntax error becomes a
 * fail op at the end of the program, so evaluateParsed runs whatever was complete before it and
 * reports the error on reaching it. Names in ops are positions in text_, so program and text
 * belong together until the next parse. Variables live in fixed slots outside the program and keep
 * their values between runs.
 */
#include "sdk/Evaluator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kE = 2.718281828459045;

struct Function {
    std::string_view name;
    int32_t arity;
    double (*apply)(const double* args);
};

// Zero counts as positive, so sgn(0) is 1; a NaN fails the comparison and gives -1.
double sgn(double x) {
    return x >= 0.0 ? 1.0 : -1.0;
}

// A call op stores its function's row number here, and apply reads exactly arity values from the
// pointer it gets. Names must be lower case, because they are compared with the lower-cased
// formula text.
const Function functions[] = {
    {"sin", 1, [](const double* a) { return std::sin(a[0]); }},
    {"cos", 1, [](const double* a) { return std::cos(a[0]); }},
    {"tan", 1, [](const double* a) { return std::tan(a[0]); }},
    {"asin", 1, [](const double* a) { return std::asin(a[0]); }},
    {"acos", 1, [](const double* a) { return std::acos(a[0]); }},
    {"atan", 1, [](const double* a) { return std::atan(a[0]); }},
    {"sinh", 1, [](const double* a) { return std::sinh(a[0]); }},
    {"cosh", 1, [](const double* a) { return std::cosh(a[0]); }},
    {"tanh", 1, [](const double* a) { return std::tanh(a[0]); }},
    {"exp", 1, [](const double* a) { return std::exp(a[0]); }},
    {"log", 1, [](const double* a) { return std::log(a[0]); }},
    {"log10", 1, [](const double* a) { return std::log10(a[0]); }},
    {"pow", 2, [](const double* a) { return std::pow(a[0], a[1]); }},
    {"sqrt", 1, [](const double* a) { return std::sqrt(a[0]); }},
    {"floor", 1, [](const double* a) { return std::floor(a[0]); }},
    {"ceil", 1, [](const double* a) { return std::ceil(a[0]); }},
    {"abs", 1, [](const double* a) { return std::fabs(a[0]); }},
    {"hypot", 2, [](const double* a) { return std::hypot(a[0], a[1]); }},
    {"deg", 1, [](const double* a) { return a[0] * 57.29577951308232; }},
    {"rad", 1, [](const double* a) { return a[0] * 0.017453292519943295; }},
    {"sgn", 1, [](const double* a) { return sgn(a[0]); }},
    {"min", 2, [](const double* a) { return a[0] < a[1] ? a[0] : a[1]; }},
    {"max", 2, [](const double* a) { return a[0] > a[1] ? a[0] : a[1]; }},
};
constexpr int32_t functionCount = static_cast<int32_t>(sizeof(functions) / sizeof(functions[0]));
// The row number travels through emit and Op::function as a uint8_t, so a larger table would wrap
// to a wrong function.
static_assert(functionCount < 256);

constexpr char toLowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// The underscore counts as a letter, so a name may begin with it; digits are accepted only after
// the first character.
constexpr bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// find gives npos when there is no NUL, and min turns that into the full length.
std::string_view untilNul(std::string_view text) {
    return text.substr(0, std::min(text.find('\0'), text.size()));
}

// A run of digits and "." as the C library's decimal conversion reads it: the longest number
// at its start ("1.2.3" is 1.2), 0 when there is none, infinity when it overflows.
double numberValue(std::string_view run) {
    double v = 0.0;
    // A lone "." has no digits, so from_chars reports invalid_argument and the last line answers
    // 0. On overflow or underflow v is left unmodified, hence the separate branch that tells the
    // two apart.
    const auto r = std::from_chars(run.data(), run.data() + run.size(), v, std::chars_format::fixed);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: large when a digit before the point is not 0.
        const std::string_view whole = run.substr(0, std::min(run.find('.'), run.size()));
        // "1" followed by 400 zeros has a non-zero digit before the point and becomes infinity;
        // "0." followed by 400 zeros and a 1 has none and becomes 0.
        return whole.find_first_not_of('0') != std::string_view::npos ? HUGE_VAL : 0.0;
    }
    return r.ec == std::errc() ? v : 0.0;
}

} // namespace

Evaluator::Evaluator() {
    clearVariables();
    text_[0] = '\0';
    // Before any parse the program is the empty formula.
    parseError_.code = errorEmptyFormula;
    // With this op in place evaluateParsed is usable straight after construction and answers
    // errorEmptyFormula.
    ops_[0] = Op{OpCode::fail, 0, 0, 0, 0, 0.0};
    opCount_ = 1;
}

// ---- Variables ----------------------------------------------------------------------------

void Evaluator::clearVariables() {
    // A slot is free exactly when its name starts with NUL, so clearing the name is what releases
    // it.
    for (auto& v : variables_) {
        std::memset(v.name, 0, sizeof v.name);
        v.value = 0.0;
    }
}

// Expects a name that is already lower-cased and cut to maxNameLength, since it compares exactly.
// Free slots are skipped, so an empty name finds nothing.
int32_t Evaluator::findVariable(std::string_view name) const {
    for (int32_t i = 0; i < variableCount; ++i) {
        if (variables_[i].name[0] != '\0' && name == variables_[i].name)
            return i;
    }
    return -1;
}

namespace {
// The name as formulas see it: lower case, at most maxNameLength characters, NUL-terminated.
template <std::size_t N> std::string_view normalName(std::string_view name, char (&buffer)[N]) {
    name = untilNul(name);
    // One place of the buffer is kept for the NUL. The returned view points into the caller's
    // buffer and must not outlive it.
    const std::size_t n = std::min(name.size(), N - 1);
    for (std::size_t i = 0; i < n; ++i)
        buffer[i] = toLowerAscii(name[i]);
    buffer[n] = '\0';
    return {buffer, n};
}
} // namespace

int32_t Evaluator::setVariable(std::string_view name, double value) {
    char buffer[maxNameLength + 1];
    const std::string_view key = normalName(name, buffer);
    if (key.empty())
        return 0;
    int32_t slot = findVariable(key);
    // The existing slot is looked for first, so a name never occupies two slots; only a new name
    // takes the lowest free one.
    if (slot < 0) {
        for (int32_t i = 0; i < variableCount && slot < 0; ++i) {
            if (variables_[i].name[0] == '\0')
                slot = i;
        }
        if (slot < 0)
            return 0;
        std::memcpy(variables_[slot].name, buffer, sizeof buffer);
    }
    variables_[slot].value = value;
    return 1;
}

// Leaves value untouched when the name is missing. The constants pi and e are not slots, so they
// are found here only if a variable of that name has been set.
bool Evaluator::getVariable(std::string_view name, double& value) const {
    char buffer[maxNameLength + 1];
    const int32_t slot = findVariable(normalName(name, buffer));
    if (slot < 0)
        return false;
    value = variables_[slot].value;
    return true;
}

// ---- Parsing ------------------------------------------------------------------------------

void Evaluator::setToken(char (&dest)[maxTokenLength + 1], std::string_view token) {
    const std::size_t n = std::min<std::size_t>(token.size(), maxTokenLength);
    std::memcpy(dest, token.data(), n);
    dest[n] = '\0';
}

// Always returns false, so that a parse method can end with "return fail(...)" and the callers
// unwind. Callers pass a token explicitly when the parser has already moved past the one to
// report.
bool Evaluator::fail(int32_t code, int32_t offset, int32_t tokenStart, int32_t tokenLength) {
    parseError_.code = code;
    parseError_.offset = offset;
    if (tokenStart < 0) {
        tokenStart = tokenStart_;
        tokenLength = tokenLength_;
    }
    setToken(parseError_.token, std::string_view(text_ + tokenStart, tokenLength));
    // The program always keeps room for its one fail op.
    ops_[std::min(opCount_, maxOps - 1)] = Op{OpCode::fail, 0, 0, 0, static_cast<int16_t>(offset), 0.0};
    // In a full program the fail op overwrites the last element and the count stays at maxOps, so
    // the final op is the fail op either way.
    opCount_ = std::min(opCount_ + 1, maxOps);
    failed_ = true;
    return false;
}

bool Evaluator::emit(OpCode code, int32_t offset, int32_t nameStart, int32_t nameLength, double value,
                     uint8_t function) {
    // Each op comes from a token of its own, so a formula of the maximum length fits; the check
    // keeps the program inside its array whatever happens.
    if (opCount_ >= maxOps - 1)
        return fail(errorFormulaTooLong, offset);
    // The narrowing casts hold because offsets are at most maxFormulaLength and name lengths have
    // been cut to maxNameLength by the callers.
    ops_[opCount_++] = Op{code,
                          function,
                          static_cast<uint8_t>(nameLength),
                          static_cast<int16_t>(nameStart),
                          static_cast<int16_t>(offset),
                          value};
    return true;
}

// Makes the next token current. At the end of the text it yields an end token of length 0 and can
// be called again without moving.
bool Evaluator::nextToken() {
    while (position_ < length_ && isBlank(text_[position_]))
        ++position_;
    tokenStart_ = position_;
    tokenLength_ = 0;
    tokenOp_ = 0;
    if (position_ >= length_) {
        tokenKind_ = TokenKind::end;
        return true;
    }
    const char c = text_[position_];
    // strchr would also match the terminating NUL, but c cannot be NUL: parse cuts the formula at
    // the first one.
    if (std::strchr("+-*/%^(),=", c)) {
        tokenKind_ = TokenKind::op;
        tokenOp_ = c;
        tokenLength_ = 1;
        ++position_;
        return true;
    }
    if (isDigit(c) || c == '.') {
        while (position_ < length_ && (isDigit(text_[position_]) || text_[position_] == '.'))
            ++position_;
        tokenKind_ = TokenKind::number;
        tokenLength_ = position_ - tokenStart_;
        tokenValue_ = numberValue(std::string_view(text_ + tokenStart_, tokenLength_));
        return true;
    }
    if (isLetter(c)) {
        while (position_ < length_ && (isLetter(text_[position_]) || isDigit(text_[position_])))
            ++position_;
        tokenKind_ = TokenKind::name;
        tokenLength_ = position_ - tokenStart_;
        return true;
    }
    // The length of 1 puts the offending character into the error record; the end kind keeps
    // tokenIs from matching an earlier operator.
    tokenKind_ = TokenKind::end;
    tokenLength_ = 1;
    return fail(errorSyntax, tokenStart_);
}

bool Evaluator::statement() {
    // Counts the level for as long as this call runs, whichever return it leaves by. The outermost
    // statement is already level 1, and the limit bounds the recursion and so the use of the
    // thread's stack.
    struct Level {
        int32_t& depth;
        explicit Level(int32_t& d) : depth(d) { ++depth; }
        ~Level() { --depth; }
    } level(depth_);
    if (depth_ > maxNestingDepth)
        return fail(errorNestingTooDeep, tokenStart_);

    // Looks ahead for "=" without consuming anything, because a name with no "=" must still be the
    // current token when expression starts.
    if (tokenKind_ == TokenKind::name) {
        int32_t p = position_;
        while (p < length_ && isBlank(text_[p]))
            ++p;
        if (p < length_ && text_[p] == '=') {
            // Saved now, since the nextToken calls below overwrite the token state.
            const int32_t nameStart = tokenStart_;
            const int32_t nameLength = std::min(tokenLength_, maxNameLength);
            if (!nextToken() || !nextToken()) // the "=" and the token after it
                return false;
            // Only the end of the text clears a variable: in "(x=)" the token after "=" is ")",
            // which expression rejects as a syntax error.
            if (tokenKind_ == TokenKind::end)
                return emit(OpCode::clear, nameStart, nameStart, nameLength);
            // The right side is an expression, not a statement, so the top-level formula "a=b=2"
            // stores b in a and stops at the second "=".
            return expression() && emit(OpCode::assign, nameStart, nameStart, nameLength);
        }
    }
    return expression();
}

bool Evaluator::expression() {
    if (!term())
        return false;
    // Emitting inside the loop makes the operators group to the left: "8-3-2" becomes push 8, push
    // 3, sub, push 2, sub, which is 3.
    while (tokenIs('+') || tokenIs('-')) {
        const OpCode code = tokenIs('+') ? OpCode::add : OpCode::sub;
        const int32_t offset = tokenStart_;
        if (!nextToken() || !term() || !emit(code, offset))
            return false;
    }
    return true;
}

bool Evaluator::term() {
    if (!power())
        return false;
    while (tokenIs('*') || tokenIs('/') || tokenIs('%')) {
        const OpCode code = tokenIs('*') ? OpCode::mul : tokenIs('/') ? OpCode::div : OpCode::mod;
        // Kept from before the token moves on, so that a division by zero in "4/0" is reported at
        // offset 1, the operator.
        const int32_t offset = tokenStart_;
        if (!nextToken() || !power() || !emit(code, offset))
            return false;
    }
    return true;
}

bool Evaluator::power() {
    // An optional sign, then a primary: the sign binds to it before the power is taken.
    auto signedPrimary = [this]() {
        const bool negate = tokenIs('-');
        const int32_t offset = tokenStart_;
        if ((tokenIs('-') || tokenIs('+')) && !nextToken())
            return false;
        // neg is emitted directly after its operand and thus before pow: "-2^2" becomes push 2,
        // neg, push 2, pow. The exponent takes a sign the same way, so "2^-1" is 0.5.
        return primary() && (!negate || emit(OpCode::neg, offset));
    };
    if (!signedPrimary())
        return false;
    if (tokenIs('^')) {
        const int32_t offset = tokenStart_;
        if (!nextToken() || !signedPrimary() || !emit(OpCode::pow, offset))
            return false;
    }
    return true;
}

// Reads one operand. On success its ops leave one value on the stack and the current token is the
// one after the operand, which the loops in the callers test.
bool Evaluator::primary() {
    const int32_t offset = tokenStart_;
    switch (tokenKind_) {
    case TokenKind::number: {
        const double value = tokenValue_;
        return emit(OpCode::push, offset, 0, 0, value) && nextToken();
    }
    case TokenKind::name: {
        const int32_t nameLength = std::min(tokenLength_, maxNameLength);
        if (!nextToken())
            return false;
        // Whether a name is a function or a variable depends only on the next token. Blanks are
        // skipped on the way, so "sin (x)" is a call too.
        if (tokenIs('('))
            return functionCall(offset, nameLength, offset);
        return emit(OpCode::load, offset, offset, nameLength);
    }
    case TokenKind::op:
        if (tokenIs('(')) {
            if (!nextToken())
                return false;
            if (tokenIs(')'))
                return fail(errorEmptyArgument, tokenStart_);
            // Going back to statement permits an assignment inside parentheses. Since assign
            // leaves its value on the stack, "(a=2)*3" sets a and gives 6.
            if (!statement())
                return false;
            if (!tokenIs(')'))
                return fail(errorMissingParenthesis, tokenStart_);
            return nextToken();
        }
        break;
    case TokenKind::end:
        break;
    }
    return fail(errorSyntax, offset);
}

// Each argument's ops leave one value, so the arguments lie on the stack in order when the call op
// runs. The name is looked up only after them, which puts their ops ahead of a fail op: evaluating
// "foo(1/0)" reports the division, not the unknown function.
bool Evaluator::functionCall(int32_t nameStart, int32_t nameLength, int32_t offset) {
    if (!nextToken()) // past "("
        return false;
    int32_t count = 0;
    while (true) {
        if (tokenIs(',') || tokenIs(')'))
            return fail(errorEmptyArgument, tokenStart_);
        if (!statement())
            return false;
        ++count;
        // Reading stops after maxArguments even at a comma. The count of 4 then matches no arity
        // in the table, so such a call ends in errorArgumentCount.
        if (!tokenIs(',') || count >= maxArguments)
            break;
        if (!nextToken())
            return false;
    }
    // The token after the last argument closes the call, whatever it is.
    if (!nextToken())
        return false;
    const std::string_view name(text_ + nameStart, nameLength);
    for (int32_t f = 0; f < functionCount; ++f) {
        if (functions[f].name != name)
            continue;
        if (functions[f].arity != count)
            return fail(errorArgumentCount, offset, nameStart, nameLength);
        return emit(OpCode::call, offset, nameStart, nameLength, 0.0, static_cast<uint8_t>(f));
    }
    // The current token is already past the call, so the function's name is handed over for the
    // record.
    return fail(errorUnknownFunction, offset, nameStart, nameLength);
}

// Replaces the previous program and text even when the new formula is faulty; variables are not
// touched.
int32_t Evaluator::parse(std::string_view formula) {
    ++parseCount_;
    opCount_ = 0;
    failed_ = false;
    depth_ = 0;
    parseError_ = ErrorRecord{};
    position_ = 0;
    tokenStart_ = 0;
    tokenLength_ = 0;
    tokenKind_ = TokenKind::end;

    formula = untilNul(formula);
    if (formula.size() > static_cast<std::size_t>(maxFormulaLength)) {
        length_ = 0;
        text_[0] = '\0';
        // Stored as a fail op like any other error, so evaluateParsed reports it again on every
        // run.
        fail(errorFormulaTooLong, maxFormulaLength);
    } else {
        length_ = static_cast<int32_t>(formula.size());
        for (int32_t i = 0; i < length_; ++i)
            text_[i] = toLowerAscii(formula[i]);
        text_[length_] = '\0';
        // The results of nextToken and statement need no check here, because fail has already set
        // failed_ and the record.
        if (nextToken()) {
            if (tokenKind_ == TokenKind::end)
                fail(errorEmptyFormula, 0);
            else
                statement();
        }
    }
    lastError_ = failed_ ? parseError_ : ErrorRecord{};
    return failed_ ? parseError_.code : errorNone;
}

// ---- Evaluation ---------------------------------------------------------------------------

int32_t Evaluator::runError(int32_t code, const Op& op, std::string_view token) {
    // Unlike fail, this leaves the program and parseError_ alone, so the same program can run
    // again and succeed once the variables have changed.
    lastError_.code = code;
    lastError_.offset = op.offset;
    setToken(lastError_.token, token);
    return code;
}

// Runs the ops in order. An op adds at most one value, so a stack of maxOps elements suffices.
// result is written only at the end and stays 0 on an error, but assignments made before the error
// remain and assigned stays 1.
int32_t Evaluator::evaluateParsed(double& result, int32_t& assigned) {
    result = 0.0;
    assigned = 0;
    lastError_ = ErrorRecord{};
    int32_t sp = 0; // stack_[0 .. sp) are the operands computed so far
    for (int32_t i = 0; i < opCount_; ++i) {
        const Op& op = ops_[i];
        switch (op.code) {
        case OpCode::push:
            stack_[sp++] = op.value;
            break;
        case OpCode::load: {
            const std::string_view name = opName(op);
            // Variables come first so that they hide the constants; clearing a variable named "pi"
            // brings the constant back.
            const int32_t slot = findVariable(name);
            if (slot >= 0)
                stack_[sp++] = variables_[slot].value;
            else if (name == "pi")
                stack_[sp++] = kPi;
            else if (name == "e")
                stack_[sp++] = kE;
            else
                return runError(errorUnknownVariable, op, name);
            break;
        }
        case OpCode::neg:
            stack_[sp - 1] = -stack_[sp - 1];
            break;
        case OpCode::add:
        case OpCode::sub:
        case OpCode::mul:
        case OpCode::div:
        case OpCode::mod:
        case OpCode::pow: {
            // The right operand was pushed last. The result replaces the left one in place: for
            // "7-2", b is 2, a is 7, and one value of 5 remains.
            const double b = stack_[--sp];
            double& a = stack_[sp - 1];
            switch (op.code) {
            case OpCode::add:
                a = a + b;
                break;
            case OpCode::sub:
                a = a - b;
                break;
            case OpCode::mul:
                a = a * b;
                break;
            case OpCode::div:
                // Only a zero divisor is an error. Other undefined results, such as sqrt(-1), pass
                // on as NaN.
                if (b == 0.0)
                    return runError(errorDivisionByZero, op, "/");
                a = a / b;
                break;
            case OpCode::mod:
                if (b == 0.0)
                    return runError(errorDivisionByZero, op, "%");
                // The result has the sign of the left operand: "-7%3" is -1.
                a = std::fmod(a, b);
                break;
            default:
                a = std::pow(a, b);
                break;
            }
            break;
        }
        case OpCode::call: {
            const Function& f = functions[op.function];
            // Moves sp down to the first argument, where the result goes too: for "pow(2,3)"
            // alone, sp drops from 2 to 0, 8 is stored in stack_[0] and sp becomes 1.
            sp -= f.arity;
            stack_[sp] = f.apply(stack_ + sp);
            ++sp;
            break;
        }
        case OpCode::assign: {
            const std::string_view name = opName(op);
            // The name fits with its NUL, since statement cut its length to maxNameLength.
            char key[maxNameLength + 1];
            std::memcpy(key, name.data(), name.size());
            key[name.size()] = '\0';
            if (!setVariable(std::string_view(key, name.size()), stack_[sp - 1]))
                return runError(errorNoFreeVariable, op, name);
            assigned = 1;
            break;
        }
        case OpCode::clear: {
            const int32_t slot = findVariable(opName(op));
            // Clearing a name that has no slot is no error and still sets assigned.
            if (slot >= 0) {
                std::memset(variables_[slot].name, 0, sizeof variables_[slot].name);
                variables_[slot].value = 0.0;
            }
            // A statement must leave one value, whatever its form, for an enclosing parenthesis or
            // call to use.
            stack_[sp++] = 0.0;
            assigned = 1;
            break;
        }
        case OpCode::fail:
            // Copied again on each run, because lastError_ was reset at the start.
            lastError_ = parseError_;
            return parseError_.code;
        }
    }
    result = sp > 0 ? stack_[sp - 1] : 0.0;
    return errorNone;
}

int32_t Evaluator::evaluate(std::string_view formula, double& result, int32_t& assigned) {
    result = 0.0;
    assigned = 0;
    // The return value can be ignored, as the fail op carries the error. For "1/0+" parse answers
    // errorSyntax, but evaluation meets the division first and returns errorDivisionByZero.
    parse(formula);
    return evaluateParsed(result, assigned);
}
