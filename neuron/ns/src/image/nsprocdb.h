#pragma once
// Named procedures with declared parameter lists, kept in a database and run
// by name with a variable argument list.
#include "neuron/ns/src/std/nshashtable.h"
#include "neuron/ns/src/std/nsvalue.h"

struct NsProc {
    const nschar* name;
    const nschar* title;
    const nschar* version;
    const nschar* help;
    const NsClosureParam* params;
    nssize num_params;
    NsClosureParam ret_value;
    NsClosureFunc func;
};

struct NsProcDb {
    NsHashTable procs;
};

nserror ns_proc_db_construct(NsProcDb* db);
void ns_proc_db_destruct(NsProcDb* db);
// A name already present gets the new procedure.
nserror ns_proc_db_register(NsProcDb* db, const NsProc* proc);
nsboolean ns_proc_db_is_registered(const NsProcDb* db, const nschar* name);
// Runs the procedure with the arguments in its declared order; a name not
// registered answers code 81.
nserror ns_proc_db_run(NsProcDb* db, const nschar* name, NsValue* ret_value, NsClosureRecord* record, ...);
