#pragma once
// PoleNode: an opened compound file as a tree of named nodes, one per storage
// and stream, that the FV1000 loader searches by stream name and reads as
// text or as whole blocks. The root owns the file's bytes and the storage;
// every other node reads through the root's storage. While the tree is built
// the stream whose text begins with "[OibSaveInfo]" (the index of an .oib
// data set) is remembered.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/olympus/CompoundFileStorage.h"

class PoleNode {
public:
    // An empty root; open fills it.
    PoleNode() : name("/") {}
    // A child of parent: a storage node when the path names a storage, else
    // a stream node (whose holder stays empty when the path names no stream).
    PoleNode(PoleNode* parent, const std::string& name);
    // The same when the directory entry the path names is known (-1 for
    // none); unresolved looks it up.
    static constexpr std::int64_t unresolved = -2;
    PoleNode(PoleNode* parent, const std::string& name, std::int64_t entry);
    virtual ~PoleNode();
    PoleNode(const PoleNode&) = delete;
    PoleNode& operator=(const PoleNode&) = delete;

    // On the root: forgets the tree and loads the file as a compound file,
    // read where its tables and streams lie; 0, or 256 when it cannot be read,
    // is larger than maxBytes or is none.
    int open(const std::string& path, std::int64_t maxBytes = std::int64_t(1) << 40);
    // Builds the subtree of node; infoSlot gets the "[OibSaveInfo]" stream
    // (the last one met). The node then keeps an index of its descendants'
    // names for findByName, so the tree is not to be changed afterwards.
    static void loadChildren(PoleNode& node, PoleNode** infoSlot);
    // Depth-first search of the descendants (not the node itself), first match wins.
    PoleNode* findByName(const std::string& name);

    // The path: the names of the ancestors below the root and its own, joined by "/"; "/" for the root.
    std::string path() const;
    bool isStreamNode() const { return streamNode_; }
    // Whether the stream starts with a UTF-16 byte-order mark.
    bool hasByteOrderMark();
    // The stream's text (2 x maxCharacters bytes, the mark among them; the
    // whole stream for -1), decoded as UTF-16 by its mark; none without a mark.
    std::optional<std::string> readText(std::int64_t maxCharacters);
    // The whole stream; none for a storage node, empty for a name that names no stream.
    std::optional<std::vector<std::uint8_t>> readAll();
    // The same into bytes, whose storage is reused; false for a storage node.
    bool readAll(std::vector<std::uint8_t>& bytes);

    std::unique_ptr<CompoundFileStorage> storage;                // root only
    std::uint64_t fileBytes = 0;                                 // root only: the file's size at open
    PoleNode* parent = nullptr;
    std::unique_ptr<CompoundFileStream> stream;                  // stream nodes that resolved
    std::string name;
    std::vector<std::unique_ptr<PoleNode>> children;

private:
    const CompoundFileStorage* rootStorage() const;
    std::uint64_t streamBytes() const;
    void clearChildren();
    bool streamNode_ = false;
    // name -> the first node of that name in depth-first order; filled by loadChildren
    std::unordered_map<std::string, PoleNode*> nameIndex_;
};

// UTF-16 bytes to UTF-8: the byte order from a leading mark (which is not
// part of the text), little-endian without one.
std::string utf16TextToUtf8(const std::uint8_t* bytes, std::size_t count);
