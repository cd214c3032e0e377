/*
 * Compiles a formula text into a list of instructions in postfix order and runs that list on a
 * small stack of doubles. Parsing is recursive descent: each level calls the next tighter one for
 * its operands and emits its operator after them, so x+1 becomes push x, push 1, add. The levels
 * share the cursor, the program and the nesting depth. A program is compiled once with
 * parseExpression and may then be evaluated many times with different variable values. Both steps
 * return 0 on success and another status on failure.
 */
#include "image/lut/LutFormulaParser.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int statusStackFull = 259;
constexpr int statusSyntax = 264;
constexpr int statusDivideByZero = 265;
constexpr int statusLogarithm = 267;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Plain ASCII ranges, so the result does not depend on the locale and any char value may be
// passed.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
}  // namespace

LutFormulaParser::LutFormulaParser(const char* variables)
{
    if (variables) {
        std::size_t n = std::strlen(variables);
        if (n > maxVariables)
            n = maxVariables;
        // Stored in lower case because nameFactor lowers each letter before searching. A name's
        // position here is also its index in the variables and lookups given to evaluate.
        for (std::size_t i = 0; i < n; ++i)
            variableNames[i] = lower(variables[i]);
    }
}

void LutFormulaParser::skipBlanks()
{
    // Tokens are followed by this call, so each parsing level can test the cursor directly for its
    // next symbol.
    while (isBlank(*cursor))
        ++cursor;
}

void LutFormulaParser::emit(std::int32_t code, double value)
{
    program.push_back(LutFormulaInstruction{code, value});
}

int LutFormulaParser::parseExpression(const char* text)
{
    // A text starts a new program. Null continues from where the cursor stopped and adds to the
    // existing program, so the earlier text must still exist then. Parsing ends at the first
    // character no level accepts, and the cursor stays on it.
    if (text) {
        cursor = text;
        program.clear();
        depth_ = 0;
        return conditionalLevel();
    }
    if (!cursor)
        return statusSyntax;
    return conditionalLevel();
}

// a ? b : c, left-associative.
int LutFormulaParser::conditionalLevel()
{
    // Both branches are compiled and run, and the choice is made afterwards. An error in the
    // branch not taken still fails: x > 0 ? log(x) : 0 gives an error at x = 0.
    if (int st = comparisonLevel())
        return st;
    while (*cursor == '?') {
        ++cursor;
        skipBlanks();
        if (int st = comparisonLevel())
            return st;
        if (*cursor != ':')
            return statusSyntax;
        ++cursor;
        skipBlanks();
        if (int st = comparisonLevel())
            return st;
        // Emitted before the next "?" is looked at, so a ? b : c ? d : e means (a ? b : c) ? d :
        // e.
        emit(conditional);
    }
    return 0;
}

// <, >, <=, >=, ==; blanks may stand between the two characters of an operator.
int LutFormulaParser::comparisonLevel()
{
    if (int st = sumLevel())
        return st;
    // Comparisons chain from the left on results of 1 or 0: 3 > 2 > 1 compares 1 > 1 and gives 0.
    for (;;) {
        char c = *cursor;
        std::int32_t code;
        if (c == '>' || c == '<') {
            ++cursor;
            skipBlanks();
            if (*cursor == '=') {
                ++cursor;
                skipBlanks();
                code = (c == '>') ? greaterEqual : lessEqual;
            } else {
                code = (c == '>') ? greater : less;
            }
        } else if (c == '=') {
            ++cursor;
            skipBlanks();
            if (*cursor != '=')
                return statusSyntax;
            ++cursor;
            skipBlanks();
            code = equal;
        } else {
            return 0;
        }
        if (int st = sumLevel())
            return st;
        emit(code);
    }
}

// Operands of the next level joined left to right by the level's operators:
// symbols lists their characters and codes their instructions, in the same order.
int LutFormulaParser::leftAssociative(int (LutFormulaParser::*operand)(), const char* symbols,
                                      const std::int32_t* codes)
{
    if (int st = (this->*operand)())
        return st;
    // strchr also finds the terminating zero, so the end of the text is tested first; otherwise it
    // would index past the codes.
    while (const char* at = *cursor ? std::strchr(symbols, *cursor) : nullptr) {
        const std::int32_t code = codes[at - symbols];
        ++cursor;
        skipBlanks();
        if (int st = (this->*operand)())
            return st;
        // Emitting after each right operand gives left association: 8-3-2 is push 8, push 3,
        // subtract, push 2, subtract, which is 3.
        emit(code);
    }
    return 0;
}

int LutFormulaParser::sumLevel()
{
    // The order must match the characters in the symbols string.
    static constexpr std::int32_t codes[] = {add, subtract};
    return leftAssociative(&LutFormulaParser::productLevel, "+-", codes);
}

int LutFormulaParser::productLevel()
{
    static constexpr std::int32_t codes[] = {multiply, divide, remainder};
    return leftAssociative(&LutFormulaParser::powerLevel, "*/%", codes);
}

// "^" binds tighter than "*" and is left-associative: 2^3^2 is 64.
int LutFormulaParser::powerLevel()
{
    // A sign belongs to the number it precedes, not to the power: -2^2 is (-2)^2 = 4.
    static constexpr std::int32_t codes[] = {power};
    return leftAssociative(&LutFormulaParser::factor, "^", codes);
}

int LutFormulaParser::factor()
{
    // Nesting comes from the text: limit it so a hostile formula cannot exhaust
    // the stack of the compiler.
    if (depth_ >= maxNesting)
        return statusSyntax;
    // Every nested parenthesis, function argument and implied product passes through here, so one
    // counter bounds them all. The status is collected instead of returned at once, so the depth
    // is lowered on errors too.
    ++depth_;
    int st;
    if (isLetter(*cursor))
        st = nameFactor();
    else if (*cursor == '(')
        st = parenthesised();
    else
        st = numberFactor();
    --depth_;
    return st;
}

// "(" expression ")"; the cursor stands on "(".
int LutFormulaParser::parenthesised()
{
    ++cursor;
    skipBlanks();
    if (int st = conditionalLevel())
        return st;
    if (*cursor != ')')
        return statusSyntax;
    ++cursor;
    skipBlanks();
    return 0;
}

int LutFormulaParser::nameFactor()
{
    char name[nameBufferSize];
    int n = 0;
    // Blanks between letters are skipped, so "s i n" reads as sin. Adjacent letters always form
    // one name and never a product of variables.
    while (isLetter(*cursor)) {
        if (n >= nameBufferSize - 1)
            return statusSyntax;  // longer than the name buffer holds
        name[n++] = lower(*cursor);
        ++cursor;
        skipBlanks();
    }
    name[n] = 0;

    if (std::strcmp(name, "pi") == 0) {
        emit(pushValue, 3.141592653589793);
        return 0;
    }
    // A single letter must be a known variable. Followed by "(" it reads the lookup table of the
    // same position instead, with the parenthesised value as index.
    if (n == 1) {
        const char* at = std::strchr(variableNames, name[0]);
        if (!at)
            return statusSyntax;
        std::int32_t k = std::int32_t(at - variableNames);
        if (*cursor == '(') {
            if (int st = parenthesised())
                return st;
            emit(lookup + k);
        } else {
            emit(pushVariable + k);
        }
        return 0;
    }
    if (*cursor != '(')
        return statusSyntax;
    ++cursor;
    skipBlanks();
    if (std::strcmp(name, "rand") == 0) {
        // rand takes no argument, but its parentheses are required.
        if (*cursor != ')')
            return statusSyntax;
        ++cursor;
        skipBlanks();
        // Drawn once per compilation: every evaluation sees the same number.
        emit(pushValue, double(std::rand()) / 2147483647.0);
        usesRandom = true;
        return 0;
    }
    bool isFmod = std::strcmp(name, "fmod") == 0;
    // Arguments are compiled before the name is checked, so an unknown function is refused only at
    // the end, with its argument's instructions already in the program.
    if (int st = conditionalLevel())
        return st;
    if (isFmod) {
        if (*cursor != ',')
            return statusSyntax;
        ++cursor;
        skipBlanks();
        if (int st = conditionalLevel())
            return st;
    }
    // A second argument to any function but fmod stops here, at its comma.
    if (*cursor != ')')
        return statusSyntax;
    ++cursor;
    skipBlanks();

    // log is base 10 and ln base e, so log(100) is 2. sqr and sqrt are the same square root,
    // sqr(9) being 3, and fmod(7, 3) compiles to the same instruction as 7 % 3.
    static const struct { const char* name; std::int32_t code; } functions[] = {
        {"fmod", remainder}, {"sin", sine}, {"cos", cosine}, {"tan", tangent},
        {"log", log10}, {"ln", logE}, {"exp", exponential}, {"sqr", squareRoot},
        {"sqrt", squareRoot}};
    for (const auto& f : functions) {
        if (std::strcmp(name, f.name) == 0) {
            emit(f.code);
            return 0;
        }
    }
    return statusSyntax;
}

// [+|-] digits [. digits] | [+|-] . digits; blanks after the sign and inside
// the number are skipped.
// A letter right after the number multiplies the factor it begins: 2x, 3sin(x).
int LutFormulaParser::numberFactor()
{
    double sign = 1;
    if (*cursor == '+' || *cursor == '-') {
        // Only a number can follow the sign: -x is refused, while -1x is accepted.
        sign = (*cursor == '-') ? -1 : 1;
        ++cursor;
        skipBlanks();
    }
    // Blanks may follow the sign and stand inside the number, never before it.
    if (!isDigit(*cursor) && *cursor != '.')
        return statusSyntax;
    double value = 0;
    bool digits = false;
    while (isDigit(*cursor) || isBlank(*cursor)) {
        if (isDigit(*cursor)) {
            // Since blanks are passed over, "1 000" reads as 1000.
            value = value * 10 + (*cursor - '0');
            digits = true;
        }
        ++cursor;
    }
    if (*cursor == '.') {
        ++cursor;
        double scale = 1;
        while (isDigit(*cursor) || isBlank(*cursor)) {
            if (isDigit(*cursor)) {
                // Each digit weighs a tenth of the one before: .25 adds 2 * 0.1 and then 5 * 0.01.
                scale *= 0.1;
                value += (*cursor - '0') * scale;
                digits = true;
            }
            ++cursor;
        }
    }
    // A "." without a digit on either side is no number.
    if (!digits)
        return statusSyntax;
    emit(pushValue, sign * value);
    // The implied product is finished inside this factor and so binds tighter than "^": 2x^2 is
    // (2x)^2, which is 36 for x = 3.
    if (isLetter(*cursor)) {
        if (int st = factor())
            return st;
        emit(multiply);
    }
    return 0;
}

int LutFormulaParser::evaluate(double* result, const double* variables,
                               const arrayBaseT<double>* const* lookups) const
{
    double stack[stackSize];
    int n = 0;
    for (const LutFormulaInstruction& ins : program) {
        // Tested before every instruction, even one that would shrink the stack, so only the last
        // instruction may fill it.
        if (n >= stackSize)
            return statusStackFull;
        std::int32_t code = ins.code;
        if (code == pushValue) {
            stack[n++] = ins.value;
            continue;
        }
        if (code >= pushVariable && code < pushVariable + maxVariables) {
            if (!variables)
                return statusSyntax;  // a program that reads variables needs them
            stack[n++] = variables[code - pushVariable];
            continue;
        }
        // Every other code works on values already on the stack; a program whose
        // compilation failed may lack them.
        int needs = (code == conditional) ? 3 : (code >= add && code <= equal) || code == remainder ? 2 : 1;
        // Also keeps the accesses below from reaching under the start of the stack.
        if (n < needs)
            return statusSyntax;
        // A reference to the top of the stack: assigning to it replaces the operand with the
        // result.
        double& a = stack[n - 1];
        if (code >= lookup && code < lookup + maxVariables) {
            const arrayBaseT<double>* source = lookups ? lookups[code - lookup] : nullptr;
            double v = 0;
            // Limits the value to what a 64-bit integer can hold before the cast; NaN fails the
            // test as well. The index is cut towards zero, 2.9 reading element 2, and a missing
            // table or element gives 0.
            if (source && a > -9.2e18 && a < 9.2e18) {
                const double* p = source->atChecked(std::int64_t(a));
                if (p)
                    v = *p;
            }
            a = v;
            continue;
        }
        if (needs == 2) {
            // The left operand was pushed first and lies below: for 7-2, b is 7 and a is 2. The
            // result takes the place of b.
            double& b = stack[n - 2];
            switch (code) {
            case add: b = b + a; break;
            case subtract: b = b - a; break;
            case multiply: b = b * a; break;
            case divide:
                if (a == 0)
                    return statusDivideByZero;
                b = b / a;
                break;
            case power: b = std::pow(b, a); break;
            case greater: b = (b > a) ? 1 : 0; break;
            case less: b = (b < a) ? 1 : 0; break;
            case greaterEqual: b = (b >= a) ? 1 : 0; break;
            case lessEqual: b = (b <= a) ? 1 : 0; break;
            case equal: b = (b == a) ? 1 : 0; break;
            // Unlike division, a zero divisor is no error here: fmod returns NaN.
            case remainder: b = std::fmod(b, a); break;
            }
            --n;
            continue;
        }
        if (code == conditional) {
            double c = stack[n - 3];
            // The stack holds condition, first choice, second choice from the bottom up: 1 ? 5 : 7
            // keeps 5. Three values become one, hence the 2 taken off.
            stack[n - 3] = (c != 0) ? stack[n - 2] : a;  // NaN counts as not 0
            n -= 2;
            continue;
        }
        switch (code) {
        case sine: a = std::sin(a); break;
        case cosine: a = std::cos(a); break;
        case tangent: a = std::tan(a); break;
        // A negative operand gives NaN, not an error status.
        case squareRoot: a = std::sqrt(a); break;
        case log10:
            // Zero and negative operands are reported, while NaN passes the test and stays NaN.
            if (a <= 0)
                return statusLogarithm;
            a = std::log10(a);
            break;
        case logE:
            if (a <= 0)
                return statusLogarithm;
            a = std::log(a);
            break;
        case exponential: a = std::exp(a); break;
        default: return statusSyntax;
        }
    }
    // An empty program leaves no value to return.
    if (n == 0)
        return statusSyntax;
    if (result)
        *result = stack[n - 1];
    return 0;
}
