#include "formats/olympus/PoleNode.h"

#include <algorithm>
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

PoleNode::PoleNode(PoleNode* p, const std::string& n) : parent(p), name(n)
{
    const CompoundFileStorage* s = rootStorage();
    const std::string full = path();
    const std::int64_t e = s ? s->directory.entry(full) : -1;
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
// make the tree deeper or larger than the directory.
void loadChildrenOnce(PoleNode& node, PoleNode** infoSlot, const CompoundFileStorage& s,
                      std::unordered_set<std::int64_t>& entered)
{
    if (!entered.insert(s.directory.entry(node.path())).second)
        return;
    for (const std::string& childName : s.entries(node.path())) {
        node.children.push_back(std::make_unique<PoleNode>(&node, childName));
        PoleNode& child = *node.children.back();
        if (child.isStreamNode()) {
            const std::optional<std::string> head = child.readText(15);
            if (head && head->rfind("[OibSaveInfo]", 0) == 0 && infoSlot)
                *infoSlot = &child;
        } else {
            loadChildrenOnce(child, infoSlot, s, entered);
        }
    }
}

} // namespace

void PoleNode::loadChildren(PoleNode& node, PoleNode** infoSlot)
{
    const CompoundFileStorage* s = node.rootStorage();
    if (!s)
        return;
    std::unordered_set<std::int64_t> entered;
    loadChildrenOnce(node, infoSlot, *s, entered);
}

PoleNode* PoleNode::findByName(const std::string& wanted)
{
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

bool PoleNode::hasByteOrderMark()
{
    if (!stream)
        return false;
    stream->position = 0;
    std::uint8_t head[4] = {};
    const std::uint64_t n = stream->read(0, head, std::min<std::uint64_t>(stream->size(), 4));
    stream->position += n;
    return n >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF));
}

std::optional<std::string> PoleNode::readText(std::int64_t maxCharacters)
{
    if (!hasByteOrderMark())
        return std::nullopt;
    stream->position = 0;
    const std::uint64_t size = streamBytes();
    std::uint64_t want = size;
    if (maxCharacters >= 0 && std::uint64_t(maxCharacters) * 2 < size)
        want = std::uint64_t(maxCharacters) * 2;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(want));
    const std::uint64_t got = stream->read(0, bytes.data(), want);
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
