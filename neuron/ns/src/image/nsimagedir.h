#pragma once
// Numbered image series: the files of a folder whose names differ from a
// template name only in one run of digits before the extension, sorted by
// their number (cell_001.tif, cell_002.tif, ...).
#include "neuron/ns/src/std/nslist.h"

struct NsImageDirEntry {
    nschar* name;
    nsint64 number;
    nssize position;
};

struct NsImageDir {
    NsList entries;
    nssize position;
};

void ns_image_dir_construct(NsImageDir* dir);
void ns_image_dir_destruct(NsImageDir* dir);
// Lists the folder (given by its path; the working directory is neither read
// nor changed) and keeps the names matching the template (a bare file name),
// at the digit position most of them share; ambiguous is set when two
// positions are shared equally often. With scan 0 the series is the template
// alone.
nserror _ns_image_dir_match_template(NsImageDir* dir, const nschar* folder, const nschar* template_name,
                                     nsboolean case_sensitive, nsboolean scan, nsboolean* ambiguous);
nserror ns_image_dir_add(NsImageDir* dir, const nschar* name, nsint64 number, nssize position);
nssize ns_image_dir_size(const NsImageDir* dir);
nssize ns_image_dir_position(const NsImageDir* dir);
const nschar* ns_image_dir_first_name(const NsImageDir* dir);
const nschar* ns_image_dir_last_name(const NsImageDir* dir);
inline nslistiter ns_image_dir_begin(const NsImageDir* dir) { return ns_list_begin(&dir->entries); }
inline nslistiter ns_image_dir_end(const NsImageDir* dir) { return ns_list_end(&dir->entries); }
inline nslistiter ns_image_dir_next(nslistiter i) { return ns_list_iter_next(i); }
const nschar* ns_image_dir_entry_name(nslistiter position);
nsint64 ns_image_dir_entry_number(nslistiter position);
