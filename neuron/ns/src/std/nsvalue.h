#pragma once
// The process-wide registry of value types, the tagged value NsValue, and the
// closures that call a procedure with a typed parameter list read from
// variadic arguments. The registry's mutex guards every lookup; the type
// callbacks run while it is held, so they use only the *_unsync functions.
#include <cstdarg>

#include "neuron/ns/src/std/nshashtable.h"
#include "neuron/ns/src/std/nsthread.h"

struct NsValue {
    const nschar* type;
    alignas(8) nsuint8 payload[16];
};

typedef void (*NsValueInitFunc)(NsValue*);
typedef void (*NsValueFinalizeFunc)(NsValue*);
// Reads the next argument of the type and stores it in the value.
typedef void (*NsValueFetchFunc)(NsValue*, va_list*);

struct NsValueType {
    nssize size;
    NsValueInitFunc init;
    NsValueFinalizeFunc finalize;
    NsValueFetchFunc fetch;
    nschar name[64];
};

nserror ns_value_db_init();
void ns_value_db_finalize();
NsMutex* ns_value_db_mutex();
NsHashTable* ns_value_db();
// The first registration of a name wins; a size above 16 or a name of 64 or
// more characters fails its check.
nserror ns_value_register(const nschar* name, nssize size, NsValueInitFunc init, NsValueFinalizeFunc finalize,
                          NsValueFetchFunc fetch);
// The 56 standard types, in order; the first error stops.
nserror ns_value_db_register_std_types();
nsboolean ns_value_is_registered(const nschar* name);
nsboolean ns_value_is_registered_unsync(const nschar* name);

void ns_value_construct(NsValue* value);
void ns_value_construct_type(NsValue* value, const nschar* type);
void ns_value_destruct(NsValue* value);
void ns_value_set_type(NsValue* value, const nschar* type);
nsboolean ns_value_is(const NsValue* value, const nschar* type);
// Finalizes the content, then copies the type's size in bytes from source.
void ns_value_set(NsValue* value, const nschar* type, nsconstpointer source);
void ns_value_set_unsync(NsValue* value, const nschar* type, nsconstpointer source);
void ns_value_set_va(NsValue* value, const nschar* type, va_list* args);
// A value just constructed (holding nothing) takes the type and the type's
// size in bytes from source: one registry lookup, for callers that make many.
void _ns_value_init(NsValue* value, const nschar* type, nsconstpointer source);
// Gives dest the source's type and payload; a text value gets its own copy.
void ns_value_copy(NsValue* dest, const NsValue* src);

void ns_value_set_int(NsValue* value, nsint n);
void ns_value_set_float(NsValue* value, nsfloat f);
void ns_value_set_double(NsValue* value, nsdouble d);
void ns_value_set_boolean(NsValue* value, nsboolean b);
// Stores a heap copy of the text ("nschar[]"), or none for a null text.
void ns_value_set_string(NsValue* value, const nschar* s);

nsint ns_value_get_int(const NsValue* value);
nsboolean ns_value_get_boolean(const NsValue* value);
nsenum ns_value_get_enum(const NsValue* value);
nsfloat ns_value_get_float(const NsValue* value);
nsdouble ns_value_get_double(const NsValue* value);
nssize ns_value_get_size(const NsValue* value);
nspointer ns_value_get_pointer(const NsValue* value);
nsconstpointer ns_value_get_const_pointer(const NsValue* value);
nschar* ns_value_get_char_ptr(const NsValue* value);
nsdouble* ns_value_get_double_ptr(const NsValue* value);
nssize* ns_value_get_size_ptr(const NsValue* value);
const nschar* ns_value_get_string(const NsValue* value);
nspointer ns_value_payload(NsValue* value);

// ---- closures ----

struct NsClosureParam {
    const nschar* name;
    const nschar* type;
};

struct NsClosure;
typedef nserror (*NsClosureFunc)(NsClosure* closure, NsValue* params, nssize num_params, NsValue* ret_value);

struct NsClosure {
    NsClosureFunc func;
    NsClosureParam* params;
    NsClosureParam ret;
    NsValue* values;
    nssize num_params;
};

struct NsClosureRecord {
    nschar* name;
    NsClosureParam* params;
    NsClosureParam ret;
    NsValue* values;
    NsValue ret_value;
    nssize num_params;
    nsuint64 user_value;
};

nserror ns_closure_construct(NsClosure* closure, NsClosureFunc func, const NsClosureParam* params,
                             nssize num_params, const NsClosureParam* ret);
void ns_closure_destruct(NsClosure* closure);
// Fills the closure's own parameter values from the arguments, one per
// declared parameter and of its declared type, then invokes.
nserror ns_closure_invoke_va(NsClosure* closure, va_list* args, NsValue* ret_value, NsClosureRecord* record);
// Reports a wrong count or type as a critical warning and calls the function
// anyway; a record gets copies of the call's parameters and return value.
nserror ns_closure_invoke(NsClosure* closure, NsValue* values, nssize num_values, NsValue* ret_value,
                          NsClosureRecord* record);

nserror ns_closure_record_construct(NsClosureRecord* record, const nschar* name, nsuint64 user_value);
void ns_closure_record_destruct(NsClosureRecord* record);
const nschar* ns_closure_record_name(const NsClosureRecord* record);
const NsClosureParam* ns_closure_record_param(const NsClosureRecord* record, nssize index);
// The recorded value of the first parameter of that name, or null.
const NsValue* ns_closure_record_lookup(const NsClosureRecord* record, const nschar* name);
