// Finds the files in a folder that belong to the same numbered series as a template file name, and
// keeps them as a list sorted by number. Each folder name is compared with the template from its
// end, which yields the number and the position where its digits start. The names then vote on
// which position is the running number, entries that disagree are dropped, and the template's own
// entry is completed last, since comparing it with itself reveals no differing digits. The list
// owns its entries, and the accessors lend out pointers into them.
#define NS_MODULE "ns/src/image/nsimagedir"
#include "neuron/ns/src/image/nsimagedir.h"

#include <cstdlib>
#include <vector>

#include "neuron/ns/src/std/nsfile.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsstring.h"
#include "neuron/ns/src/std/nsutil.h"

namespace {

// Size of the vote table. Digit runs starting at or beyond this position are not counted.
constexpr nssize kMaxPosition = 512;

// Registered with the list as its destructor for entries; it frees the name before the entry that
// points to it.
void destroyEntry(nspointer p)
{
    auto* entry = static_cast<NsImageDirEntry*>(p);
    std::free(entry->name);
    std::free(entry);
}

NsImageDirEntry* entryAt(nslistiter i)
{
    return static_cast<NsImageDirEntry*>(ns_list_iter_get_object(i));
}

nsboolean numberPrecedes(nsconstpointer a, nsconstpointer b)
{
    return static_cast<const NsImageDirEntry*>(a)->number < static_cast<const NsImageDirEntry*>(b)->number;
}

// Folds ASCII capitals only; other bytes are compared as they are.
nschar fold(nschar c, nsboolean case_sensitive)
{
    return !case_sensitive && c >= 'A' && c <= 'Z' ? nschar(c + 32) : c;
}

// Compares a folder name with the template from the end: the extension must
// agree, then the names up to one differing run of digits, then the rest.
bool matches(const nschar* tmpl, const nschar* name, nsboolean case_sensitive, nsint64* number, nssize* position)
{
    enum { Extension, Name, Rest } state = Extension;
    nsint64 t = nsint64(ns_ascii_strlen(tmpl)) - 1;
    nsint64 n = nsint64(ns_ascii_strlen(name)) - 1;
    *number = 0;
    *position = 0;
    while (t >= 0 && n >= 0) {
        const nschar a = fold(tmpl[t], case_sensitive);
        const nschar b = fold(name[n], case_sensitive);
        switch (state) {
        case Extension:
            if (a != b)
                return false;
            // The last dot ends the extension, so digits within the extension must agree exactly.
            // Names without a dot match only when they are equal.
            if (a == '.')
                state = Name;
            --t, --n;
            break;
        case Name: {
            if (a == b) {
                --t, --n;
                break;
            }
            if (!ns_ascii_isdigit(a) && !ns_ascii_isdigit(b))
                return false;
            // Both runs are skipped whole, so they may differ in length. For img5.tif and
            // img15.tif the equal 5 is passed first, then the 1 is skipped, giving number 15 at
            // position 3.
            while (t >= 0 && ns_ascii_isdigit(tmpl[t]))
                --t;
            while (n >= 0 && ns_ascii_isdigit(name[n]))
                --n;
            // The runs include digits already passed as equal (img5 and img15).
            const bool tDigits = ns_ascii_isdigit(tmpl[t + 1]), nDigits = ns_ascii_isdigit(name[n + 1]);
            // Digits must stand at this place in both names, so img.tif does not match img5.tif.
            if (tDigits != nDigits)
                return false;
            if (nDigits) {
                *number = ns_atoi(name + n + 1);
                *position = nssize(n + 1);
            }
            state = Rest;
            break;
        }
        case Rest:
            if (a != b)
                return false;
            --t, --n;
            break;
        }
    }
    // Both names must be used up together; a leftover prefix on either side is no match.
    return t < 0 && n < 0;
}

} // namespace

void ns_image_dir_construct(NsImageDir* dir)
{
    ns_list_construct(&dir->entries, destroyEntry);
    dir->position = 0;
}

void ns_image_dir_destruct(NsImageDir* dir)
{
    ns_list_clear(&dir->entries);
}

// Stores its own copy of the name. Either the complete entry joins the list or everything
// allocated is freed again.
nserror ns_image_dir_add(NsImageDir* dir, const nschar* name, nsint64 number, nssize position)
{
    auto* entry = static_cast<NsImageDirEntry*>(std::malloc(sizeof(NsImageDirEntry)));
    if (!entry)
        return ns_error_nomem();
    entry->name = ns_ascii_strdup(name);
    entry->number = number;
    entry->position = position;
    if (!entry->name || ns_is_error(ns_list_push_back(&dir->entries, entry))) {
        std::free(entry->name);
        std::free(entry);
        return ns_error_nomem();
    }
    return NS_NO_ERROR;
}

// Rebuilds the list from scratch. Without a scan it holds just the template, with number and
// position 0.
nserror _ns_image_dir_match_template(NsImageDir* dir, const nschar* folder, const nschar* tmpl,
                                     nsboolean case_sensitive, nsboolean scan, nsboolean* ambiguous)
{
    *ambiguous = NS_FALSE;
    ns_list_clear(&dir->entries);
    dir->position = 0;
    if (!scan)
        return ns_image_dir_add(dir, tmpl, 0, 0);

    NsDir listing;
    ns_dir_construct(&listing);
    nserror error = ns_dir_open(&listing, folder);
    if (!ns_is_error(error)) {
        while (const nschar* name = ns_dir_read(&listing)) {
            nsint64 number;
            nssize position;
            if (matches(tmpl, name, case_sensitive, &number, &position) &&
                ns_is_error(error = ns_image_dir_add(dir, name, number, position)))
                break;
        }
    }
    ns_dir_destruct(&listing);
    if (ns_is_error(error))
        return error;

    // The position most names share (the smallest among equals).
    std::vector<nsuint16> counts(kMaxPosition, 0);
    for (nslistiter i = ns_image_dir_begin(dir); i != ns_image_dir_end(dir); i = i->next) {
        const NsImageDirEntry* e = entryAt(i);
        // The template is left out of the vote because its position is always 0. The cap keeps the
        // 16-bit counter from wrapping back to 0.
        if (!ns_ascii_streq(e->name, tmpl) && e->position < kMaxPosition && counts[e->position] < 65535)
            ++counts[e->position];
    }
    nssize best = 0;
    for (nssize p = 1; p < kMaxPosition; ++p)
        if (counts[p] > counts[best])
            best = p;
    dir->position = best;
    if (counts[best] != 0) {
        nssize ties = 0;
        // Suppose the template is a1_02.tif and the folder also has a1_03.tif and a2_02.tif.
        // Positions 3 and 1 get one vote each, so the smaller, 1, is used and the result is marked
        // ambiguous.
        for (nssize p = 0; p < kMaxPosition; ++p)
            ties += counts[p] == counts[best];
        if (ties >= 2)
            *ambiguous = NS_TRUE;
    }

    for (nslistiter i = ns_image_dir_begin(dir); i != ns_image_dir_end(dir);) {
        const NsImageDirEntry* e = entryAt(i);
        // Erasing yields the following iterator, so the loop moves on without touching the removed
        // node.
        i = e->position != best && !ns_ascii_streq(e->name, tmpl) ? ns_list_erase(&dir->entries, i) : i->next;
    }

    bool consistent = !ns_list_is_empty(&dir->entries);
    nssize common = 0;
    for (nslistiter i = ns_image_dir_begin(dir); consistent && i != ns_image_dir_end(dir); i = i->next) {
        const nssize p = entryAt(i)->position;
        if (p == 0)
            continue;
        if (common != 0 && p != common)
            consistent = false;
        common = p;
    }
    bool found = false;
    if (consistent) {
        for (nslistiter i = ns_image_dir_begin(dir); i != ns_image_dir_end(dir); i = i->next) {
            NsImageDirEntry* e = entryAt(i);
            if (!ns_ascii_streq(e->name, tmpl))
                continue;
            // The template takes over the position shared by the others, and its number is read
            // from there so that it sorts into its proper place.
            e->position = common;
            if (common < ns_ascii_strlen(e->name) && ns_ascii_isdigit(e->name[common]))
                e->number = ns_atoi(e->name + common);
            found = true;
            break;
        }
    }
    // A missing template entry is only reported; the remaining entries are still sorted and the
    // call succeeds.
    if (!found) {
        ns_println("image/nsimagedir::_ns_image_dir_match_template() Failed to match template file entry. A "
                   "parsing error must have occurred.");
        ns_log_entry(NS_LOG_ENTRY_ERROR, "image/nsimagedir::_ns_image_dir_match_template() Failed to match template "
                                         "file entry. A parsing error must have occurred.");
    }
    ns_list_sort(&dir->entries, numberPrecedes);
    return NS_NO_ERROR;
}

nssize ns_image_dir_size(const NsImageDir* dir)
{
    return ns_list_size(&dir->entries);
}

nssize ns_image_dir_position(const NsImageDir* dir)
{
    return dir->position;
}

// The list must not be empty, which is not checked here. The text belongs to the entry and is gone
// once the list is rebuilt or destructed.
const nschar* ns_image_dir_first_name(const NsImageDir* dir)
{
    return entryAt(ns_list_begin(&dir->entries))->name;
}

const nschar* ns_image_dir_last_name(const NsImageDir* dir)
{
    return entryAt(ns_list_rev_begin(&dir->entries))->name;
}

const nschar* ns_image_dir_entry_name(nslistiter position)
{
    return entryAt(position)->name;
}

nsint64 ns_image_dir_entry_number(nslistiter position)
{
    return entryAt(position)->number;
}
