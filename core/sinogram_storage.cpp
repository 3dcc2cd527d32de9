#include "core/sinogram_storage.h"

#include <sys/mman.h>

#include <cstdint>

#include "core/store_projection.h"

namespace {

// Only advice: where the system has no large pages, nothing changes.
void AdviseLargePages(void* p, size_t bytes)
{
    constexpr uintptr_t kLargePage = uintptr_t{1} << 21;
    constexpr uintptr_t kPage = 4096;
    if (!p || bytes < kLargePage) {
        return;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(p) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes + kPage - 1) & ~(kPage - 1);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Grows `array` to `count` values unless it has that room; false (and the
// old storage released) when it cannot be had. A count of 0 needs nothing.
template <typename T>
bool Grow(HeapArray<T>& array, size_t& room, size_t count, const char* what)
{
    if (count <= room) {
        return true;
    }
    array.reset();
    room = 0;
    array.reset(static_cast<T*>(AllocateOrReport(what, count, sizeof(T))));
    if (!array) {
        return false;
    }
    room = count;
    return true;
}

}  // namespace

bool SinogramStorage::Reserve(int rows, int n)
{
    const size_t r = rows > 0 ? static_cast<size_t>(rows) : 0;
    const size_t w = n > 0 ? static_cast<size_t>(n) : 0;
    const size_t room_before = value_room_;
    // Each is tried, so that every shortfall is named, as a fresh run names them.
    const bool values_ok = Grow(values_, value_room_, r * w, "the sinogram");
    const bool flags_ok = Grow(black_flags_, flag_room_, r, "the black-row flags");
    const bool sum_ok = Grow(good_sum_, sum_room_, w, "the good-row sum");
    if (large_pages_ && values_ok && value_room_ != room_before) {
        AdviseLargePages(values_.get(), value_room_ * sizeof(double));
    }
    return values_ok && flags_ok && sum_ok;
}
