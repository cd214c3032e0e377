/*
 * Finds value transformers by name, first among the registered instances, then among classes whose
 * single instance is made on first request. Callers get pointers to shared constant objects that
 * they must not delete.
 */
#include "foundation/ValueTransformer.h"

#include <map>
#include <memory>

namespace {

// The function-local static is built on first use, so registration works during static
// initialisation whatever the order of files. std::less<> lets find take a string_view without
// building a string.
std::map<std::string, std::unique_ptr<ValueTransformer>, std::less<>>& registry()
{
    static std::map<std::string, std::unique_ptr<ValueTransformer>, std::less<>> r;
    return r;
}

// One instance per class, made at the first call and kept until the program ends.
template <class T>
const ValueTransformer* classInstance()
{
    static const T t;
    return &t;
}

// Registration at static initialisation, as the program expects of its bindings.
const bool registered = (registerValueTransformers(), true);

} // namespace

void registerValueTransformers()
{
    auto& r = registry();
    // A repeated call changes nothing; refilling would destroy transformers whose pointers were
    // already handed out.
    if (!r.empty())
        return;
    r["Is1Transformer"] = std::make_unique<Is1Transformer>();
    r["Is2Transformer"] = std::make_unique<Is2Transformer>();
    r["Is3Transformer"] = std::make_unique<Is3Transformer>();
    r["Not2Transformer"] = std::make_unique<Not2Transformer>();
    r["Not0Transformer"] = std::make_unique<Not0Transformer>();
    r["CountNot0Transformer"] = std::make_unique<CountNot0Transformer>();
}

const ValueTransformer* valueTransformerForName(std::string_view name)
{
    (void)registered;
    auto& r = registry();
    if (auto it = r.find(name); it != r.end())
        return it->second.get();
    // Classes found by their names when a binding names them.
    static const std::map<std::string_view, const ValueTransformer* (*)()> classes = {
        {"Transformer0", classInstance<Transformer0>}, {"Transformer1", classInstance<Transformer1>},
        {"Transformer2", classInstance<Transformer2>}, {"Transformer3", classInstance<Transformer3>},
        {"Transformer4", classInstance<Transformer4>}, {"Transformer5", classInstance<Transformer5>},
        {"Transformer6", classInstance<Transformer6>}, {"Transformer7", classInstance<Transformer7>},
        {"Transformer8", classInstance<Transformer8>}, {"Transformer9", classInstance<Transformer9>},
        {"Not1Transformer", classInstance<Not1Transformer>},
    };
    if (auto it = classes.find(name); it != classes.end())
        return it->second();
    // Unknown names give null, so callers must check the result.
    return nullptr;
}
