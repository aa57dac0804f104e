// Runs a piece of a test on a thread with a small stack, so that a walk of a
// deep structure that recurses overflows it at a modest depth: a tree a few
// thousand levels deep then shows the fault that would otherwise need one a
// hundred times deeper to exhaust the main thread's stack.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace testsupport {

// Stack of the thread RunOnSmallStack starts: room for the sanitizers and
// the test's own frames, far too little for one frame per level of a tree
// of tens of thousands of levels.
constexpr size_t kSmallStackBytes = 256 * 1024;

// Runs `work` on a new thread whose stack is `bytes` long and waits for it.
// Test assertions made inside are reported as usual.
inline void RunOnSmallStack(const std::function<void()>& work, size_t bytes = kSmallStackBytes)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        throw std::runtime_error("pthread_attr_init");
    if (pthread_attr_setstacksize(&attributes, bytes) != 0) {
        pthread_attr_destroy(&attributes);
        throw std::runtime_error("pthread_attr_setstacksize");
    }
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const int started = pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    if (started != 0)
        throw std::runtime_error("pthread_create");
    pthread_join(thread, nullptr);
}

} // namespace testsupport
