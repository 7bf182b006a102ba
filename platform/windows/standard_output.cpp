// Standard output as the process's standard output handle.
#include "platform.h"

namespace kelvora {

int StandardOutputWrite(const void* bytes, size_t length) {
    // Looked up on every write: it is the handle that a redirect of the
    // windowed program's output gave it, and null when there is none.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return -1;
    // Each line end goes out as CR LF, as the C runtime's standard output in
    // text mode writes it, so that a redirected file has the bytes a Windows
    // program's text output has. As much of the input as fits a buffer is
    // translated and written whole.
    const char* in = static_cast<const char*>(bytes);
    char translated[8192];
    size_t taken = 0;
    size_t filled = 0;
    while (taken < length && filled + 2 <= sizeof translated) {
        if (in[taken] == '\n') translated[filled++] = '\r';
        translated[filled++] = in[taken++];
    }
    for (size_t done = 0; done < filled;) {
        DWORD written = 0;
        if (!WriteFile(output, translated + done, static_cast<DWORD>(filled - done), &written, nullptr) ||
            written == 0) {
            return -1;
        }
        done += written;
    }
    return static_cast<int>(taken);
}

}  // namespace kelvora
