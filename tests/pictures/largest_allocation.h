// The largest single block the process allocates while a watch is on, on
// any thread, seen through the sanitizers' allocation hooks. A build
// without a sanitizer has no hooks: it sees nothing and says so.
#pragma once

#include <atomic>
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace picturetest {

class LargestAllocation {
public:
    // True when the build can see allocations.
    static bool Available() { return Installed(); }

    LargestAllocation()
    {
        Installed();
        Largest().store(0);
        Watching().store(true);
    }
    ~LargestAllocation() { Watching().store(false); }
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;

    size_t Bytes() const { return Largest().load(); }

private:
    static std::atomic<bool>& Watching()
    {
        static std::atomic<bool> watching{false};
        return watching;
    }
    static std::atomic<size_t>& Largest()
    {
        static std::atomic<size_t> largest{0};
        return largest;
    }
    // Called inside the allocator: it may not allocate.
    static void Allocated(const volatile void*, size_t size)
    {
        if (!Watching().load(std::memory_order_relaxed))
            return;
        size_t seen = Largest().load(std::memory_order_relaxed);
        while (size > seen && !Largest().compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
    static void Freed(const volatile void*) {}
    static bool Installed()
    {
        static const bool installed = [] {
            Watching();
            Largest();
            return __sanitizer_install_malloc_and_free_hooks
                   && __sanitizer_install_malloc_and_free_hooks(&Allocated, &Freed) != 0;
        }();
        return installed;
    }
};

} // namespace picturetest
