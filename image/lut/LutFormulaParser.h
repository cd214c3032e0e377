#pragma once
// The formula language of colour tables, the image calculator, the function
// filter, the stimulator and numeric settings typed as text.
//
// A text is compiled once into a postfix program (parseExpression) and then run
// any number of times with different variable values (evaluate). Evaluation runs
// on a fixed stack of 100 values and allocates nothing.
#include <cstdint>
#include <vector>

#include "containers/vecT.h"

struct LutFormulaInstruction {
    std::int32_t code = 0;  // see LutFormulaParser::Code
    double value = 0;       // the pushed value of code 0
};

class LutFormulaParser {
public:
    enum Code : std::int32_t {
        pushValue = 0,
        pushVariable = 1,   // 1..20: variable code - 1
        lookup = 21,        // 21..40: look-up source code - 21 at index a
        add = 41, subtract, multiply, divide, power,
        greater, less, greaterEqual, lessEqual, equal,
        conditional,
        sine, cosine, tangent, squareRoot, log10, logE, exponential, remainder
    };
    static constexpr int maxVariables = 20;
    static constexpr int stackSize = 100;
    static constexpr int nameBufferSize = 256;  // a name holds at most 255 letters
    static constexpr int maxNesting = 1000;      // parentheses and function calls deep

    // Set when a "rand()" call is compiled; compiling another text keeps it.
    bool usesRandom = false;
    // The next character the compiler reads.
    const char* cursor = nullptr;
    // Up to 20 one-letter variable names, lower case; letter k names variable k.
    char variableNames[maxVariables + 1] = {};
    // The compiled program.
    std::vector<LutFormulaInstruction> program;

    LutFormulaParser() = default;
    // Convenience: variableNames set from a text of letters ("x", "pq", "vxy").
    explicit LutFormulaParser(const char* variables);
    ~LutFormulaParser() = default;

    // Compiles a NUL-terminated text; 0 or 264 (syntax error). A null text
    // continues at the cursor without clearing the program.
    int parseExpression(const char* text);

    // Runs the program. variables: one value per variable number (null only when
    // the program reads none); lookups: 20 look-up sources indexed like the
    // variables, each possibly null (the array itself may be null). Returns 0,
    // 259 (value stack full), 265 (division by zero) or 267 (logarithm of a value
    // that is not positive); on 0 the result is stored, otherwise left unchanged.
    int evaluate(double* result, const double* variables,
                 const arrayBaseT<double>* const* lookups = nullptr) const;

private:
    int depth_ = 0;

    void skipBlanks();
    void emit(std::int32_t code, double value = 0);
    int conditionalLevel();
    int comparisonLevel();
    int leftAssociative(int (LutFormulaParser::*operand)(), const char* symbols, const std::int32_t* codes);
    int sumLevel();
    int productLevel();
    int powerLevel();
    int factor();
    int nameFactor();
    int numberFactor();
    int parenthesised();
};
