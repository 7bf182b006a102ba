// POSIX types behind the platform interface.
#pragma once

#include <pthread.h>

namespace kelvora {

using Socket = int;
constexpr Socket kNoSocket = -1;  // 0 is a valid descriptor here

struct Lock {
    pthread_mutex_t mutex;
};

// An auto-reset event: a flag under its own mutex, waited for on a condition.
struct Event {
    pthread_mutex_t mutex;
    pthread_cond_t raisedCondition;
    bool raised;  // raised and not yet taken by a wait
};

struct PosixThread;  // see thread.cpp
using ThreadHandle = PosixThread*;
constexpr ThreadHandle kNoThread = nullptr;

}  // namespace kelvora
