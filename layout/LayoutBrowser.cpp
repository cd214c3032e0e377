/*
 * Reads a folder into a list of child items when children() is first asked, so that a tree grows
 * as its folders are opened. An item owns its children and points back at its parent without
 * owning it; the browser kind passes down from parent to child and decides what is listed. setURL
 * throws the list away with the items below it, so pointers to them must not be kept across that
 * call.
 */
#include "layout/LayoutBrowser.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool hasLabnoteExtension(const fs::path& p)
{
    return lower(p.extension().string()) == ".labnote";
}

} // namespace

void KVLayoutBrowserItem::setURL(const std::string& path, KVLayoutBrowserItem* parent, bool isDirBrowser)
{
    url_ = path;
    parent_ = parent;
    isDirBrowser_ = isDirBrowser;
    listed_ = false;
    children_.clear();
}

KVLayoutBrowserItem* KVLayoutBrowserItem::root()
{
    KVLayoutBrowserItem* r = this;
    while (r->parent_)
        r = r->parent_;
    return r;
}

std::string KVLayoutBrowserItem::name() const
{
    std::string p = url_;
    // A trailing slash would make the last component empty; the size test keeps "/" itself from
    // being cut to nothing.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return fs::path(p).filename().string();
}

bool KVLayoutBrowserItem::isDirectory() const
{
    std::error_code ec;
    return !url_.empty() && fs::is_directory(url_, ec);
}

bool KVLayoutBrowserItem::isLabnote() const
{
    return hasLabnoteExtension(fs::path(url_));
}

KVLayoutBrowserItem* KVLayoutBrowserItem::child(std::size_t index)
{
    const auto& list = children();
    return index < list.size() ? list[index].get() : nullptr;
}

const std::vector<std::unique_ptr<KVLayoutBrowserItem>>& KVLayoutBrowserItem::children()
{
    if (listed_)
        return children_;
    // Set before reading, so that a missing or unreadable folder is not tried again until setURL
    // resets it.
    listed_ = true;
    if (!isDirectory())
        return children_;
    // One pass over the folder, in the file system's order.
    struct Entry {
        fs::path path;
        bool folder;
    };
    std::vector<Entry> entries;
    // The stems are collected before anything is filtered, because a PDF may come ahead of its lab
    // note in the folder. Beside Day1.labnote, Day1.pdf is left out while Plot.pdf stays.
    std::set<std::string> labnoteStems;
    std::error_code ec;
    // An error ends the walk without throwing; entries read up to then are still listed.
    for (fs::directory_iterator it(url_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        const bool folder = it->is_directory(e2);
        entries.push_back({it->path(), folder});
        if (hasLabnoteExtension(it->path()))
            labnoteStems.insert(it->path().stem().string());
    }
    for (const Entry& e : entries) {
        const std::string name = e.path.filename().string();
        bool listed;
        if (e.folder)
            listed = true; // packages such as saved lab notes too
        else if (isDirBrowser_)
            listed = hasLabnoteExtension(e.path);
        else
            listed = !hasLabnoteExtension(e.path) && !name.empty() && name[0] != '.' &&
                     !(e.path.extension() == ".pdf" && labnoteStems.count(e.path.stem().string()));
        if (!listed)
            continue;
        auto item = std::make_unique<KVLayoutBrowserItem>();
        item->setURL(e.path.string(), this, isDirBrowser_);
        children_.push_back(std::move(item));
    }
    return children_;
}

std::string labnoteBrowserRootFor(const std::string& packagePath)
{
    std::string p = packagePath;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    // "/Notes/May/Day1.labnote/" first loses its slash, then gives "/Notes". With the slash left
    // on, parent_path would drop just the empty last component.
    return fs::path(p).parent_path().parent_path().string();
}
