// The status text of the main window: the feed address, the message counters,
// the number of active squares, and the age histogram or a waiting note.
#pragma once

namespace kelvora {

constexpr int kStatusTextCapacity = 520;
constexpr const char* kProductWebAddress = "https://kelvora.example.org/";

// Builds the status text from `activity` into `buffer` (`capacity` bytes,
// always zero-terminated). The caller holds activity.lock. Returns the length.
int UpdateStatus(char* buffer, int capacity);

}  // namespace kelvora
