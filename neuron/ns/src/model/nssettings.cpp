#define NS_MODULE "ns/src/model/nssettings"
#include "neuron/ns/src/model/nssettings.h"

#include <cstring>

#include "neuron/ns/src/std/nsprint.h"

namespace {

NsSettings processDefault;  // all zeros until ns_settings_load_default
bool processDefaultSet = false;

// What a new group or a missing key takes: the process-wide record once the
// application has set it, the built-in defaults before.
NsSettings fallback()
{
    NsSettings s;
    if (processDefaultSet)
        return processDefault;
    ns_settings_init(&s);
    return s;
}

enum Key {
    kNar, kNml, kNvrs, kNrs, kNrj, kNsx, kNsy, kNsz, kSmvd, kSmls, kSeh, kSmav, kSmdv, kSzsd, kSzsa,
    kVsx, kVsy, kVsz, kTuf, kTfv, kTm, kCnr, kCtr, kCms, kVlt, kVrst, kNumKeys
};

// The staging slots between a record and the database.
NsConfigDbEntry entries[kNumKeys] = {
    {"nar", NS_CONFIG_DB_DOUBLE, {}},  {"nml", NS_CONFIG_DB_DOUBLE, {}}, {"nvrs", NS_CONFIG_DB_DOUBLE, {}},
    {"nrs", NS_CONFIG_DB_BOOLEAN, {}}, {"nrj", NS_CONFIG_DB_BOOLEAN, {}}, {"nsx", NS_CONFIG_DB_INT, {}},
    {"nsy", NS_CONFIG_DB_INT, {}},     {"nsz", NS_CONFIG_DB_INT, {}},     {"smvd", NS_CONFIG_DB_DOUBLE, {}},
    {"smls", NS_CONFIG_DB_DOUBLE, {}}, {"seh", NS_CONFIG_DB_DOUBLE, {}},  {"smav", NS_CONFIG_DB_INT, {}},
    {"smdv", NS_CONFIG_DB_INT, {}},    {"szsd", NS_CONFIG_DB_DOUBLE, {}}, {"szsa", NS_CONFIG_DB_BOOLEAN, {}},
    {"vsx", NS_CONFIG_DB_DOUBLE, {}},  {"vsy", NS_CONFIG_DB_DOUBLE, {}},  {"vsz", NS_CONFIG_DB_DOUBLE, {}},
    {"tuf", NS_CONFIG_DB_BOOLEAN, {}}, {"tfv", NS_CONFIG_DB_DOUBLE, {}},  {"tm", NS_CONFIG_DB_DOUBLE, {}},
    {"cnr", NS_CONFIG_DB_DOUBLE, {}},  {"ctr", NS_CONFIG_DB_DOUBLE, {}},  {"cms", NS_CONFIG_DB_DOUBLE, {}},
    {"vlt", NS_CONFIG_DB_INT, {}},     {"vrst", NS_CONFIG_DB_INT, {}},
};

void toTable(const NsSettings* s)
{
    entries[kNar].value.d = s->neurite.attachment_ratio;
    entries[kNml].value.d = s->neurite.min_length;
    entries[kNvrs].value.d = s->neurite.vertex_radius_scalar;
    entries[kNrs].value.b = s->neurite.use_random_sampling;
    entries[kNrj].value.b = s->neurite.realign_junctions;
    entries[kNsx].value.i = s->neurite.seed.x;
    entries[kNsy].value.i = s->neurite.seed.y;
    entries[kNsz].value.i = s->neurite.seed.z;
    entries[kSmvd].value.d = s->spine.max_voxel_distance;
    entries[kSmls].value.d = s->spine.max_layer_spread;
    entries[kSeh].value.d = s->spine.elim_height;
    entries[kSmav].value.i = nsint(nsuint32(s->spines.min_attached_voxels));
    entries[kSmdv].value.i = nsint(nsuint32(s->spines.min_detached_voxels));
    entries[kSzsd].value.d = s->spines.z_spread_divisor;
    entries[kSzsa].value.b = s->spines.z_spread_automated;
    entries[kVsx].value.d = s->voxel_info.size.x;
    entries[kVsy].value.d = s->voxel_info.size.y;
    entries[kVsz].value.d = s->voxel_info.size.z;
    entries[kTuf].value.b = s->threshold.use_fixed;
    entries[kTfv].value.d = s->threshold.fixed_value;
    entries[kTm].value.d = s->threshold.multiplier;
    entries[kCnr].value.d = s->classify.neck_ratio;
    entries[kCtr].value.d = s->classify.thin_ratio;
    entries[kCms].value.d = s->classify.mushroom_size;
    entries[kVlt].value.i = s->volume.labeling_type;
    entries[kVrst].value.i = s->volume.residual_smear_type;
}

void fromTable(NsSettings* s)
{
    s->neurite.attachment_ratio = nsfloat(entries[kNar].value.d);
    s->neurite.min_length = nsfloat(entries[kNml].value.d);
    s->neurite.vertex_radius_scalar = nsfloat(entries[kNvrs].value.d);
    s->neurite.use_random_sampling = entries[kNrs].value.b ? 1 : 0;
    s->neurite.realign_junctions = entries[kNrj].value.b ? 1 : 0;
    s->neurite.seed.x = nsint16(entries[kNsx].value.i);
    s->neurite.seed.y = nsint16(entries[kNsy].value.i);
    s->neurite.seed.z = nsint16(entries[kNsz].value.i);
    s->spine.max_voxel_distance = nsfloat(entries[kSmvd].value.d);
    s->spine.max_layer_spread = nsfloat(entries[kSmls].value.d);
    s->spine.elim_height = nsfloat(entries[kSeh].value.d);
    s->spines.min_attached_voxels = nsuint64(nsint64(entries[kSmav].value.i));
    s->spines.min_detached_voxels = nsuint64(nsint64(entries[kSmdv].value.i));
    s->spines.z_spread_divisor = nsfloat(entries[kSzsd].value.d);
    s->spines.z_spread_automated = entries[kSzsa].value.b ? 1 : 0;
    ns_voxel_info(&s->voxel_info, nsfloat(entries[kVsx].value.d), nsfloat(entries[kVsy].value.d),
                  nsfloat(entries[kVsz].value.d));
    s->threshold.use_fixed = entries[kTuf].value.b ? 1 : 0;
    s->threshold.fixed_value = nsfloat(entries[kTfv].value.d);
    s->threshold.multiplier = nsfloat(entries[kTm].value.d);
    s->classify.neck_ratio = entries[kCnr].value.d;
    s->classify.thin_ratio = entries[kCtr].value.d;
    s->classify.mushroom_size = entries[kCms].value.d;
    s->volume.labeling_type = entries[kVlt].value.i;
    s->volume.residual_smear_type = entries[kVrst].value.i;
}

NsConfigDbTable table(const nschar* group)
{
    return NsConfigDbTable{group, kNumKeys, entries};
}

bool isKey(const nschar* name)
{
    for (const NsConfigDbEntry& e : entries)
        if (std::strcmp(e.key, name) == 0)
            return true;
    return false;
}

// A number stored as an integer where the table has a double ("nar=1") is
// converted; any other key of the wrong type is dropped and takes the source value.
nserror retype(NsConfigDb* db, const nschar* group)
{
    for (const NsConfigDbEntry& e : entries) {
        if (!ns_config_db_has_key(db, group, e.key))
            continue;
        const nsint type = ns_config_db_get_type(db, group, e.key);
        if (type == e.type)
            continue;
        const bool intToDouble = type == NS_CONFIG_DB_INT && e.type == NS_CONFIG_DB_DOUBLE;
        const nsint n = intToDouble ? ns_config_db_get_int(db, group, e.key) : 0;
        ns_config_db_remove_key(db, group, e.key);
        if (intToDouble) {
            nserror error = ns_config_db_add_double(db, group, e.key, nsdouble(n));
            if (ns_is_error(error))
                return error;
        }
    }
    return NS_NO_ERROR;
}

nserror completeGroup(NsConfigDb* db, const nschar* group, bool useProcessDefault)
{
    if (!ns_config_db_has_group(db, group)) {
        ns_verify_handler()("ns_config_db_has_group( db, group )", "ns::" NS_MODULE "::__FUNCTION__()", nullptr);
        return ns_error_inval();
    }
    nsconfigdbiter g = ns_config_db_find_group(db, group);
    for (nsconfigdbiter k = ns_config_db_keys_begin(g); k != ns_config_db_keys_end(g);) {
        nsconfigdbiter next = ns_config_db_iter_next(k);
        if (!isKey(ns_config_db_iter_name(k)))
            ns_config_db_remove_key(db, group, ns_config_db_iter_name(k));
        k = next;
    }
    if (nserror error = retype(db, group); ns_is_error(error))
        return error;
    NsSettings source;
    if (useProcessDefault)
        source = fallback();
    else
        ns_settings_init(&source);
    toTable(&source);
    for (const NsConfigDbEntry& e : entries) {
        nserror error = NS_NO_ERROR;
        switch (e.type) {
        case NS_CONFIG_DB_DOUBLE:
            error = ns_config_db_ensure_double(db, group, e.key, e.value.d);
            break;
        case NS_CONFIG_DB_BOOLEAN:
            error = ns_config_db_ensure_boolean(db, group, e.key, e.value.b);
            break;
        default:
            error = ns_config_db_ensure_int(db, group, e.key, e.value.i);
            break;
        }
        if (ns_is_error(error))
            return error;
    }
    return NS_NO_ERROR;
}

void fromConfigDb(NsSettings* settings, NsConfigDb* db, const nschar* group)
{
    NsConfigDbTable t = table(group);
    ns_config_db_get_table(db, &t);
    fromTable(settings);
}

// Reads the file, completes or adds the group, and leaves the database for the caller.
nserror openForWrite(NsConfigDb* db, const nschar* file_name, const nschar* group)
{
    nserror error = ns_config_db_read(db, file_name, nullptr);
    if (ns_is_error(error))
        return error;
    if (ns_config_db_has_group(db, group))
        return completeGroup(db, group, true);
    // A new group is filled with the defaults.
    const NsSettings source = fallback();
    toTable(&source);
    NsConfigDbTable t = table(group);
    return ns_config_db_add_table(db, &t);
}

} // namespace

NsSettings* ns_settings_init(NsSettings* s)
{
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->neurite.attachment_ratio = 1.3f;
    s->neurite.min_length = 3.0f;
    s->neurite.labeling_type = 0;
    s->neurite.do_3d_radii = 0;
    s->neurite.origin_radius_scalar = 1.0f;
    s->neurite.vertex_radius_scalar = 1.0f;
    s->neurite.smooth_count = 1;
    s->neurite.use_random_sampling = 1;
    s->neurite.realign_junctions = 1;
    s->spine.max_voxel_distance = 3.0f;
    s->spine.max_layer_spread = 3.0f;
    s->spine.elim_height = 0.2f;
    s->spines.min_attached_voxels = 10;
    s->spines.min_detached_voxels = 5;
    s->spines.z_spread_divisor = 1.0f;
    s->spines.z_spread_automated = 1;
    s->threshold.use_fixed = 0;
    s->threshold.fixed_value = 128.0f;
    s->threshold.multiplier = 1.0f;
    s->classify.neck_ratio = 1.1;
    s->classify.thin_ratio = 2.5;
    s->classify.mushroom_size = 0.35;
    s->volume.labeling_type = NS_LABELING_INTRACELLULAR;
    s->volume.residual_smear_type = NS_RESIDUAL_SMEAR_NONE;
    ns_voxel_info(&s->voxel_info, 0.1f, 0.1f, 0.1f);
    return s;
}

void ns_settings_get_default(NsSettings* settings)
{
    // Before the application sets a default, the built-in one (a voxel size
    // of zero would make every micrometre position voxel 0).
    *settings = fallback();
}

void ns_settings_set_default(const NsSettings* settings)
{
    processDefault = *settings;
    processDefaultSet = true;
}

nserror ns_settings_load_default(NsConfigDb* db, const nschar* group)
{
    ns_settings_init(&processDefault);
    processDefaultSet = true;
    if (!ns_config_db_has_group(db, group))
        return NS_NO_ERROR;
    nserror error = completeGroup(db, group, false);
    if (ns_is_error(error))
        return error;
    fromConfigDb(&processDefault, db, group);
    return NS_NO_ERROR;
}

nserror ns_settings_read(const nschar* file_name, const nschar* group, NsSettings* settings, nsboolean* did_read)
{
    *did_read = NS_FALSE;
    NsConfigDb db;
    nserror error = ns_config_db_construct(&db);
    if (ns_is_error(error))
        return error;
    error = ns_config_db_read(&db, file_name, nullptr);
    if (!ns_is_error(error) && ns_config_db_has_group(&db, group)) {
        error = completeGroup(&db, group, true);
        if (!ns_is_error(error)) {
            fromConfigDb(settings, &db, group);
            *did_read = NS_TRUE;
        }
    }
    ns_config_db_destruct(&db);
    return error;
}

namespace {

// Reads the file, completes or adds the group, lets `set` change it, and
// writes the file back.
template <class Set>
nserror rewrite(const nschar* file_name, const nschar* group, Set&& set)
{
    NsConfigDb db;
    nserror error = ns_config_db_construct(&db);
    if (ns_is_error(error))
        return error;
    error = openForWrite(&db, file_name, group);
    if (!ns_is_error(error))
        error = set(&db);
    if (!ns_is_error(error))
        error = ns_config_db_write(&db, file_name);
    ns_config_db_destruct(&db);
    return error;
}

} // namespace

nserror ns_settings_write(const nschar* file_name, const nschar* group, const NsSettings* settings)
{
    return rewrite(file_name, group, [&](NsConfigDb* db) {
        toTable(settings);
        NsConfigDbTable t = table(group);
        return ns_config_db_set_table(db, &t);
    });
}

nserror ns_settings_write_neurite(const nschar* file_name, const nschar* group, const NsSettings* settings)
{
    return rewrite(file_name, group, [&](NsConfigDb* db) {
        ns_config_db_set_double(db, group, "nar", settings->neurite.attachment_ratio);
        ns_config_db_set_double(db, group, "nml", settings->neurite.min_length);
        ns_config_db_set_double(db, group, "nvrs", settings->neurite.vertex_radius_scalar);
        ns_config_db_set_boolean(db, group, "nrj", settings->neurite.realign_junctions);
        return NS_NO_ERROR;
    });
}

const nschar* ns_settings_volume_labeling_type_to_string(nsint type)
{
    static const nschar* const names[] = {"Intracellular", "Membrane"};
    return type >= 0 && type < 2 ? names[type] : nullptr;
}

const nschar* ns_settings_residual_smear_type_to_string(nsint type)
{
    static const nschar* const names[] = {"None", "Low", "Medium", "High"};
    return type >= 0 && type < 4 ? names[type] : nullptr;
}

nsfloat ns_settings_residual_smear_value(nsint type)
{
    static const nsfloat factors[] = {1.0f, 1.2f, 1.5f, 1.9f};
    return type >= 0 && type < 4 ? factors[type] : 1.0f;
}
