// The Decode reader. Until the walk lands, every Decode is only counted.
#include "decode_reader.h"

#include "activity_state.h"

namespace kelvora {

void ReadDecode(uint8_t*, size_t) { activity.decodeCount.fetch_add(1, std::memory_order_relaxed); }

void AnalyzeMessage(char*) {}

}  // namespace kelvora
