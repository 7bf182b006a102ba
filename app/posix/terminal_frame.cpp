// The terminal view's frame, log and keys.
#include "posix/terminal_frame.h"

#include <cstring>

#include "diagnostics.h"
#include "resource_ids.h"
#include "status_text.h"

namespace kelvora {

void AddLogBytes(LogLines& log, const char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            if (log.partialLength > 0) {
                std::memcpy(log.lines[log.next], log.partial, static_cast<size_t>(log.partialLength));
                log.lines[log.next][log.partialLength] = '\0';
                log.next = (log.next + 1) % kLogLineCount;
                if (log.count < kLogLineCount) ++log.count;
            }
            log.partialLength = 0;
            continue;
        }
        if (c == '\r') continue;
        if (log.partialLength >= kLogLineCapacity - 1) continue;
        if (c == '\t') c = ' ';
        // Control bytes by the rule of every diagnostic line; bytes above
        // ASCII too, since the view counts one column per byte.
        if (IsControlByte(c) || c > 0x7E) c = '?';
        log.partial[log.partialLength++] = static_cast<char>(c);
    }
}

const char* NewestLogLine(const LogLines& log, int i) {
    if (i < 0 || i >= log.count) return nullptr;
    return log.lines[(log.next - 1 - i + 2 * kLogLineCount) % kLogLineCount];
}

namespace {

struct FrameWriter {
    char* out;
    size_t capacity;
    size_t length;
    int rows;   // rows the frame may use
    int width;  // characters a line may use
    int lines;  // lines written so far

    void Bytes(const char* bytes, size_t n) {
        if (n > capacity - length) n = capacity - length;
        std::memcpy(out + length, bytes, n);
        length += n;
    }

    // One line of `n` characters, cut to the width; false once the rows are used.
    bool Line(const char* text, size_t n) {
        if (lines >= rows) return false;
        if (lines > 0) Bytes("\r\n", 2);
        size_t shown = n < static_cast<size_t>(width) ? n : static_cast<size_t>(width);
        for (size_t i = 0; i < shown && length < capacity; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            out[length++] = (IsControlByte(c) || c > 0x7E) ? '?' : static_cast<char>(c);
        }
        Bytes("\x1b[K", 3);
        ++lines;
        return true;
    }

    // Each line of `text`; its final line break ends its last line.
    void Lines(const char* text) {
        while (*text != '\0') {
            const char* end = std::strchr(text, '\n');
            size_t n = end ? static_cast<size_t>(end - text) : std::strlen(text);
            Line(text, n);
            if (!end) break;
            text = end + 1;
        }
    }
};

}  // namespace

size_t ComposeFrame(const char* status, const LogLines* log, int rows, int columns, char* out, size_t capacity,
                    const char* otherDevices) {
    if (rows < 1) rows = 1;
    // One short of the width: a line that filled it would leave the cursor
    // waiting to wrap, and "erase to the end of the line" would then take the
    // last character.
    int width = columns > 1 ? columns - 1 : 1;
    if (width > kLogLineCapacity) width = kLogLineCapacity;
    FrameWriter frame{out, capacity, 0, rows, width, 0};
    frame.Bytes("\x1b[H", 3);

    frame.Lines(status);
    frame.Line("", 0);
    frame.Line(kKeyLine, sizeof kKeyLine - 1);
    frame.Line(kMapLine.text, kMapLine.Length());
    if (otherDevices) frame.Lines(otherDevices);
    char logLine[kLogLineTextCapacity];
    frame.Line(logLine, static_cast<size_t>(FormatLogLine(logLine, sizeof logLine)));

    if (log && log->count > 0 && frame.lines + 2 <= rows) {
        frame.Line("", 0);
        int shown = rows - frame.lines;
        if (shown > log->count) shown = log->count;
        for (int i = shown - 1; i >= 0; --i) {
            const char* text = NewestLogLine(*log, i);
            frame.Line(text, std::strlen(text));
        }
    }
    frame.Bytes("\x1b[J", 3);
    return frame.length;
}

size_t TerminalCommands(const char* input, size_t length, int* commands, size_t capacity) {
    size_t found = 0;
    size_t i = 0;
    while (i < length) {
        unsigned char c = static_cast<unsigned char>(input[i++]);
        if (c == 0x1B) {
            if (i >= length) break;
            unsigned char kind = static_cast<unsigned char>(input[i++]);
            if (kind == '[') {
                // CSI: parameters and intermediates, then one final byte (ECMA-48 5.4).
                while (i < length) {
                    unsigned char b = static_cast<unsigned char>(input[i++]);
                    if (b >= 0x40 && b <= 0x7E) break;
                }
            } else if (kind == 'O') {
                ++i;  // SS3: one byte follows (F1 to F4, keypad keys)
            }
            // Any other byte after ESC is Alt with that key: passed over too.
            continue;
        }
        int id = 0;
        switch (c) {
        case 'r':
        case 'R':
            id = IDC_RESET;
            break;
        case 'q':
        case 'Q':
            id = IDC_QUIT;
            break;
        case 'o':
        case 'O':
            id = IDC_OPEN_GOOGLE_EARTH;
            break;
        case 'm':
        case 'M':
            id = IDC_OPEN_MAP;
            break;
        default:
            break;
        }
        if (id != 0 && found < capacity) commands[found++] = id;
    }
    return found;
}

}  // namespace kelvora
