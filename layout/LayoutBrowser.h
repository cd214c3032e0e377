#pragma once
// The items of a lab note's two browsers: the folder browser lists the
// sub-folders and lab notes of a folder, the file browser the other files of
// the lab note's folder (without dot files, lab notes and a lab note's own PDF
// rendering). Each item lists its folder on first request, in the order the
// file system gives, and keeps the list until it gets a new path.
#include <memory>
#include <string>
#include <vector>

class KVLayoutBrowserItem {
public:
    KVLayoutBrowserItem() = default;
    KVLayoutBrowserItem(const KVLayoutBrowserItem&) = delete;
    KVLayoutBrowserItem& operator=(const KVLayoutBrowserItem&) = delete;

    // Sets the path (empty: none), the parent and the browser, and drops the listing.
    void setURL(const std::string& path, KVLayoutBrowserItem* parent, bool isDirBrowser);
    const std::string& url() const { return url_; }
    KVLayoutBrowserItem* parent() const { return parent_; }
    bool isDirBrowser() const { return isDirBrowser_; }
    KVLayoutBrowserItem* root();
    // The listing: none when the path is not an existing folder (or cannot be listed).
    const std::vector<std::unique_ptr<KVLayoutBrowserItem>>& children();
    std::size_t numberOfChildren() { return children().size(); }
    // The child at an index, none outside the list.
    KVLayoutBrowserItem* child(std::size_t index);
    // The last path component.
    std::string name() const;
    bool isDirectory() const;
    bool isLabnote() const;

private:
    std::string url_;
    KVLayoutBrowserItem* parent_ = nullptr;
    bool isDirBrowser_ = false;
    bool listed_ = false;
    std::vector<std::unique_ptr<KVLayoutBrowserItem>> children_;
};

// The folder browser's first root for a lab note: the folder two levels above
// the package (the package's folder's parent).
std::string labnoteBrowserRootFor(const std::string& packagePath);
