#define NS_MODULE "ns/src/std/nsclosure"
#include <cstdlib>
#include <cstring>

#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsstring.h"
#include "neuron/ns/src/std/nsvalue.h"

nserror ns_closure_construct(NsClosure* closure, NsClosureFunc func, const NsClosureParam* params,
                             nssize num_params, const NsClosureParam* ret)
{
    closure->func = func;
    closure->params = nullptr;
    closure->values = nullptr;
    closure->num_params = 0;
    if (ret)
        closure->ret = *ret;
    else
        closure->ret = NsClosureParam{nullptr, "void"};
    if (num_params == 0)
        return NS_NO_ERROR;
    closure->params = static_cast<NsClosureParam*>(std::malloc(num_params * sizeof(NsClosureParam)));
    closure->values = static_cast<NsValue*>(std::malloc(num_params * sizeof(NsValue)));
    if (!closure->params || !closure->values) {
        std::free(closure->params);
        std::free(closure->values);
        closure->params = nullptr;
        closure->values = nullptr;
        return ns_error_nomem();
    }
    std::memcpy(closure->params, params, num_params * sizeof(NsClosureParam));
    for (nssize i = 0; i < num_params; ++i)
        ns_value_construct(closure->values + i);
    closure->num_params = num_params;
    return NS_NO_ERROR;
}

void ns_closure_destruct(NsClosure* closure)
{
    for (nssize i = 0; i < closure->num_params; ++i)
        ns_value_destruct(closure->values + i);
    std::free(closure->params);
    std::free(closure->values);
    closure->params = nullptr;
    closure->values = nullptr;
    closure->num_params = 0;
}

nserror ns_closure_invoke_va(NsClosure* closure, va_list* args, NsValue* ret_value, NsClosureRecord* record)
{
    for (nssize i = 0; i < closure->num_params; ++i)
        ns_value_set_va(closure->values + i, closure->params[i].type, args);
    return ns_closure_invoke(closure, closure->values, closure->num_params, ret_value, record);
}

namespace {

void recordCall(NsClosure* closure, const NsValue* values, nssize count, const NsValue* ret_value,
                NsClosureRecord* record)
{
    record->ret = closure->ret;
    if (ret_value)
        ns_value_copy(&record->ret_value, ret_value);
    else
        ns_value_set_type(&record->ret_value, "void");
    record->num_params = count;
    if (count == 0)
        return;
    record->params = static_cast<NsClosureParam*>(std::malloc(count * sizeof(NsClosureParam)));
    record->values = static_cast<NsValue*>(std::malloc(count * sizeof(NsValue)));
    if (!record->params || !record->values) {
        std::free(record->params);
        std::free(record->values);
        record->params = nullptr;
        record->values = nullptr;
        record->num_params = 0;
        return;
    }
    for (nssize i = 0; i < count; ++i) {
        record->params[i] = closure->params[i];
        ns_value_construct(record->values + i);
        ns_value_copy(record->values + i, values + i);
    }
}

} // namespace

nserror ns_closure_invoke(NsClosure* closure, NsValue* values, nssize num_values, NsValue* ret_value,
                          NsClosureRecord* record)
{
    if (num_values != closure->num_params)
        ns_warning(NS_WARNING_LEVEL_CRITICAL NS_LOCATION
                   " Invalid number of parameters(%llu instead of %llu) passed to closure.",
                   static_cast<unsigned long long>(num_values), static_cast<unsigned long long>(closure->num_params));
    const nssize checked = num_values < closure->num_params ? num_values : closure->num_params;
    for (nssize i = 0; i < checked; ++i)
        if (!ns_value_is(values + i, closure->params[i].type))
            ns_warning(NS_WARNING_LEVEL_CRITICAL NS_LOCATION " Invalid type passed to closure parameter '%s'.",
                       closure->params[i].name);
    if (!ns_ascii_streq(closure->ret.type, "void") && (!ret_value || !ns_value_is(ret_value, closure->ret.type)))
        ns_warning(NS_WARNING_LEVEL_CRITICAL NS_LOCATION " Invalid type passed to closure return value '%s'.",
                   closure->ret.name ? closure->ret.name : "");
    const nserror result = closure->func(closure, values, num_values, ret_value);
    if (record) {
        // A record keeps one call: a second one replaces the first.
        for (nssize i = 0; i < record->num_params; ++i)
            ns_value_destruct(record->values + i);
        std::free(record->params);
        std::free(record->values);
        record->params = nullptr;
        record->values = nullptr;
        record->num_params = 0;
        recordCall(closure, values, checked, ret_value, record);
    }
    return result;
}

nserror ns_closure_record_construct(NsClosureRecord* record, const nschar* name, nsuint64 user_value)
{
    record->name = nullptr;
    record->params = nullptr;
    record->ret = NsClosureParam{nullptr, "<unknown>"};
    record->values = nullptr;
    ns_value_construct(&record->ret_value);
    record->num_params = 0;
    record->user_value = user_value;
    if (name && !(record->name = ns_ascii_strdup(name)))
        return ns_error_nomem();
    return NS_NO_ERROR;
}

void ns_closure_record_destruct(NsClosureRecord* record)
{
    ns_value_destruct(&record->ret_value);
    for (nssize i = 0; i < record->num_params; ++i)
        ns_value_destruct(record->values + i);
    std::free(record->params);
    std::free(record->values);
    std::free(record->name);
    record->params = nullptr;
    record->values = nullptr;
    record->name = nullptr;
    record->num_params = 0;
}

const nschar* ns_closure_record_name(const NsClosureRecord* record)
{
    return record->name;
}

const NsClosureParam* ns_closure_record_param(const NsClosureRecord* record, nssize index)
{
    return record->params + index;
}

const NsValue* ns_closure_record_lookup(const NsClosureRecord* record, const nschar* name)
{
    for (nssize i = 0; i < record->num_params; ++i)
        if (record->params[i].name && ns_ascii_streq(record->params[i].name, name))
            return record->values + i;
    return nullptr;
}
