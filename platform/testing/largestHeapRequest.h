#pragma once
// The largest single block the test program asks of malloc, calloc or realloc
// while one is alive (on any thread), so that a test can hold a reader to what
// its file can give before the reader checks it. Linking this replaces those
// three functions in the test program by ones that note the size and pass the
// call on to the C library's own allocator. Builds with a sanitizer keep the
// sanitizer's allocator: there available() is false and nothing is noted.
#include <cstddef>

namespace kvtest {

class LargestHeapRequest {
public:
    LargestHeapRequest();
    ~LargestHeapRequest();
    LargestHeapRequest(const LargestHeapRequest&) = delete;
    LargestHeapRequest& operator=(const LargestHeapRequest&) = delete;
    // The largest request since this one was made.
    std::size_t bytes() const;
    static bool available();
};

} // namespace kvtest
