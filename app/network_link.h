// The Google Earth network-link file: the one document it holds, its name,
// where it goes in the temporary directory, and the command that writes and
// opens it. windows/network_link.cpp and posix/network_link.cpp implement the
// command for their systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "feed_address.h"
#include "fixed_text.h"

namespace kelvora {

// One KML 2.2 NetworkLink (OGC 07-147r2, section 10.1) whose Link fetches the
// feed again every 10 seconds (refreshMode onInterval, refreshInterval in
// seconds). One line of ASCII, no byte-order mark, no line break, and no
// terminating zero byte in the file. The href is the feed's address.
inline constexpr auto kNetworkLink = Join(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<kml xmlns=\"http://www.opengis.net/kml/2.2\">"
    "<NetworkLink><name>KELVORA</name><Link><href>",
    kFeedAddress,
    "</href>"
    "<refreshMode>onInterval</refreshMode><refreshInterval>10</refreshInterval></Link>"
    "</NetworkLink></kml>");
constexpr const char* kNetworkLinkDocument = kNetworkLink.text;
constexpr size_t kNetworkLinkLength = kNetworkLink.Length();
static_assert(kNetworkLinkLength == 260, "the network-link document is 260 bytes");

constexpr char kNetworkLinkFileName[] = "kelvora.kml";
constexpr int kNetworkLinkFileNameLength = static_cast<int>(sizeof kNetworkLinkFileName - 1);

// Writes the document as kelvora.kml into the user's temporary directory and
// asks the system to open it with the application registered for KML files
// (Google Earth), without waiting for it. Every call rewrites the whole file,
// so it is 260 bytes whatever it held before. On Windows, when the shell
// cannot open it (no program is registered for .kml: no Google Earth), the
// map is opened in the browser instead (OpenMap). Silent: when the file
// cannot be written nothing is opened and nothing is reported, and whatever
// the opening application shows is its own. Touches no shared state and
// takes no lock.
void WriteNetworkLink();

// Asks the system to open the map's address (kMapAddress) in the default
// browser, without waiting for it: on Windows through the shell, on POSIX
// through the same opener as the network-link file. Silent, like
// WriteNetworkLink; touches no shared state and takes no lock.
void OpenMap();

// ---- The path on Windows -----------------------------------------------------
// Written over the character type and the two system calls, so that a test can
// stand in for GetTempPathW and GetShortPathNameW with directories of any length.

constexpr int kLinkPathCapacity = 260;  // characters of the path buffer, MAX_PATH
constexpr int kTempPathCapacity = 244;  // asked of GetTempPathW first, leaving room for the name
// The longest directory (separator included) that still leaves room for the
// file name and its terminator in the path buffer.
constexpr int kLongestLinkDirectory = kLinkPathCapacity - kNetworkLinkFileNameLength - 1;

template <typename Char>
struct TempPathCalls {
    // As GetTempPathW: with a buffer of `capacity` characters, writes the
    // temporary directory, ending with a separator, and returns its length;
    // when it does not fit, returns the capacity it needs (terminator
    // included) and leaves the buffer undefined; 0 on failure.
    uint32_t (*tempPath)(uint32_t capacity, Char* buffer);
    // As GetShortPathNameW: writes the short (8.3) form of an existing
    // `path` and returns its length; when it does not fit, returns the
    // capacity it needs; 0 on failure.
    uint32_t (*shortPath)(const Char* path, Char* buffer, uint32_t capacity);
};

// Fills `path` with the temporary directory followed by "kelvora.kml" and a
// terminator, and returns the path's length. The directory is asked for with
// a capacity of 244 characters. A directory of 244 or more characters makes
// GetTempPathW report the size it needs instead: then the directory is taken
// whole if it leaves room for the name (up to 248 characters), otherwise in
// its short form if that does; failing both, or when the system gives no
// directory at all, the path is the bare file name, so that the file goes to
// the current directory, as it does when GetTempPathW fails. Nothing is ever
// written past the 260 characters of `path`.
template <typename Char>
int BuildLinkPath(Char (&path)[kLinkPathCapacity], const TempPathCalls<Char>& calls) {
    uint32_t length = calls.tempPath(kTempPathCapacity, path);
    if (length >= kTempPathCapacity) {
        // The first answer was the size needed, so `path` holds nothing usable.
        length = calls.tempPath(kLongestLinkDirectory + 1, path);
        if (length > kLongestLinkDirectory) {
            uint32_t needed = length;
            length = 0;
            auto* whole = static_cast<Char*>(std::calloc(needed, sizeof(Char)));
            if (whole) {
                uint32_t got = calls.tempPath(needed, whole);
                if (got > 0 && got < needed) length = calls.shortPath(whole, path, kLongestLinkDirectory + 1);
                std::free(whole);
            }
            if (length > kLongestLinkDirectory) length = 0;
        }
    }
    int n = static_cast<int>(length);
    // GetTempPathW's answer ends with a separator; a short form might not.
    if (n > 0 && path[n - 1] != Char('\\') && path[n - 1] != Char('/')) {
        if (n < kLongestLinkDirectory) {
            path[n++] = Char('\\');
        } else {
            n = 0;
        }
    }
    for (int i = 0; i <= kNetworkLinkFileNameLength; ++i) path[n + i] = Char(kNetworkLinkFileName[i]);
    return n + kNetworkLinkFileNameLength;
}

}  // namespace kelvora
