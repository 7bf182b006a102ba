// pthreads, a mutex, events and the monotonic clock behind the platform interface.
#include "platform.h"

#include <cerrno>
#include <ctime>
#include <new>

namespace kelvora {

// A pthread with the means to wait for it with a time-out, which
// pthread_join lacks on macOS.
struct PosixThread {
    pthread_t thread;
    ThreadEntry entry;
    void* argument;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t ended = PTHREAD_COND_INITIALIZER;
    bool done = false;
    bool joined = false;
    bool detached = false;
};

static void* Trampoline(void* p) {
    auto* t = static_cast<PosixThread*>(p);
    t->entry(t->argument);
    pthread_mutex_lock(&t->mutex);
    t->done = true;
    pthread_cond_broadcast(&t->ended);
    pthread_mutex_unlock(&t->mutex);
    return nullptr;
}

ThreadHandle ThreadStart(ThreadEntry entry, void* argument) {
    auto* t = new (std::nothrow) PosixThread;
    if (!t) return kNoThread;
    t->entry = entry;
    t->argument = argument;
    if (pthread_create(&t->thread, nullptr, Trampoline, t) != 0) {
        delete t;
        return kNoThread;
    }
    return t;
}

bool ThreadWait(ThreadHandle t, uint32_t timeoutMs) {
    if (!t) return true;
    pthread_mutex_lock(&t->mutex);
    if (timeoutMs == kWaitForever) {
        while (!t->done) pthread_cond_wait(&t->ended, &t->mutex);
    } else {
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        while (!t->done) {
            if (pthread_cond_timedwait(&t->ended, &t->mutex, &deadline) == ETIMEDOUT) break;
        }
    }
    bool done = t->done;
    pthread_mutex_unlock(&t->mutex);
    if (done && !t->joined && !t->detached) {
        pthread_join(t->thread, nullptr);
        t->joined = true;
    }
    return done;
}

void ThreadTerminate(ThreadHandle t) {
    if (!t || t->done) return;
    // Cancellation ends a thread at its next wait; it is not joined, since a
    // thread that ignores cancellation would keep the caller waiting.
    pthread_cancel(t->thread);
    pthread_detach(t->thread);
    t->detached = true;
}

void ThreadClose(ThreadHandle t) {
    if (!t) return;
    if (t->detached) return;  // a terminated thread may still touch its record
    if (!t->joined) {
        ThreadWait(t, kWaitForever);
    }
    pthread_cond_destroy(&t->ended);
    pthread_mutex_destroy(&t->mutex);
    delete t;
}

void SleepMilliseconds(uint32_t ms) {
    timespec span{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&span, &span) != 0 && errno == EINTR) {
    }
}

void LockInit(Lock* lock) { pthread_mutex_init(&lock->mutex, nullptr); }
void LockEnter(Lock* lock) { pthread_mutex_lock(&lock->mutex); }
void LockLeave(Lock* lock) { pthread_mutex_unlock(&lock->mutex); }
void LockDestroy(Lock* lock) { pthread_mutex_destroy(&lock->mutex); }

void EventInit(Event* event) {
    pthread_mutex_init(&event->mutex, nullptr);
    pthread_cond_init(&event->raisedCondition, nullptr);
    event->raised = false;
}

void EventRaise(Event* event) {
    pthread_mutex_lock(&event->mutex);
    event->raised = true;
    pthread_cond_signal(&event->raisedCondition);
    pthread_mutex_unlock(&event->mutex);
}

bool EventWait(Event* event, uint32_t timeoutMs) {
    pthread_mutex_lock(&event->mutex);
    if (timeoutMs == kWaitForever) {
        while (!event->raised) pthread_cond_wait(&event->raisedCondition, &event->mutex);
    } else {
        // The condition's clock is the real-time one, as for ThreadWait.
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        while (!event->raised) {
            if (pthread_cond_timedwait(&event->raisedCondition, &event->mutex, &deadline) == ETIMEDOUT) break;
        }
    }
    bool raised = event->raised;
    event->raised = false;
    pthread_mutex_unlock(&event->mutex);
    return raised;
}

void EventDestroy(Event* event) {
    pthread_cond_destroy(&event->raisedCondition);
    pthread_mutex_destroy(&event->mutex);
}

uint32_t TickCount() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);  // cut to 32 bits, as GetTickCount is
}

}  // namespace kelvora
