#pragma once
// refsT<T>: a list of individually created objects that it owns. Each element
// is a T made on its own with new; the list keeps only pointers to them, so an
// element keeps its address while it stays in the list, whatever else is
// inserted or removed. Elements are created, copied and destroyed with T's own
// constructors and destructor, and destroyed last first. It answers the element
// access interface, except that its elements are not contiguous.
#include <cstdint>
#include <type_traits>

#include "containers/listT.h"
#include "containers/vecT.h"

template <class T>
class refsT : public arrayBaseT<T> {
public:
    // The pointer list: a listT<T*> whose clearing and destruction also delete
    // the objects the pointers designate. A pointer appended to it hands the
    // object over to the list.
    class listRef : public listT<T*> {
    public:
        explicit listRef(std::int64_t growth) : listT<T*>(0, growth) {}
        listRef(const listRef&) = delete;  // the objects have one owner
        listRef& operator=(const listRef&) = delete;
        ~listRef() override { clear(); }

        // Deletes every element, last first, then empties the list and gives its memory back.
        void clear()
        {
            for (std::int64_t i = this->count() - 1; i >= 0; --i) {
                T** slot = this->at(i);
                if (slot && *slot) {
                    T* p = *slot;
                    *slot = nullptr;
                    delete p;
                }
            }
            listT<T*>::clear();
        }
    };

    listRef plist;

    // n default-constructed elements, fewer when growing the pointer list fails.
    explicit refsT(std::int64_t n = 0, std::int64_t growth = 100) : plist(growth)
    {
        while (count() < n)
            if (!addNew())
                break;
    }
    // A deep copy; the copy's growth step is 100 whatever the source's is.
    refsT(const refsT& other) : plist(100) { copyFrom(other); }
    refsT& operator=(const refsT& other) { return copyFrom(other); }
    ~refsT() override { plist.clear(); }

    T* data() const override { return count() != 0 && plist.data() ? *plist.data() : nullptr; }
    T* at(std::int64_t i) const override { return isValidIndex(i) ? *plist.at(i) : nullptr; }
    T* atChecked(std::int64_t i) const override { return at(i); }
    T* last() const override { return count() != 0 && data() ? at(count() - 1) : nullptr; }
    std::int64_t count() const override { return plist.count(); }
    T& operator[](std::int64_t i) override { return *at(i); }
    const T& operator[](std::int64_t i) const override { return *at(i); }
    bool isValidIndex(std::int64_t i) const override
    {
        std::int64_t n = count();
        return plist.data() && n > 0 && i >= 0 && i < n;
    }

    // A new copy of item at index (a negative index, or one past the end, appends).
    // Null when the pointer list cannot grow; the list is then unchanged.
    T* insertCopy(const T& item, std::int64_t index)
    {
        T* e = new T(item);
        if (plist.insertCopy(e, index) != 0) {
            delete e;
            return nullptr;
        }
        return e;
    }
    T* appendCopy(const T& item) { return insertCopy(item, -1); }

    // Appends copies of other's elements in order; 256 at the first that cannot
    // be added (the copies made before stay). Appending a list to itself copies
    // the elements it held when the call began, once.
    std::int64_t appendCopies(const refsT& other)
    {
        const std::int64_t n = other.count();
        for (std::int64_t i = 0; i < n; ++i)
            if (!appendCopy(*other.at(i)))
                return 256;
        return 0;
    }

    // A new default-constructed element at the end; null when the pointer list cannot grow.
    // A list of an abstract base holds objects made by their own creators: none here.
    T* addNew()
    {
        if constexpr (std::is_abstract_v<T> || !std::is_default_constructible_v<T>) {
            return nullptr;
        } else {
            T* e = new T();
            if (plist.appendCopy(e) != 0) {
                delete e;
                return nullptr;
            }
            return e;
        }
    }

    // Takes element i out of the list, then deletes it; nothing for an invalid index.
    void removeAt(std::int64_t i)
    {
        if (!isValidIndex(i))
            return;
        T* p = *plist.at(i);
        plist.removeAt(i);
        delete p;
    }
    void removeLast() { removeAt(count() - 1); }

    // Deletes element i and stores e in its place, which the list then owns;
    // answers e. For an invalid index nothing changes and the answer is null:
    // e stays the caller's.
    T* replaceAt(T* e, std::int64_t i)
    {
        if (!isValidIndex(i))
            return nullptr;
        T* old = *plist.at(i);
        *plist.at(i) = e;
        delete old;
        return e;
    }

    // Deletes elements from the end until at most n remain (a negative n counts as 0).
    void truncate(std::int64_t n)
    {
        if (n < 0)
            n = 0;
        while (count() > n)
            removeLast();
    }

    // Deletes from the end or adds default elements until there are n; 256 when
    // adding failed (the elements added before stay).
    std::int64_t resize(std::int64_t n)
    {
        truncate(n);
        while (count() < n)
            if (!addNew())
                return 256;
        return 0;
    }

    // Deletes every element, last first, and gives the pointer memory back.
    void clear() { plist.clear(); }

    // Makes this list an element-by-element deep copy of other.
    refsT& copyFrom(const refsT& other)
    {
        if (&other == this)
            return *this;
        plist.clear();
        appendCopies(other);
        return *this;
    }
};
