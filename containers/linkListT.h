#pragma once
// linkListT<T>: the program's doubly linked list of values. Every element lives
// in a node of its own that the list creates, owns and frees, so an element's
// address stays valid while its node exists, whatever is appended, removed or
// sorted around it: sorting changes only the links.
//
// The list answers the element-access interface (indexing walks from the
// nearer end); it is not contiguous. After every change of contents it calls
// the virtual changed() hook, which derived lists override to mark their own
// state out of date; reading operations never call it.
#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>

#include "containers/geometry.h"
#include "containers/heapT.h"
#include "containers/quickSort.h"
#include "containers/vecT.h"

template <class T>
class linkListT : public arrayBaseT<T> {
public:
    struct Container {
        Container* previous = nullptr;
        Container* next = nullptr;
        std::int32_t mark = 0;  // users set it to select a node; removeMarked() deletes those
        T value;

        template <class... A>
        explicit Container(A&&... args) : value(std::forward<A>(args)...)
        {
        }
    };

    std::int64_t count_ = 0;
    Container* head = nullptr;
    Container* tail = nullptr;

    linkListT() = default;
    linkListT(const linkListT& source) : arrayBaseT<T>() { *this = source; }
    ~linkListT() override { deleteNodes(); }

    T* data() const override { return head ? &head->value : nullptr; }
    T* at(std::int64_t i) const override
    {
        Container* n = nodeAt(i);
        return n ? &n->value : nullptr;
    }
    T* atChecked(std::int64_t i) const override { return isValidIndex(i) ? at(i) : nullptr; }
    T* last() const override { return tail ? &tail->value : nullptr; }
    std::int64_t count() const override { return count_; }
    T& operator[](std::int64_t i) override { return *at(i); }
    const T& operator[](std::int64_t i) const override { return *at(i); }
    bool isValidIndex(std::int64_t i) const override
    {
        const std::int64_t n = count();
        return data() && n != 0 && i >= 0 && i < n;
    }
    // Runs after every change of contents; nothing here.
    virtual void changed() {}

    // The node at index i, walking from the nearer end; null when out of range.
    Container* nodeAt(std::int64_t i) const
    {
        if (i < 0 || i >= count_)
            return nullptr;
        Container* n;
        if (count_ < 2 * i) {
            n = tail;
            for (std::int64_t k = count_ - 1 - i; k > 0 && n; --k)
                n = n->previous;
        } else {
            n = head;
            for (std::int64_t k = i; k > 0 && n; --k)
                n = n->next;
        }
        return n;
    }

    // Deletes every node from the head on.
    void clear()
    {
        deleteNodes();
        changed();
    }

    // Trades nodes with other, without copying an element.
    void swap(linkListT& other)
    {
        std::swap(count_, other.count_);
        std::swap(head, other.head);
        std::swap(tail, other.tail);
        changed();
        other.changed();
    }

    // Copies the source's elements in order; 0, or -108 when a node could not
    // be made (the elements copied so far stay).
    std::int32_t operator=(const linkListT& source)
    {
        if (&source == this)
            return 0;
        clear();
        std::int32_t status = 0;
        for (Container* n = source.head; n; n = n->next)
            if (!link(n->value)) {
                status = -108;
                break;
            }
        changed();
        return status;
    }

    // Appends a copy of value; 0, or -108 (nothing appended) when no node was made.
    std::int32_t appendCopy(const T& value)
    {
        if (!link(value))
            return -108;
        changed();
        return 0;
    }

    // Appends a default-constructed element and answers it; null when no node was made.
    T* addNew()
    {
        Container* n = link();
        if (!n)
            return nullptr;
        changed();
        return &n->value;
    }

    // Clears, then appends n default-constructed elements; 0, or -108 when a
    // node could not be made (the elements made so far stay).
    std::int32_t reset(std::int64_t n)
    {
        clear();
        for (std::int64_t i = 0; i < n; ++i)
            if (!addNew())
                return -108;
        return 0;
    }

    // Unlinks node, which must belong to this list, and deletes it when asked;
    // a node kept alive keeps its old links and belongs to the caller. 256 for
    // a null node.
    std::int32_t remove(Container* node, bool deleteNode)
    {
        if (!node)
            return 256;
        if (node->previous)
            node->previous->next = node->next;
        else
            head = node->next;
        if (node->next)
            node->next->previous = node->previous;
        else
            tail = node->previous;
        if (deleteNode)
            delete node;
        --count_;
        changed();
        return 0;
    }

    std::int32_t removeAt(std::int64_t i) { return remove(nodeAt(i), true); }

    // Deletes every node whose mark is not 0; the others keep their order.
    void removeMarked()
    {
        for (Container* n = head; n;) {
            Container* next = n->next;
            if (n->mark != 0)
                remove(n, true);
            n = next;
        }
    }

    // Sorts by relinking the nodes; no element moves. comparator gets a
    // vec2<T*> of the two elements' addresses and answers < 0 when x belongs
    // before y, > 0 after, 0 when either order will do.
    template <class Compare>
    void sort(Compare&& comparator)
    {
        const std::int64_t n = count();
        if (!head || !head->next || n < 2)
            return;
        heapT<Container*> nodes;
        if (nodes.allocate(n, true) != 0 || !nodes.data())
            return;  // nothing relinked: the list stays as it was
        Container** a = nodes.data();
        Container* walk = head;
        for (std::int64_t k = 0; k < n; ++k, walk = walk->next) {
            if (!walk) {
                std::printf("linklistT error!! (n=%ld)\r", long(count()));
                return;
            }
            a[k] = walk;
        }
        quickSort(a, std::uint64_t(n), [&comparator](Container* const* p, Container* const* q) {
            return std::int32_t(comparator(vec2<T*>{&(*p)->value, &(*q)->value}));
        });
        head = a[0];
        head->previous = nullptr;
        for (std::int64_t k = 0; k < n - 1; ++k) {
            a[k]->next = a[k + 1];
            a[k + 1]->previous = a[k];
        }
        tail = a[n - 1];
        tail->next = nullptr;
        changed();
    }

private:
    // Appends a node holding T(args...); null when it could not be made.
    template <class... A>
    Container* link(A&&... args)
    {
        Container* n = new (std::nothrow) Container(std::forward<A>(args)...);
        if (!n)
            return nullptr;
        n->previous = tail;
        if (tail)
            tail->next = n;
        else
            head = n;
        tail = n;
        ++count_;
        return n;
    }

    void deleteNodes()
    {
        while (head) {
            Container* next = head->next;
            delete head;
            head = next;
        }
        count_ = 0;
        tail = nullptr;
    }
};
