// Which sanitizer, if any, a test is built with: tests that size themselves down under one, skip
// what it cannot do, or tell it of their own stack switches ask here. Defines KESTRANE_TEST_ASAN
// (AddressSanitizer), KESTRANE_TEST_TSAN (ThreadSanitizer) and, under either,
// KESTRANE_TEST_SANITIZED; g++ and clang announce a sanitizer differently, and both ways are read.
// Includes the interface of the sanitizer in use, for the tests that call it.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KESTRANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRANE_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KESTRANE_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTRANE_TEST_TSAN 1
#endif
#endif

#if defined(KESTRANE_TEST_ASAN) || defined(KESTRANE_TEST_TSAN)
#define KESTRANE_TEST_SANITIZED 1
#endif

#if defined(KESTRANE_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(KESTRANE_TEST_TSAN)
#include <sanitizer/tsan_interface.h>
#endif
