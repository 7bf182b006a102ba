// The status text.
#include "status_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "activity_state.h"
#include "feed_address.h"
#include "kelvora_version.h"
#include "worked_table.h"

namespace kelvora {

namespace {

constexpr const char* kStatusHead =
    "KML server URL: %s\n\nWSJT-X UDP messages: %d / %d / %d\n\n"
    "Active squares: %d\n";
constexpr const char* kHistogramEntry = "<%02dm = %d      ";
// The version is the project's (kelvora_version.h); the date beside it is
// part of the text as it has always read.
constexpr const char* kWaitingText =
    "Waiting for data, make sure WSJT-X is running.\n\nVersion: " KELVORA_VERSION " (Jun 10 2021)\nFor updates visit: ";

// The waiting form with the widest values takes 218 bytes and the version's
// with its terminator before the web address; the address must leave it
// whole in the buffer.
static_assert(218 + sizeof KELVORA_VERSION - 1 + sizeof kProductWebAddress - 1 <= kStatusTextCapacity,
              "the web address does not fit in the status text");

struct TextBuilder {
    char* buffer;
    int capacity;
    int length;  // bytes written so far, below capacity
};

// Formats one piece at the end of the text and advances by the length the
// formatting reports, held below the capacity so that the terminator stays
// inside the buffer and the next piece starts at the real end.
__attribute__((format(printf, 2, 3))) void Append(TextBuilder& text, const char* format, ...) {
    int room = text.capacity - text.length;
    if (room <= 1) return;
    va_list arguments;
    va_start(arguments, format);
    int n = std::vsnprintf(text.buffer + text.length, static_cast<size_t>(room), format, arguments);
    va_end(arguments);
    if (n < 0) {
        text.buffer[text.length] = '\0';
        return;
    }
    text.length += n < room ? n : room - 1;
}

// The counters are unsigned and shown as signed decimals, so that a counter
// past 2147483647 reads as a negative number, at most 11 characters wide.
int Signed(const std::atomic<uint32_t>& counter) {
    return static_cast<int>(static_cast<int32_t>(counter.load(std::memory_order_relaxed)));
}

}  // namespace

int UpdateStatus(char* buffer, int capacity) {
    if (capacity <= 0) return 0;
    TextBuilder text{buffer, capacity, 0};
    buffer[0] = '\0';
    Append(text, kStatusHead, kFeedAddress.text, Signed(activity.udpMessageCount), Signed(activity.decodeCount),
           Signed(activity.gridReportCount), activity.squareCount);
    if (activity.gridReportCount.load(std::memory_order_relaxed) != 0) {
        for (int i = 0; i < kHistogramBins; ++i) {
            Append(text, kHistogramEntry, i + 1, activity.ageHistogram[i]);
            if (i % 4 == 3) Append(text, "\n");
        }
    } else {
        Append(text, "%s%s", kWaitingText, kProductWebAddress);
    }
    return text.length;
}

int FormatLogLine(char* buffer, int capacity) {
    if (capacity <= 0) return 0;
    int n = std::snprintf(buffer, static_cast<size_t>(capacity), "Log: %u QSOs read, %u squares worked",
                          static_cast<unsigned>(workedTable.shownQsos.load(std::memory_order_relaxed)),
                          static_cast<unsigned>(workedTable.shownSquaresWorked.load(std::memory_order_relaxed)));
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return n < capacity ? n : capacity - 1;
}

int FormatDialogLogLine(char* buffer, int capacity) {
    if (capacity <= 0) return 0;
    TextBuilder text{buffer, capacity, 0};
    buffer[0] = '\0';
    char log[kLogLineTextCapacity];
    FormatLogLine(log, sizeof log);
    Append(text, "%s    Map: %s", log, kMapAddress.text);
    return text.length;
}

}  // namespace kelvora
