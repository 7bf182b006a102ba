// The log reader: finds the operator's logs with no setting (WSJT-X's and
// JTDX's wsjtx_log.adi in their data folders) beside the files named on the
// command line, reads them all on a thread of its own into a new WorkedLog
// and installs it (worked_table.h), and reads them again whenever one is
// added, removed or changed (size, time or, on POSIX, the file itself),
// looked at every kLogCheckMs. The program serves from the start; the log
// shows once it is read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "files.h"
#include "worked_table.h"

namespace kelvora {

constexpr uint32_t kLogCheckMs = 10000;      // how often the files are looked at
constexpr int kMaxLogFiles = 32;             // files watched: those found, then the command line's
constexpr size_t kLogPathCapacity = 1024;    // bytes of a path, terminator included
constexpr size_t kLogReadBytes = 64 * 1024;  // one read of a file: the reader's whole buffer
constexpr int kListedSkips = 3;              // skipped records named one by one per file read
constexpr int kReadAttempts = 3;             // reads of a set of files that change while read

// The file every WSJT-X and JTDX writes its QSOs to, in its data folder.
constexpr char kLogFileName[] = "wsjtx_log.adi";

// A file that only grew since it was read (WSJT-X appends each QSO it
// logs) has only its new end read, when that end holds at most this many
// records: its QSOs are marked in the installed log, with no second log
// built beside it. Otherwise, and whenever a file changed in any other way,
// every file is read again whole.
constexpr int kMaxAppendedQsos = 1024;
constexpr uint32_t kTailBytes = 64;  // bytes before the end of what was read, kept to tell a grown file

// What the reader last found of one file.
struct LogFile {
    char path[kLogPathCapacity];  // zero-terminated, UTF-8
    bool fromCommandLine;         // named on the command line (else found in a data folder)
    FileKind kind;                // what the last look found
    FileStamp stamp;              // of the last look, for a regular file (of the open, once read)
    bool reported;                // its problem (kind other than regular) has had its line
    uint64_t readSize;            // bytes of it in the installed log
    bool appendable;              // the last read ended between records, at readSize
    uint8_t tail[kTailBytes];     // the bytes just before readSize
    uint32_t tailLength;          // how many of them (fewer for a short file)
};

struct LogReader {
    char dataFolder[kLogPathCapacity];  // UserDataFolder(); "" when there is none
    const char* const* named;           // the command line's paths (the caller's, kept alive)
    int namedCount;                     // how many
    LogFile files[kMaxLogFiles];        // the files of the last look
    int fileCount;                      // entries of `files` in use
    bool installed;                     // a log was installed at least once
    bool missingReported;               // the line for no log found was written
    int leftReported;                   // found files not read for want of room, as last said
    uint8_t* buffer;                    // kLogReadBytes, made at the first read; owned
    LoggedQso* appended;                // kMaxAppendedQsos, made at the first grown file; owned
    std::atomic<bool>* stop;            // when given and set, a read gives up between two reads
    // For tests: called after each file is read and before it is looked at
    // again, so that a test can change it as if while it was read. Null in
    // the program.
    void (*afterRead)(void* context, const char* path);
    void* afterReadContext;
};

// Prepares `reader` to look in `dataFolder` (null: the system's,
// UserDataFolder) and at the `count` paths of `named`, which stay the
// caller's and must outlive it.
void LogReaderInit(LogReader* reader, const char* dataFolder, const char* const* named, int count);
void LogReaderFree(LogReader* reader);

// The WSJT-X and JTDX folders in `dataFolder` whose log file exists,
// as that file's path, into `out` (at most `capacity`); returns how many:
// "WSJT-X", every "WSJT-X - <rig>" (WSJT-X started with --rig-name), "JTDX"
// and every "JTDX - <rig>", however many, the rigs of each in the order of
// their names. The folders looked in go into `lookedIn` (`lookedInCapacity`
// bytes, zero-terminated, cut with "..." when long) as a list for the line
// that says no log was found; the log files found past `capacity`, when
// `left` is given, into it alike, and their number into *leftCount.
int FindLogFiles(const char* dataFolder, char (*out)[kLogPathCapacity], int capacity, char* lookedIn,
                 size_t lookedInCapacity, char* left = nullptr, size_t leftCapacity = 0, int* leftCount = nullptr);

// One look: finds the files; when it is the first look, or a file was added,
// removed or changed since the last, reads every regular one into a new
// WorkedLog and installs it; when files only grew at their end, reads only
// what they gained into the installed log (kMaxAppendedQsos), with the line
// "log %s: %u QSOs added, %u skipped\n" (records read from its end, each
// counted in the log only when it is a QSO not met before: WSJT-X has
// reported it live). A file that changes while it is read has its
// line, and the reading of all of them begins again (at most kReadAttempts
// times; the last is installed and the next look reads it again). Writes the
// lines: once, when no log is found in the data folder ("no WSJT-X or JTDX
// log found; looked in %s\n"); when the data folder holds more log files
// than there is room for (kMaxLogFiles with the command line's), whenever
// their number changes, the files left ("log: %d more log files found, not
// read (%d files at most): %s\n"); for each named file that is not a file that
// can be read, once until that changes ("log %s: ...\n"); and for each file
// read, its skipped records (the first kListedSkips one by one) and its
// count of QSOs. True when a log was installed. Holds no lock while reading.
bool CheckLogs(LogReader* reader);

// Starts the reader's thread, which looks at once and then every
// kLogCheckMs: the system's data folder and the `count` paths of `named`
// (which must live until StopLogReader). False when the thread cannot start.
bool StartLogReader(const char* const* named, int count);

// Ends the thread: a read under way gives up at its next read of the file;
// after kLogStopMs it is ended by force. Nothing when it was not started.
constexpr uint32_t kLogStopMs = 2000;
void StopLogReader();

}  // namespace kelvora
