// Win32 threads, the critical section, events and GetTickCount behind the platform
// interface.
#include "platform.h"

namespace kelvora {

namespace {
struct Start {
    ThreadEntry entry;
    void* argument;
};

DWORD WINAPI Trampoline(LPVOID p) {
    Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    return start.entry(start.argument);
}
}  // namespace

ThreadHandle ThreadStart(ThreadEntry entry, void* argument) {
    auto* start = new Start{entry, argument};
    HANDLE h = CreateThread(nullptr, 0, Trampoline, start, 0, nullptr);
    if (!h) delete start;
    return h;
}

bool ThreadWait(ThreadHandle t, uint32_t timeoutMs) {
    if (!t) return true;
    // The time-out is an interval, counted by the system's interrupt time,
    // which setting the date does not move.
    return WaitForSingleObject(t, timeoutMs == kWaitForever ? INFINITE : timeoutMs) == WAIT_OBJECT_0;
}

void ThreadTerminate(ThreadHandle t) {
    if (t) TerminateThread(t, 0);
}

void ThreadClose(ThreadHandle t) {
    if (t) CloseHandle(t);
}

void SleepMilliseconds(uint32_t ms) { Sleep(ms); }

// These return nothing to check: since Windows Vista they cannot fail, and
// on older systems they raise an exception themselves, which ends the process.
void LockInit(Lock* lock) { InitializeCriticalSection(&lock->section); }
void LockEnter(Lock* lock) { EnterCriticalSection(&lock->section); }
void LockLeave(Lock* lock) { LeaveCriticalSection(&lock->section); }
void LockDestroy(Lock* lock) { DeleteCriticalSection(&lock->section); }

void EventInit(Event* event) { event->handle = CreateEventA(nullptr, FALSE, FALSE, nullptr); }
void EventRaise(Event* event) { SetEvent(event->handle); }
bool EventWait(Event* event, uint32_t timeoutMs) {
    return WaitForSingleObject(event->handle, timeoutMs == kWaitForever ? INFINITE : timeoutMs) == WAIT_OBJECT_0;
}
void EventDestroy(Event* event) { CloseHandle(event->handle); }

uint32_t TickCount() { return GetTickCount(); }

}  // namespace kelvora
