#pragma once
// A budget of heap bytes for the calling thread: while one is set, an
// allocation that would take more than is left throws std::bad_alloc, so a
// reader that sizes its buffers from lying counts fails at once instead of
// exhausting the machine's memory.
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
};

} // namespace kvtest
