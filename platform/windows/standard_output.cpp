// Standard output as the process's standard output handle.
#include "platform.h"

namespace kelvora {

int StandardOutputWrite(const void* bytes, size_t length) {
    // Looked up on every write: it is the handle that a redirect of the
    // windowed program's output gave it, and null when there is none.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return -1;
    DWORD written = 0;
    if (!WriteFile(output, bytes, static_cast<DWORD>(length), &written, nullptr) || written == 0) return -1;
    return static_cast<int>(written);
}

}  // namespace kelvora
