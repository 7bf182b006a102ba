// POSIX types behind the platform interface.
#pragma once

#include <pthread.h>

namespace kelvora {

using Socket = int;
constexpr Socket kNoSocket = -1;  // 0 is a valid descriptor here

struct Lock {
    pthread_mutex_t mutex;
};

struct PosixThread;  // see thread.cpp
using ThreadHandle = PosixThread*;
constexpr ThreadHandle kNoThread = nullptr;

}  // namespace kelvora
