// The one instance of the shared state block, zero at start.
#include "activity_state.h"

namespace kelvora {

ActivityState activity{};

}  // namespace kelvora
