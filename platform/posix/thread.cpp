// pthreads, a mutex, events and the monotonic clock behind the platform interface.
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>

namespace kelvora {

namespace {

// A mutex or condition call fails only when the program misuses it (a lock
// destroyed while held, one never made); going on would break the mutual
// exclusion silently, so the process ends at once, as libuv's uv_mutex_lock
// does.
void MustSucceed(int result) {
    if (result != 0) std::abort();
}

// ThreadWait's time-out runs on the monotonic clock, so that setting the
// system's date neither cuts a wait short nor stretches it. macOS has no
// clock attribute for conditions but a relative wait, which does not follow
// the date either.
int InitMonotonicCondition(pthread_cond_t* condition) {
#if defined(__APPLE__)
    return pthread_cond_init(condition, nullptr);
#else
    pthread_condattr_t monotonic;
    int result = pthread_condattr_init(&monotonic);
    if (result != 0) return result;
    result = pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
    if (result == 0) result = pthread_cond_init(condition, &monotonic);
    pthread_condattr_destroy(&monotonic);
    return result;
#endif
}

// Waits on a condition made by InitMonotonicCondition for at most `ms`.
// Returns pthread_cond_timedwait's result: 0 when woken (perhaps spuriously),
// ETIMEDOUT when the time ran out.
int WaitMonotonic(pthread_cond_t* condition, pthread_mutex_t* mutex, uint32_t ms) {
    timespec span{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
#if defined(__APPLE__)
    return pthread_cond_timedwait_relative_np(condition, mutex, &span);
#else
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += span.tv_sec;
    deadline.tv_nsec += span.tv_nsec;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return pthread_cond_timedwait(condition, mutex, &deadline);
#endif
}

}  // namespace

// A pthread with the means to wait for it with a time-out, which
// pthread_join lacks on macOS.
struct PosixThread {
    pthread_t thread;
    ThreadEntry entry;
    void* argument;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t ended;  // on the monotonic clock, made by ThreadStart
    bool done = false;
    bool joined = false;
    bool detached = false;
};

static void* Trampoline(void* p) {
    auto* t = static_cast<PosixThread*>(p);
    t->entry(t->argument);
    MustSucceed(pthread_mutex_lock(&t->mutex));
    t->done = true;
    MustSucceed(pthread_cond_broadcast(&t->ended));
    MustSucceed(pthread_mutex_unlock(&t->mutex));
    return nullptr;
}

ThreadHandle ThreadStart(ThreadEntry entry, void* argument) {
    auto* t = new (std::nothrow) PosixThread;
    if (!t) return kNoThread;
    t->entry = entry;
    t->argument = argument;
    MustSucceed(InitMonotonicCondition(&t->ended));
    if (pthread_create(&t->thread, nullptr, Trampoline, t) != 0) {
        pthread_cond_destroy(&t->ended);
        delete t;
        return kNoThread;
    }
    return t;
}

bool ThreadWait(ThreadHandle t, uint32_t timeoutMs) {
    if (!t) return true;
    MustSucceed(pthread_mutex_lock(&t->mutex));
    if (timeoutMs == kWaitForever) {
        while (!t->done) MustSucceed(pthread_cond_wait(&t->ended, &t->mutex));
    } else {
        const uint32_t started = TickCount();
        while (!t->done) {
            uint32_t spent = TickCount() - started;
            if (spent >= timeoutMs) break;
            int result = WaitMonotonic(&t->ended, &t->mutex, timeoutMs - spent);
            if (result != ETIMEDOUT) MustSucceed(result);
        }
    }
    bool done = t->done;
    MustSucceed(pthread_mutex_unlock(&t->mutex));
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

void LockInit(Lock* lock) { MustSucceed(pthread_mutex_init(&lock->mutex, nullptr)); }
void LockEnter(Lock* lock) { MustSucceed(pthread_mutex_lock(&lock->mutex)); }
void LockLeave(Lock* lock) { MustSucceed(pthread_mutex_unlock(&lock->mutex)); }
void LockDestroy(Lock* lock) { MustSucceed(pthread_mutex_destroy(&lock->mutex)); }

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
