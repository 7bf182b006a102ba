// Helpers shared by the fuzz targets: a clock the targets move by hand, a
// check that stops the run with a message, and the rules a built placemark
// must keep whatever calls text it was built from.
#pragma once

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "activity_state.h"

namespace kelvora::fuzz {

// The square table's clock while a target runs (squareTableHooks.tick).
extern uint32_t fakeNow;
uint32_t FakeTick();

// Makes activity.lock usable and points the table at the fake clock. Called
// once, from LLVMFuzzerInitialize.
void StartTable();

// A broken rule is a finding like a crash: the message goes to standard error
// (standard output is closed during fuzzing) and abort() makes libFuzzer keep
// the input that caused it.
#define KELVORA_FUZZ_CHECK(condition, ...)                                                              \
    do {                                                                                                \
        if (!(condition)) {                                                                             \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n  ", __FILE__, __LINE__, #condition); \
            std::fprintf(stderr, __VA_ARGS__);                                                          \
            std::fprintf(stderr, "\n");                                                                 \
            std::abort();                                                                               \
        }                                                                                               \
    } while (0)

// True when [text, text + length) is valid UTF-8 (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(const char* text, size_t length);

// Checks every active square's record and its freshly built placemark: a
// grid of two capitals and two digits, corners that belong to that grid, a
// calls text of at least two bytes that begins and ends with a space, a set
// of known bands holding the band of every call and no band past the last
// call, no square twice, a placemark of at most 1024 bytes that is valid UTF-8 and
// holds exactly one CDATA section, and the same bytes as BuildPlacemark
// builds afresh (BuildDocument keeps a placemark whose inputs did not
// change). The caller holds activity.lock and has just run
// BuildDocument(now).
void CheckTableAndPlacemarks(uint32_t now);

// Restamps the squares that hold `call` through RefreshByCall at a tick no
// record has, and checks that exactly the squares whose calls text contains
// it (by strstr over every record) were restamped, as RefreshByCall promises.
// Takes the lock itself; the caller must not hold it.
void CheckRefreshByCall(const char* call);

// Poisons [begin, end) for AddressSanitizer so that any touch of those bytes
// is reported, and makes them usable again.
inline void Poison(const void* begin, const void* end) {
    ASAN_POISON_MEMORY_REGION(begin,
                              static_cast<size_t>(static_cast<const char*>(end) - static_cast<const char*>(begin)));
}
inline void Unpoison(const void* begin, const void* end) {
    ASAN_UNPOISON_MEMORY_REGION(begin,
                                static_cast<size_t>(static_cast<const char*>(end) - static_cast<const char*>(begin)));
}

}  // namespace kelvora::fuzz
