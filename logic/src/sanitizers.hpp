// Which sanitizer, if any, this translation unit is built with: the runtime tells the address and
// thread sanitizers when it moves between stacks, and keeps memory out of its own caches where a
// sanitizer must see every free.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KESTRANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRANE_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KESTRANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTRANE_TSAN 1
#endif
#endif

#if defined(KESTRANE_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif
#if defined(KESTRANE_TSAN)
#include <sanitizer/tsan_interface.h>
#endif
