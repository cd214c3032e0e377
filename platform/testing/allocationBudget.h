#pragma once
// A budget of heap bytes for the calling thread: while one is set, an
// allocation that would take more than is left throws std::bad_alloc, so a
// reader that sizes its buffers from lying counts fails at once instead of
// exhausting the machine's memory. It also keeps the most bytes the thread held
// at once since it was set, so that a test can hold a reader to a multiple of
// its file. Only plain operator new is counted (containers, strings, values,
// new and new (std::nothrow)), not malloc.
#include <cstddef>

namespace kvtest {

class AllocationBudget {
public:
    explicit AllocationBudget(std::size_t bytes);
    ~AllocationBudget();
    AllocationBudget(const AllocationBudget&) = delete;
    AllocationBudget& operator=(const AllocationBudget&) = delete;
    // The bytes asked for since the budget was set (freed ones are not returned).
    std::size_t used() const;
    // The most bytes held at once since the budget was set, counting from what
    // the thread held then (blocks of before that are freed lower the count).
    std::size_t peak() const;
};

} // namespace kvtest
