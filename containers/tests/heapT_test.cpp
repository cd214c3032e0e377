/*
 * Checks an array class that keeps its elements in memory supplied by a backend object, which is
 * heap memory, a mapped file or a Metal buffer. The tests read the array's public fields as well
 * as its methods, so they can tell a kept backend from a replaced one. A backend is picked at the
 * first allocation and then reused, and large first requests depend on free-memory figures that
 * the tests inject through a process-wide pointer. Several tests compare the number of files in
 * the temporary folder before and after, so nothing else may use that folder meanwhile.
 */
#include "containers/heapT.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include <sys/stat.h>

#include "platform/status.h"
#include "platform/memoryInfo.h"
#include "platform/tempFolder.h"

namespace fs = std::filesystem;

namespace {

// Installs fixed free-memory figures for one test and counts the queries.
class InjectedMemory : public kv::MemoryInfo {
public:
    // The object registers itself for the whole process, so it has to be declared before the
    // arrays that consult it, and two of them must not overlap: the first to be destroyed would
    // clear the pointer for both.
    explicit InjectedMemory(std::optional<std::uint64_t> bytes) : bytes_(bytes) { kv::MemoryInfo::setCurrent(this); }
    ~InjectedMemory() override { kv::MemoryInfo::setCurrent(nullptr); }
    std::optional<std::uint64_t> freeAndInactiveBytes() const override
    {
        ++asked;
        return bytes_;
    }
    mutable int asked = 0;

private:
    std::optional<std::uint64_t> bytes_;
};

// Heap memory that counts how often such backends are deleted.
struct CountedBackend : kv_memory::c {
    ~CountedBackend() override { ++deleted; }
    // One counter serves the whole process, so a test sets it to zero before creating its
    // backends.
    static inline int deleted = 0;
};

// Counts directory entries without recursing. The tests compare two counts instead of expecting
// zero, so files already in the folder do no harm.
std::size_t filesIn(const std::string& dir)
{
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir))
        ++n;
    return n;
}

// Writes 1, 2, 3 and so on, so no element is zero and a cleared array can be told from a kept one.
void iota(heapT<int>& h)
{
    for (std::int64_t i = 0; i < h.count(); ++i)
        h[i] = int(i) + 1;
}

TEST(HeapT, EmptyArrayHasNoStorage)
{
    heapT<int> h;
    EXPECT_EQ(h.memoryModule_, nullptr);
    EXPECT_EQ(h.count(), 0);
    EXPECT_EQ(h.data(), nullptr);
    EXPECT_EQ(h.at(0), nullptr);
    EXPECT_EQ(h.last(), nullptr);
    EXPECT_EQ(h.metalBuffer(), nullptr);
    EXPECT_EQ(h.p_, nullptr);
    EXPECT_EQ(h.w_, 0);
}

TEST(HeapT, AllocateOfNothingReleasesAndKeepsTheBackend)
{
    for (std::int64_t n : {0, -5}) {
        heapT<int> h(10, true);
        kv_memory::base* backend = h.memoryModule_;
        ASSERT_NE(backend, nullptr);
        // Zero and negative counts succeed as a release: the elements go, but the backend object
        // stays for the next allocation.
        EXPECT_EQ(h.allocate(n, false), 0);
        EXPECT_EQ(h.count(), 0);
        EXPECT_EQ(h.data(), nullptr);
        EXPECT_EQ(h.memoryModule_, backend);
    }
}

TEST(HeapT, SameSizeKeepsTheMemoryUnlessCleared)
{
    heapT<int> h(8, false);
    iota(h);
    int* before = h.data();
    EXPECT_EQ(h.allocate(8, false), 0);
    EXPECT_EQ(h.data(), before);
    EXPECT_EQ(h[7], 8);

    // the same bytes as another element type count too
    heapT<char> bytes(32, false);
    bytes[0] = 'k';
    EXPECT_EQ(bytes.allocate(32, false), 0);
    EXPECT_EQ(bytes[0], 'k');

    // With the clear flag an unchanged size still zeroes the elements, so the flag matters even
    // when no new memory is needed.
    EXPECT_EQ(h.allocate(8, true), 0);
    EXPECT_EQ(h.count(), 8);
    for (std::int64_t i = 0; i < 8; ++i)
        EXPECT_EQ(h[i], 0);

    EXPECT_EQ(h.allocate(20, true), 0);
    EXPECT_EQ(h.count(), 20);
    heapT<double> huge;
    // The count is 2^61 - 1, and at 8 bytes each that makes 2^64 - 8 bytes, more than a signed
    // 64-bit size can hold. It must be refused and not wrap to a small request.
    EXPECT_EQ(huge.allocate(std::numeric_limits<std::int64_t>::max() / 4, false), -108);
    EXPECT_EQ(huge.count(), 0);
    // Here 2^62 - 1 elements of 4 bytes overflow in the same way. A failed resize keeps the 20
    // zeroed elements, whereas a failed allocate leaves an empty array.
    EXPECT_EQ(h.resize(std::numeric_limits<std::int64_t>::max() / 2, false), -108);
    EXPECT_EQ(h.count(), 20);
    for (std::int64_t i = 0; i < 20; ++i)
        EXPECT_EQ(h[i], 0);
    EXPECT_EQ(h.memoryModule_->kind(), 1);
}

TEST(HeapT, ThresholdAsksForMemoryFiguresOnlyAboveOneBillionBytes)
{
    {
        // With no free memory reported, a query would lead to a mapped file. Exactly 1,000,000,000
        // bytes is not above the threshold, so heap memory is taken unasked.
        InjectedMemory mem(0);
        heapT<char> h(1000000000, false);
        EXPECT_EQ(mem.asked, 0);
        EXPECT_EQ(h.memoryModule_->kind(), 1);
    }
    {
        InjectedMemory mem(std::nullopt);  // figures not obtained: heap memory
        heapT<char> h(1000000001, false);
        EXPECT_EQ(mem.asked, 1);
        EXPECT_EQ(h.memoryModule_->kind(), 1);
    }
    {
        InjectedMemory mem(3000000000ull);
        // 125,000,001 doubles take 1,000,000,008 bytes, which is within the 3,000,000,000 free
        // bytes less 1,000,000,000 held back.
        heapT<double> h(125000001, false);
        EXPECT_EQ(h.memoryModule_->kind(), 1);
        EXPECT_EQ(h.count(), 125000001);
    }
}

TEST(HeapT, LargeRequestBeyondFreeMemoryGoesToAMappedFileAndStaysThere)
{
    std::string dir = kv::userTemporaryFolder();
    ASSERT_FALSE(dir.empty());
    std::size_t before = filesIn(dir);
    {
        InjectedMemory mem(2000000000ull);
        heapT<double> h;
        const std::int64_t status = h.allocate(125000001, false);  // 1,000,000,008 bytes
        EXPECT_EQ(mem.asked, 1);
        // The backend is installed before its allocation is tried, so the kind is 2 even when the
        // disk turns out to be too small.
        ASSERT_EQ(h.memoryModule_->kind(), 2);
        // The message counts whole units of 1,048,576 bytes, rounded down: 1,000,000,008 bytes
        // give 953.
        if (status == 266) {
            // the disk cannot hold the file: the failure is reported with the
            // disk-space message, the array stays empty and no file is left
            EXPECT_EQ(lastErrorMessage(), "Disk space shortage: secure > 953 Mbytes available in the system HD");
            EXPECT_EQ(h.count(), 0);
            EXPECT_EQ(h.data(), nullptr);
            EXPECT_EQ(filesIn(dir), before);
            GTEST_SKIP() << "the temporary folder's disk has no room for a 1 GB mapped file";
        }
        ASSERT_EQ(status, 0);
        ASSERT_EQ(h.count(), 125000001);
        ASSERT_NE(h.data(), nullptr);
        // The clear flag was false, yet a new mapped file reads as zero; the first and last
        // elements stand for the whole range.
        EXPECT_EQ(h[0], 0.0);
        EXPECT_EQ(h[125000000], 0.0);
        EXPECT_EQ(filesIn(dir), before);  // the file is mapped, its name already gone
        EXPECT_EQ(h.metalBuffer(), nullptr);

        // later small allocations keep the mapped file
        EXPECT_EQ(h.allocate(10, true), 0);
        // The existing backend is reused without a new choice, which is why the query count below
        // is still 1.
        EXPECT_EQ(h.memoryModule_->kind(), 2);
        EXPECT_EQ(h.count(), 10);
        EXPECT_EQ(mem.asked, 1);
    }
    EXPECT_EQ(filesIn(dir), before);
}

TEST(HeapT, HeapMemoryStaysHeapMemoryAboveTheThreshold)
{
    InjectedMemory mem(0);
    heapT<char> h(10, false);
    // The request is above the threshold and no memory is free, but the ten-byte array already has
    // a heap backend, so the figures are not consulted.
    EXPECT_EQ(h.allocate(1500000000, false), 0);
    EXPECT_EQ(h.memoryModule_->kind(), 1);
    EXPECT_EQ(mem.asked, 0);
}

TEST(HeapT, MappedFileFailureStoresTheDiskSpaceMessageAndLeavesNoFile)
{
    std::string dir = kv::userTemporaryFolder();
    ASSERT_FALSE(dir.empty());
    std::size_t before = filesIn(dir);
    InjectedMemory mem(0);
    {
        // the file is made, its space cannot be reserved
        heapT<double> h;
        // 2^47 doubles make 2^50 bytes, and divided by 2^20 that is the 1,073,741,824 in the
        // message.
        EXPECT_EQ(h.allocate(std::int64_t(1) << 47, false), 266);
        EXPECT_EQ(lastErrorMessage(), "Disk space shortage: secure > 1073741824 Mbytes available in the system HD");
        EXPECT_EQ(h.memoryModule_->kind(), 2);
        EXPECT_EQ(h.count(), 0);
        EXPECT_EQ(h.data(), nullptr);
        EXPECT_EQ(filesIn(dir), before);
    }
    {
        // no usable temporary folder: nothing is made at all
        ::chmod(dir.c_str(), 0755);
        heapT<char> h;
        // The status goes into a variable so that the folder's mode is restored before anything is
        // checked. 5,368,709,120 bytes are exactly 5,120 times 2^20.
        int status = h.allocate(5368709120, false);
        ::chmod(dir.c_str(), 0700);
        EXPECT_EQ(status, 266);
        EXPECT_EQ(lastErrorMessage(), "Disk space shortage: secure > 5120 Mbytes available in the system HD");
        EXPECT_EQ(h.count(), 0);
        EXPECT_EQ(filesIn(dir), before);
    }
}

TEST(HeapT, ResizeKeepsContentsInHeapMemory)
{
    heapT<double> h;
    EXPECT_EQ(h.resize(4, false), 0);  // behaves as allocate
    EXPECT_EQ(h.count(), 4);
    for (int i = 0; i < 4; ++i)
        h[i] = i + 0.5;
    double* before = h.data();
    // Unlike allocate, resize to the current size ignores the clear flag: address and contents
    // both stay.
    EXPECT_EQ(h.resize(4, true), 0);
    EXPECT_EQ(h.data(), before);
    EXPECT_EQ(h[3], 3.5);

    // Clearing on growth touches the added places only, so elements 0 to 3 keep their values and 4
    // and 5 read zero.
    EXPECT_EQ(h.resize(6, true), 0);
    EXPECT_EQ(h.count(), 6);
    EXPECT_EQ(h[0], 0.5);
    EXPECT_EQ(h[3], 3.5);
    EXPECT_EQ(h[4], 0.0);
    EXPECT_EQ(h[5], 0.0);

    kv_memory::base* backend = h.memoryModule_;
    EXPECT_EQ(h.resize(0, false), 0);
    EXPECT_EQ(h.count(), 0);
    EXPECT_EQ(h.memoryModule_, backend);
}

TEST(HeapT, HandedInBackendReplacesAndIsOwned)
{
    CountedBackend::deleted = 0;
    {
        heapT<int> h(5, true);
        auto* first = new CountedBackend;
        // The array takes ownership of the backend handed in, so the test must not delete it. The
        // replaced one was an ordinary heap backend and does not show in the counter.
        EXPECT_EQ(h.allocate(3, true, first), 0);
        EXPECT_EQ(h.memoryModule_, first);
        EXPECT_EQ(h.count(), 3);
        auto* second = new CountedBackend;
        EXPECT_EQ(h.allocate(4, false, second), 0);
        EXPECT_EQ(CountedBackend::deleted, 1);
        EXPECT_EQ(h.memoryModule_, second);
    }
    EXPECT_EQ(CountedBackend::deleted, 2);

    heapT<float> m;
    auto* metal = new kv_memory::metal;
    ASSERT_EQ(m.allocate(256, false, metal), 0);
    EXPECT_EQ(m.memoryModule_->kind(), 4);
    EXPECT_EQ(m.metalBuffer(), metal->buffer());
    EXPECT_NE(m.metalBuffer(), nullptr);
    EXPECT_EQ(static_cast<void*>(m.data()), m.metalBuffer()->contents);
    EXPECT_EQ(m.count(), 256);
    // Metal memory cannot change its size; the refusal leaves the 256 elements usable.
    EXPECT_EQ(m.resize(300, false), 270);
    EXPECT_EQ(m.count(), 256);
}

TEST(HeapT, CopiesAreDeepAndAssignmentKeepsTheBackend)
{
    int src[5] = {1, 2, 3, 4, 5};
    heapT<int> copy(vecT<int>(src, 3));
    EXPECT_EQ(copy.count(), 3);
    EXPECT_NE(copy.data(), src);
    EXPECT_EQ(copy[2], 3);
    heapT<int> again(copy);
    again[0] = 9;
    EXPECT_EQ(copy[0], 1);
    EXPECT_EQ(again.count(), 3);

    copy = vecT<int>(src, 5);
    EXPECT_EQ(copy.count(), 5);
    EXPECT_EQ(copy[4], 5);
    copy = copy;  // self-assignment keeps everything
    EXPECT_EQ(copy[4], 5);

    // an array that cannot change its size copies nothing from another length
    for (kv_memory::base* backend : {static_cast<kv_memory::base*>(new kv_memory::fileMapped),
                                     static_cast<kv_memory::base*>(new kv_memory::metal)}) {
        // Declared inside the loop, so each backend is deleted with its own array before the next
        // round.
        heapT<int> fixed;
        ASSERT_EQ(fixed.allocate(3, true, backend), 0);
        // Five elements do not fit a fixed array of three. Nothing is copied, not even the first
        // three, so the zeros from allocation remain.
        fixed = vecT<int>(src, 5);
        EXPECT_EQ(fixed.count(), 3);
        EXPECT_EQ(fixed[0], 0);
        // The view starts at the third source element and holds 3, 4, 5; with equal lengths the
        // copy goes through.
        fixed = vecT<int>(src + 2, 3);
        EXPECT_EQ(fixed[0], 3);
        EXPECT_EQ(fixed[2], 5);
    }
}

} // namespace
