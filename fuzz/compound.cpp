// The compound-file reader and its node tree on any bytes: the tables, the
// directory walk, every stream read whole and as text.
#include <cstdio>
#include <functional>

#include "formats/olympus/CompoundFileStorage.h"
#include "formats/olympus/PoleNode.h"
#include "fuzz/fuzzSupport.h"

// The bytes are read twice: from memory by the storage, then from a file by the node tree, which
// opens a path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        CompoundFileStorage s(data, size);
        // The cap of 64 entries bounds the streams one input can open here.
        if (s.load())
            for (std::uint32_t e = 0; e < s.directory.entries.size() && e < 64; ++e) {
                CompoundFileStream st(s, e);
                std::uint8_t buffer[700];
                st.read(100, buffer, sizeof buffer);
            }
    }
    const std::string path = inputFile("input.oib", data, size);
    {
        PoleNode root;
        if (root.open(path) == 0) {
            PoleNode* info = nullptr;
            PoleNode::loadChildren(root, &info);
            // The lambda calls itself for the children, so it needs a std::function with a
            // declared type.
            std::function<void(PoleNode&)> visit = [&](PoleNode& n) {
                n.readAll();
                n.readText(-1);
                for (auto& c : n.children)
                    visit(*c);
            };
            visit(root);
            if (info)
                root.findByName(info->name);
        }
    }
    // The tree's scope has ended, so root is destroyed before its file is removed.
    std::remove(path.c_str());
    return 0;
}
