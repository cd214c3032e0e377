#pragma once
// Value transformers of interface bindings: a number (or a collection) turned into
// a yes/no value, and back. Bindings find them by the names registered at start
// ("Is1Transformer", "Is2Transformer", "Is3Transformer", "Not2Transformer",
// "Not0Transformer", "CountNot0Transformer") or by their class names.
#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"

class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;
    // Forward: a bool number.
    virtual kv::Value transformedValue(const kv::Value& v) const = 0;
    virtual bool allowsReverseTransformation() const { return false; }
    // Reverse: an int number; none where the transformer has no reverse of its own.
    virtual std::optional<kv::Value> reverseTransformedValue(const kv::Value&) const { return std::nullopt; }
};

// YES when the value (read as a 32-bit integer; no value is 0) is N; reverse: N for YES, 0 for NO.
template <int N>
class TransformerN : public ValueTransformer {
public:
    kv::Value transformedValue(const kv::Value& v) const override { return kv::Value(v.intValue() == N); }
    bool allowsReverseTransformation() const override { return true; }
    std::optional<kv::Value> reverseTransformedValue(const kv::Value& v) const override
    {
        return kv::Value(v.boolValue() ? N : 0);
    }
};

using Transformer0 = TransformerN<0>;
using Transformer1 = TransformerN<1>;
using Transformer2 = TransformerN<2>;
using Transformer3 = TransformerN<3>;
using Transformer4 = TransformerN<4>;
using Transformer5 = TransformerN<5>;
using Transformer6 = TransformerN<6>;
using Transformer7 = TransformerN<7>;
using Transformer8 = TransformerN<8>;
using Transformer9 = TransformerN<9>;
class Is1Transformer : public Transformer1 {};
class Is2Transformer : public Transformer2 {};
class Is3Transformer : public Transformer3 {};

// YES when the value is not 2; reverse as Transformer2.
class Not2Transformer : public Transformer2 {
public:
    kv::Value transformedValue(const kv::Value& v) const override { return kv::Value(v.intValue() != 2); }
};

template <int N>
class NotNTransformer : public ValueTransformer {
public:
    kv::Value transformedValue(const kv::Value& v) const override { return kv::Value(v.intValue() != N); }
};
class Not0Transformer : public NotNTransformer<0> {};
class Not1Transformer : public NotNTransformer<1> {};

// YES when the value's count (entries of an array or dictionary) is not 0; no value counts 0.
class CountNot0Transformer : public ValueTransformer {
public:
    kv::Value transformedValue(const kv::Value& v) const override { return kv::Value(v.size() != 0); }
};

// The transformer registered under name, else the one of the class so named; none otherwise.
const ValueTransformer* valueTransformerForName(std::string_view name);
// Registers the six named transformers; runs once before the program starts.
void registerValueTransformers();
