#include "formats/ZipArchive.h"

#include <zip.h>

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive()
{
    close();
}

void ZipArchive::close()
{
    if (archive_)
        zip_discard(archive_);
    archive_ = nullptr;
    names_.clear();
}

bool ZipArchive::open(const std::string& path)
{
    close();
    int error = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive_)
        return false;
    const zip_int64_t n = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < n; ++i)
        if (const char* name = zip_get_name(archive_, zip_uint64_t(i), 0))
            names_.emplace_back(name);
    return true;
}

bool ZipArchive::read(const std::string& name, std::vector<std::uint8_t>& out, std::int64_t cap) const
{
    out.clear();
    if (!archive_)
        return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive_, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return false;
    const std::int64_t size = std::int64_t(st.size);
    if (size < 0 || size > cap)
        return false;
    if ((st.valid & ZIP_STAT_COMP_SIZE) && size > ratioCheckFrom &&
        (st.comp_size == 0 || size / std::int64_t(st.comp_size) > maxRatio))
        return false;
    zip_file_t* f = zip_fopen(archive_, name.c_str(), 0);
    if (!f)
        return false;
    // Read no more than the entry claims; libzip checks the data against the
    // stored size and checksum as it goes.
    out.resize(std::size_t(size));
    std::int64_t got = 0;
    while (got < size) {
        const zip_int64_t r = zip_fread(f, out.data() + got, zip_uint64_t(size - got));
        if (r <= 0)
            break;
        got += r;
    }
    const bool whole = got == size;
    zip_fclose(f);
    if (!whole)
        out.clear();
    return whole;
}
