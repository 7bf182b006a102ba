// The diagnostic lines: formatting, the queue and its writer thread.
#include "diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "utf8.h"

namespace kelvora {

size_t MaskControlBytes(char* text, size_t length) {
    auto* bytes = reinterpret_cast<unsigned char*>(text);
    size_t out = 0;
    size_t i = 0;
    while (i < length) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            bytes[out++] = IsControlByte(c) ? '?' : c;
            ++i;
            continue;
        }
        const size_t n = Utf8Length(bytes + i, length - i);
        if (n == 0) {
            // A byte that starts no UTF-8 sequence: a C1 control in an 8-bit
            // encoding, or a letter of one above it.
            bytes[out++] = c <= 0x9F ? '?' : c;
            ++i;
        } else if (c == 0xC2 && bytes[i + 1] <= 0x9F) {
            bytes[out++] = '?';  // U+0080 to U+009F
            i += 2;
        } else {
            std::memmove(bytes + out, bytes + i, n);
            out += n;
            i += n;
        }
    }
    return out;
}

namespace {

enum class Mode : uint8_t {
    direct,     // no writer: each line is written at once by the thread that made it
    queued,     // the writer runs and hands the queue to standard output
    abandoned,  // a writer that did not stop in time still waits on standard output
};

// The queue is a ring of bytes: head and tail count every byte ever queued
// and ever handed over, so head - tail is what it holds and the writer's
// bytes [tail, tail + n) are never touched by a line being queued. Whenever
// the writer finds it empty, both move on to the ring's start (Rewind): a
// writer that keeps up then only ever uses the ring's first pages, and the
// rest of it is memory the process never touches unless lines pile up.
struct Queue {
    Lock lock;                          // guards every other field; never held while writing, once queued
    Event wake;                         // raised for the writer: a first line, enough lines, a flush, the stop
    Mode mode;                          // see above
    uint64_t head;                      // bytes ever queued
    uint64_t tail;                      // bytes ever handed over (or given up on a failed output)
    uint32_t dropped;                   // lines dropped since the last "... dropped" line went into the queue
    bool writerIdle;                    // the writer sleeps until a line comes
    bool gathering;                     // the writer lets a batch gather
    bool stopping;                      // DiagnosticsStop asked the writer to finish
    bool writerEnded;                   // the writer's loop has returned
    int flushWaiters;                   // threads in DiagnosticsFlush
    ThreadHandle writer;                // the writer thread, kNoThread when none was started
    char bytes[kDiagnosticQueueBytes];  // the ring
};

Queue queue{};
std::atomic<int> readiness{0};  // 0: lock not made yet, 1: being made, 2: ready

// The lock and the event are made by the first caller, whichever thread that
// is, so that a line written before anything was started still finds them.
void EnsureReady() {
    if (readiness.load(std::memory_order_acquire) == 2) return;
    int expected = 0;
    if (readiness.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        LockInit(&queue.lock);
        EventInit(&queue.wake);
        queue.mode = Mode::direct;
        queue.writer = kNoThread;
        readiness.store(2, std::memory_order_release);
        return;
    }
    while (readiness.load(std::memory_order_acquire) != 2) SleepMilliseconds(1);
}

size_t Used() { return static_cast<size_t>(queue.head - queue.tail); }
size_t Room() { return kDiagnosticQueueBytes - Used(); }

// Moves an empty queue's head and tail on to the next multiple of the ring's
// size (they only grow, so a flush waiting for a count still sees it
// reached). The writer calls it holding the lock, writing nothing.
void Rewind() {
    if (Used() != 0 || queue.head % kDiagnosticQueueBytes == 0) return;
    queue.head += kDiagnosticQueueBytes - queue.head % kDiagnosticQueueBytes;
    queue.tail = queue.head;
}

// Copies `length` bytes in at the head; the caller has checked the room.
void Append(const char* bytes, size_t length) {
    size_t at = static_cast<size_t>(queue.head % kDiagnosticQueueBytes);
    size_t first = length < kDiagnosticQueueBytes - at ? length : kDiagnosticQueueBytes - at;
    std::memcpy(queue.bytes + at, bytes, first);
    std::memcpy(queue.bytes, bytes + first, length - first);
    queue.head += length;
}

// The "... dropped" line for the lines counted so far, or 0 bytes when none were.
size_t FormatDropped(char (&note)[64]) {
    if (queue.dropped == 0) return 0;
    int n = std::snprintf(note, sizeof note, kDroppedLinesFormat, static_cast<unsigned>(queue.dropped));
    return n > 0 && static_cast<size_t>(n) < sizeof note ? static_cast<size_t>(n) : 0;
}

void CountDropped() {
    if (queue.dropped != UINT32_MAX) ++queue.dropped;
}

// Writes every byte at once, on the calling thread; gives up when the output
// takes nothing any more.
void WriteDirect(const char* bytes, size_t length) {
    while (length > 0) {
        size_t piece = length < kDiagnosticQueueBytes ? length : kDiagnosticQueueBytes;
        int n = StandardOutputWrite(bytes, piece);
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

// Writes whatever the queue holds at once and empties it (no writer runs).
void WriteQueueDirect() {
    while (Used() > 0) {
        size_t at = static_cast<size_t>(queue.tail % kDiagnosticQueueBytes);
        size_t length = Used() < kDiagnosticQueueBytes - at ? Used() : kDiagnosticQueueBytes - at;
        WriteDirect(queue.bytes + at, length);
        queue.tail += length;
    }
}

// Queues one finished line, or writes it at once when no writer runs. The
// "... dropped" line goes in first when lines were dropped, right where they
// were lost; a line without room for both is dropped in its turn.
void Enqueue(const char* line, size_t length) {
    LockEnter(&queue.lock);
    char note[64];
    size_t noteLength = FormatDropped(note);
    if (queue.mode == Mode::direct) {
        WriteDirect(note, noteLength);
        WriteDirect(line, length);
        queue.dropped = 0;
        LockLeave(&queue.lock);
        return;
    }
    if (Room() < noteLength + length) {
        CountDropped();
        LockLeave(&queue.lock);
        return;
    }
    Append(note, noteLength);
    Append(line, length);
    queue.dropped = 0;
    // Only a writer that sleeps needs waking, and one that gathers only once
    // enough lines are there: so at a high rate of lines no thread is woken
    // per line.
    if (queue.writerIdle) {
        queue.writerIdle = false;
        EventRaise(&queue.wake);
    } else if (queue.gathering && Used() >= kDiagnosticHurryBytes) {
        queue.gathering = false;
        EventRaise(&queue.wake);
    }
    LockLeave(&queue.lock);
}

uint32_t WriterLoop(void*) {
    LockEnter(&queue.lock);
    for (;;) {
        if (Used() == 0) {
            Rewind();
            if (queue.stopping) break;
            queue.writerIdle = true;
            LockLeave(&queue.lock);
            EventWait(&queue.wake, kWaitForever);
            LockEnter(&queue.lock);
            queue.writerIdle = false;
            continue;
        }
        // Let more lines come before writing, unless enough are there already
        // or someone waits for them: at a high rate of lines the writer then
        // takes the lock a few hundred times a second, not once a line or
        // two, and the threads that queue them find it free.
        if (!queue.stopping && queue.flushWaiters == 0 && Used() < kDiagnosticHurryBytes) {
            queue.gathering = true;
            LockLeave(&queue.lock);
            EventWait(&queue.wake, kDiagnosticGatherMs);
            LockEnter(&queue.lock);
            queue.gathering = false;
        }
        size_t at = static_cast<size_t>(queue.tail % kDiagnosticQueueBytes);
        size_t length = Used() < kDiagnosticQueueBytes - at ? Used() : kDiagnosticQueueBytes - at;
        LockLeave(&queue.lock);
        // Outside the lock: this is where a standard output that takes
        // nothing keeps the writer, and only the writer.
        int n = StandardOutputWrite(queue.bytes + at, length);
        LockEnter(&queue.lock);
        if (n > 0) {
            queue.tail += static_cast<uint64_t>(n);
            // Output moves: the count of what was lost follows what got through.
            char note[64];
            size_t noteLength = FormatDropped(note);
            if (noteLength > 0 && Room() >= noteLength) {
                Append(note, noteLength);
                queue.dropped = 0;
            }
        } else {
            // An output that fails (closed, its reader gone) takes none of
            // these lines, nor would it take the count of them.
            queue.tail += length;
        }
    }
    queue.mode = Mode::direct;
    queue.writerEnded = true;
    LockLeave(&queue.lock);
    return 0;
}

}  // namespace

void Diagnostic(const char* format, ...) {
    EnsureReady();
    char local[512];
    char* line = local;
    char* onHeap = nullptr;
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    int n = std::vsnprintf(local, sizeof local, format, arguments);
    va_end(arguments);
    size_t formatLength = std::strlen(format);
    bool endsLine = formatLength > 0 && format[formatLength - 1] == '\n';
    if (n >= static_cast<int>(sizeof local)) {
        // A long request target: the whole line, as printf would write it.
        onHeap = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
        if (onHeap) {
            std::vsnprintf(onHeap, static_cast<size_t>(n) + 1, format, again);
            line = onHeap;
        } else {
            n = sizeof local - 1;  // no memory: the line as far as it fits, still ended
            if (endsLine) local[n - 1] = '\n';
        }
    }
    va_end(again);
    if (n <= 0) return;
    size_t length = static_cast<size_t>(n);

    // The format's leading line ends (as in "\nERR: ...") and its final one
    // are the only control bytes any format has; every other byte comes from
    // an argument and is masked.
    size_t keepFront = 0;
    while (format[keepFront] == '\n' && keepFront < length) ++keepFront;
    size_t keepBack = endsLine && length > keepFront ? 1 : 0;
    size_t kept = MaskControlBytes(line + keepFront, length - keepFront - keepBack);
    if (keepBack) line[keepFront + kept] = '\n';
    length = keepFront + kept + keepBack;

    Enqueue(line, length);
    std::free(onHeap);
}

bool DiagnosticsStart() {
    EnsureReady();
    LockEnter(&queue.lock);
    if (queue.mode != Mode::direct) {
        bool running = queue.mode == Mode::queued;
        LockLeave(&queue.lock);
        return running;
    }
    ThreadHandle ended = queue.writer;  // a writer that was given up on, ended since
    queue.writer = kNoThread;
    queue.mode = Mode::queued;
    queue.stopping = false;
    queue.writerEnded = false;
    LockLeave(&queue.lock);
    ThreadClose(ended);

    ThreadHandle writer = ThreadStart(WriterLoop, nullptr);
    LockEnter(&queue.lock);
    if (writer == kNoThread) {
        queue.mode = Mode::direct;
        WriteQueueDirect();
    } else {
        queue.writer = writer;
    }
    LockLeave(&queue.lock);
    return writer != kNoThread;
}

bool DiagnosticsFlush(uint32_t timeoutMs) {
    EnsureReady();
    LockEnter(&queue.lock);
    if (queue.mode == Mode::direct) {
        LockLeave(&queue.lock);
        return true;
    }
    uint64_t target = queue.head;
    ++queue.flushWaiters;
    EventRaise(&queue.wake);  // a gathering writer writes at once
    LockLeave(&queue.lock);
    uint32_t start = TickCount();
    bool written = false;
    for (;;) {
        LockEnter(&queue.lock);
        written = queue.tail >= target || queue.mode == Mode::direct;
        LockLeave(&queue.lock);
        if (written || static_cast<uint32_t>(TickCount() - start) >= timeoutMs) break;
        SleepMilliseconds(1);
    }
    LockEnter(&queue.lock);
    --queue.flushWaiters;
    LockLeave(&queue.lock);
    return written;
}

bool DiagnosticsStop(uint32_t timeoutMs) {
    EnsureReady();
    LockEnter(&queue.lock);
    if (queue.mode != Mode::queued) {
        bool stopped = queue.mode == Mode::direct;
        LockLeave(&queue.lock);
        return stopped;
    }
    queue.stopping = true;
    EventRaise(&queue.wake);
    ThreadHandle writer = queue.writer;
    LockLeave(&queue.lock);

    bool ended = ThreadWait(writer, timeoutMs);
    LockEnter(&queue.lock);
    ended = ended || queue.writerEnded;  // it may have ended just after the wait gave up
    if (ended) {
        queue.writer = kNoThread;
    } else {
        // Left waiting on the output, with its handle, which is never
        // released: releasing it would wait for the thread.
        queue.mode = Mode::abandoned;
    }
    LockLeave(&queue.lock);
    if (ended) ThreadClose(writer);
    return ended;
}

}  // namespace kelvora
