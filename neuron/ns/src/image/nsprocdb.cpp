// Keeps procedures in a hash table under their names and invokes them through closures.
// Registering wraps a procedure in a heap entry that the table then owns and releases through its
// destroy callback. Running looks the entry up and hands the variable arguments to its closure.
#define NS_MODULE "ns/src/image/nsprocdb"
#include "neuron/ns/src/image/nsprocdb.h"

#include <cstdarg>
#include <cstdlib>

#include "neuron/ns/src/std/nsstring.h"

namespace {

struct Entry {
    // Borrowed: the procedure record must outlive its registration.
    const NsProc* proc;
    NsClosure closure;
};

void destroyEntry(nspointer p)
{
    auto* entry = static_cast<Entry*>(p);
    ns_closure_destruct(&entry->closure);
    std::free(entry);
}

} // namespace

nserror ns_proc_db_construct(NsProcDb* db)
{
    return ns_hash_table_construct(&db->procs, ns_ascii_hash, ns_ascii_streq_keys, nullptr, destroyEntry);
}

void ns_proc_db_destruct(NsProcDb* db)
{
    ns_hash_table_destruct(&db->procs);
}

nserror ns_proc_db_register(NsProcDb* db, const NsProc* proc)
{
    auto* entry = static_cast<Entry*>(std::malloc(sizeof(Entry)));
    if (!entry)
        return ns_error_nomem();
    entry->proc = proc;
    nserror e = ns_closure_construct(&entry->closure, proc->func, proc->params, proc->num_params, &proc->ret_value);
    if (ns_is_error(e)) {
        // The closure was not constructed, so the memory alone is released.
        std::free(entry);
        return e;
    }
    // A failed insert leaves the entry with this function, which must destroy closure and memory
    // together.
    if (ns_is_error(e = ns_hash_table_insert(&db->procs, const_cast<nschar*>(proc->name), entry)))
        destroyEntry(entry);
    return e;
}

nsboolean ns_proc_db_is_registered(const NsProcDb* db, const nschar* name)
{
    return ns_hash_table_contains(&db->procs, name);
}

nserror ns_proc_db_run(NsProcDb* db, const nschar* name, NsValue* ret_value, NsClosureRecord* record, ...)
{
    nspointer found;
    if (!ns_hash_table_lookup(&db->procs, name, &found))
        return ns_error_noimp();
    va_list args;
    va_start(args, record);
    const nserror e = ns_closure_invoke_va(&static_cast<Entry*>(found)->closure, (va_list*)&args, ret_value, record);
    va_end(args);
    return e;
}
