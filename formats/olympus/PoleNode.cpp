#include "formats/olympus/PoleNode.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/fileIO.h"
#include "platform/text_codec.h"

std::string utf16TextToUtf8(const std::uint8_t* bytes, std::size_t count)
{
    if (!bytes || count < 2)
        return std::string();
    bool little = true;
    std::size_t from = 0;
    if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
        from = 2;
    } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
        little = false;
        from = 2;
    }
    const std::size_t units = (count - from) / 2;
    if (!little)
        return kv::utf16BeToUtf8(bytes + from, units);
    std::vector<std::uint8_t> swapped(units * 2);
    for (std::size_t i = 0; i < units; ++i) {
        swapped[2 * i] = bytes[from + 2 * i + 1];
        swapped[2 * i + 1] = bytes[from + 2 * i];
    }
    return kv::utf16BeToUtf8(swapped.data(), units);
}

PoleNode::PoleNode(PoleNode* p, const std::string& n) : PoleNode(p, n, unresolved) {}

PoleNode::PoleNode(PoleNode* p, const std::string& n, std::int64_t entry) : parent(p), name(n)
{
    const CompoundFileStorage* s = rootStorage();
    const std::string full = path();
    const std::int64_t e = !s ? -1 : entry == unresolved ? s->directory.entry(full) : entry;
    const DirectoryEntry* d = s ? s->directory.at(e) : nullptr;
    if (d && d->storage)
        return;
    streamNode_ = true;
    if (!full.empty() && d && !d->storage)
        stream = std::make_unique<CompoundFileStream>(*s, std::uint32_t(e), full);
}

PoleNode::~PoleNode()
{
    stream.reset();
    storage.reset();
    clearChildren();
}

void PoleNode::clearChildren()
{
    nameIndex_.clear();
    while (!children.empty())
        children.pop_back();  // last first
}

const CompoundFileStorage* PoleNode::rootStorage() const
{
    const PoleNode* n = this;
    while (n->parent)
        n = n->parent;
    return n->storage.get();
}

std::string PoleNode::path() const
{
    if (!parent)
        return "/";
    if (!parent->parent)
        return name;
    return parent->path() + "/" + name;
}

int PoleNode::open(const std::string& file, std::int64_t maxBytes)
{
    clearChildren();
    stream.reset();
    streamNode_ = false;
    name = "/";
    storage.reset();
    storage = CompoundFileStorage::onFile(file, std::uint64_t(std::max<std::int64_t>(maxBytes, 0)));
    fileBytes = storage ? storage->count : 0;
    return storage && storage->load() ? 0 : 256;
}

namespace {

// Each storage entry is entered once for the whole tree: a sibling tree that
// leads back to a storage, or two storages that share their children, cannot
// make the tree deeper or larger than the directory. A child's entry is the
// one its path names: among the children of its parent's entry, the last
// visited with its name (names of fewer than two characters name nothing).
// The children are listed once per storage, so the tree takes time in
// proportion to the directory, not to its square.
void loadChildrenOnce(PoleNode& node, std::int64_t entry, PoleNode** infoSlot, const CompoundFileStorage& s,
                      std::unordered_set<std::int64_t>& entered)
{
    if (!entered.insert(entry).second)
        return;
    const DirectoryEntry* d = s.directory.at(entry);
    if (!d || !d->valid || !d->storage || d->child >= s.directory.entries.size())
        return;
    const std::vector<std::uint32_t> kids = s.directory.children(std::uint32_t(entry));
    std::unordered_map<std::string_view, std::uint32_t> lastNamed;
    lastNamed.reserve(kids.size());
    for (std::uint32_t c : kids)
        if (const std::string& n = s.directory.entries[c].name; n.size() >= 2)
            lastNamed[n] = c;
    for (std::uint32_t c : kids) {
        const std::string& childName = s.directory.entries[c].name;
        std::int64_t childEntry = PoleNode::unresolved;
        if (!childName.empty() && childName.find('/') == std::string::npos) {
            const auto named = lastNamed.find(childName);
            childEntry = named == lastNamed.end() || named->second == 0 ? -1 : named->second;
        }
        node.children.push_back(std::make_unique<PoleNode>(&node, childName, childEntry));
        PoleNode& child = *node.children.back();
        if (childEntry == PoleNode::unresolved)  // a path that splits otherwise than the tree: looked up
            childEntry = s.directory.entry(child.path());
        if (child.isStreamNode()) {
            const std::optional<std::string> head = child.readText(15);
            if (head && head->rfind("[OibSaveInfo]", 0) == 0 && infoSlot)
                *infoSlot = &child;
        } else {
            loadChildrenOnce(child, childEntry, infoSlot, s, entered);
        }
    }
}

void indexNames(PoleNode& node, std::unordered_map<std::string, PoleNode*>& index)
{
    for (auto& c : node.children) {
        index.emplace(c->name, c.get());  // the first met in depth-first order stays
        indexNames(*c, index);
    }
}

} // namespace

void PoleNode::loadChildren(PoleNode& node, PoleNode** infoSlot)
{
    const CompoundFileStorage* s = node.rootStorage();
    if (!s)
        return;
    std::unordered_set<std::int64_t> entered;
    loadChildrenOnce(node, s->directory.entry(node.path()), infoSlot, *s, entered);
    node.nameIndex_.clear();
    indexNames(node, node.nameIndex_);
}

PoleNode* PoleNode::findByName(const std::string& wanted)
{
    if (!nameIndex_.empty()) {
        const auto found = nameIndex_.find(wanted);
        return found == nameIndex_.end() ? nullptr : found->second;
    }
    for (auto& c : children) {
        if (c->name == wanted)
            return c.get();
        if (PoleNode* f = c->findByName(wanted))
            return f;
    }
    return nullptr;
}

std::uint64_t PoleNode::streamBytes() const
{
    // The declared size, but never more than the file: a lying size sizes no buffer.
    return stream ? std::min(stream->size(), stream->storage.count) : 0;
}

namespace {

bool startsWithByteOrderMark(const std::uint8_t* b, std::uint64_t n)
{
    return n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF));
}

} // namespace

bool PoleNode::hasByteOrderMark()
{
    if (!stream)
        return false;
    stream->position = 0;
    std::uint8_t head[4] = {};
    const std::uint64_t n = stream->read(0, head, std::min<std::uint64_t>(stream->size(), 4));
    stream->position += n;
    return startsWithByteOrderMark(head, n);
}

std::optional<std::string> PoleNode::readText(std::int64_t maxCharacters)
{
    if (!stream)
        return std::nullopt;
    const std::uint64_t size = streamBytes();
    std::uint64_t want = size;
    if (maxCharacters >= 0 && std::uint64_t(maxCharacters) * 2 < size)
        want = std::uint64_t(maxCharacters) * 2;
    // A read of at least the 4 bytes the test for the mark reads tells the
    // mark too, so one read does for both; without a mark the position then
    // stands where that test leaves it.
    if (want < 4 && !hasByteOrderMark())
        return std::nullopt;
    stream->position = 0;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(want));
    const std::uint64_t got = stream->read(0, bytes.data(), want);
    if (want >= 4 && !startsWithByteOrderMark(bytes.data(), got)) {
        stream->position = std::min<std::uint64_t>(got, 4);
        return std::nullopt;
    }
    stream->position += got;
    return utf16TextToUtf8(bytes.data(), std::size_t(got));
}

std::optional<std::vector<std::uint8_t>> PoleNode::readAll()
{
    std::vector<std::uint8_t> bytes;
    if (!readAll(bytes))
        return std::nullopt;
    return bytes;
}

bool PoleNode::readAll(std::vector<std::uint8_t>& bytes)
{
    if (!streamNode_) {
        bytes.clear();
        return false;
    }
    if (!stream) {
        bytes.clear();
        return true;
    }
    stream->position = 0;
    // A block of the stream's size is overwritten, not cleared first: streams
    // of one size read one after the other reuse it as it is.
    bytes.resize(static_cast<std::size_t>(streamBytes()));
    const std::uint64_t got = stream->read(0, bytes.data(), bytes.size());
    bytes.resize(std::size_t(got));
    stream->position += got;
    return true;
}
