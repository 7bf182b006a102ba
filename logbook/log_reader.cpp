// The log reader and its thread.
#include "log_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adif_qso.h"
#include "diagnostics.h"
#include "platform.h"

namespace kelvora {

namespace {

// The folder names WSJT-X and JTDX give their data: the program's name, or
// with --rig-name the name, " - " and the rig's.
constexpr const char* kProgramFolders[] = {"WSJT-X", "JTDX"};
constexpr size_t kFolderNameBytes = 256;  // a folder's name, terminator included; longer ones are no rig's

// The rig folders of both programs, every one the folder holds, sorted by
// program and name.
struct FolderNames {
    char (*names)[kFolderNameBytes];  // `count` names; owned
    uint8_t* programs;                // of each name, its kProgramFolders index; owned
    int count;
    int capacity;
    bool full;  // memory for another name could not be had
};

bool IsRigFolder(const char* name, const char* program) {
    size_t n = std::strlen(program);
    return std::strncmp(name, program, n) == 0 && std::strncmp(name + n, " - ", 3) == 0 && name[n + 3] != '\0';
}

// Whether the rig folder (p, name) sorts before the one at `at`.
bool Before(const FolderNames& f, int p, const char* name, int at) {
    return p != f.programs[at] ? p < f.programs[at] : std::strcmp(name, f.names[at]) < 0;
}

bool GrowFolders(FolderNames* f) {
    const int capacity = f->capacity == 0 ? 16 : f->capacity * 2;
    auto* names = static_cast<char(*)[kFolderNameBytes]>(std::realloc(f->names, capacity * kFolderNameBytes));
    if (!names) return false;
    f->names = names;
    auto* programs = static_cast<uint8_t*>(std::realloc(f->programs, static_cast<size_t>(capacity)));
    if (!programs) return false;
    f->programs = programs;
    f->capacity = capacity;
    return true;
}

void CollectFolder(void* context, const char* name) {
    auto* f = static_cast<FolderNames*>(context);
    for (int p = 0; p < 2; ++p) {
        if (!IsRigFolder(name, kProgramFolders[p]) || std::strlen(name) >= kFolderNameBytes) continue;
        if (f->count == f->capacity && !GrowFolders(f)) {
            f->full = true;
            return;
        }
        // Sorted as they come in: the system lists a folder in no set order.
        int at = f->count++;
        for (; at > 0 && Before(*f, p, name, at - 1); --at) {
            std::memcpy(f->names[at], f->names[at - 1], kFolderNameBytes);
            f->programs[at] = f->programs[at - 1];
        }
        std::snprintf(f->names[at], kFolderNameBytes, "%s", name);
        f->programs[at] = static_cast<uint8_t>(p);
    }
}

// Appends `text` to the list, cut with "..." once it is full.
void AppendLookedIn(char* out, size_t capacity, const char* text) {
    if (capacity == 0) return;
    size_t length = std::strlen(out);
    if (length >= 3 && std::strcmp(out + length - 3, "...") == 0) return;
    const char* separator = length == 0 ? "" : ", ";
    int n = std::snprintf(out + length, capacity - length, "%s%s", separator, text);
    if (n < 0 || static_cast<size_t>(n) >= capacity - length) {
        if (capacity >= 4) std::memcpy(out + capacity - 4, "...", 4);
    }
}

// How a file that is not read is told in its line.
void ReportKind(const LogFile& file, FileError error) {
    char reason[256];
    switch (file.kind) {
    case FileKind::missing:
        Diagnostic("log %s: no such file\n", file.path);
        break;
    case FileKind::directory:
        Diagnostic("log %s: a folder, not a file: not read\n", file.path);
        break;
    case FileKind::special:
        Diagnostic("log %s: not a plain file (a FIFO, device or socket): not read\n", file.path);
        break;
    case FileKind::unreadable:
        Diagnostic("log %s: cannot be read: %s\n", file.path, FileErrorText(error, reason, sizeof reason));
        break;
    case FileKind::regular:
        break;
    }
}

// QSOs held between their record and their marking in the log, so that
// the memory they touch is asked for ahead (WorkedLogPrefetch).
constexpr uint32_t kPendingQsos = 8;

struct ReadContext {
    WorkedLog* log;  // where the QSOs go; null: into `collect`
    const char* path;
    uint32_t qsos;
    uint32_t skipped;
    uint64_t base;                    // the file's offset of the input's first byte
    LoggedQso* collect;               // room for `capacity` QSOs, when `log` is null
    uint32_t capacity;                // QSOs `collect` holds
    bool overflow;                    // more QSOs than `collect` holds
    LoggedQso pending[kPendingQsos];  // QSOs for `log` still to be marked, oldest at pendingFirst
    uint32_t pendingFirst;
    uint32_t pendingCount;
};

void MarkQso(ReadContext* c, const LoggedQso& qso) {
    uint32_t droppedBefore = c->log->calls.dropped;
    if (!WorkedLogAdd(c->log, qso).callKept && droppedBefore == 0) {
        Diagnostic("log %s: more than %u calls: the calls of later new ones not kept\n", c->path,
                   static_cast<unsigned>(kMaxLoggedCalls));
    }
}

// Marks the QSOs still held, in the order they came.
void MarkPending(ReadContext* c) {
    for (uint32_t k = 0; k < c->pendingCount; ++k) MarkQso(c, c->pending[(c->pendingFirst + k) % kPendingQsos]);
    c->pendingFirst = 0;
    c->pendingCount = 0;
}

void TakeRecord(void* context, const AdifRecord& record) {
    auto* c = static_cast<ReadContext*>(context);
    LoggedQso qso;
    const char* why = AdifRecordToQso(record, Band::unknown, &qso);
    if (why) {
        if (c->skipped < static_cast<uint32_t>(kListedSkips)) {
            Diagnostic("log %s: record at byte %llu skipped: %s\n", c->path,
                       static_cast<unsigned long long>(c->base + record.start), why);
        }
        ++c->skipped;
        return;
    }
    if (!c->log) {
        if (c->qsos >= c->capacity) {
            c->overflow = true;
            return;
        }
        c->collect[c->qsos++] = qso;
        return;
    }
    ++c->qsos;
    WorkedLogPrefetch(*c->log, qso);
    if (c->pendingCount < kPendingQsos) {
        c->pending[(c->pendingFirst + c->pendingCount++) % kPendingQsos] = qso;
        return;
    }
    MarkQso(c, c->pending[c->pendingFirst]);
    c->pending[c->pendingFirst] = qso;
    c->pendingFirst = (c->pendingFirst + 1) % kPendingQsos;
}

enum class ReadOutcome { read, notRead, stopped };

// Keeps the last kTailBytes of what was read so far.
void KeepTail(LogFile* file, const uint8_t* bytes, size_t n) {
    if (n >= kTailBytes) {
        std::memcpy(file->tail, bytes + n - kTailBytes, kTailBytes);
        file->tailLength = kTailBytes;
        return;
    }
    size_t keep = file->tailLength + n > kTailBytes ? kTailBytes - n : file->tailLength;
    std::memmove(file->tail, file->tail + file->tailLength - keep, keep);
    std::memcpy(file->tail + keep, bytes, n);
    file->tailLength = static_cast<uint32_t>(keep + n);
}

enum class AppendOutcome { read, readWhole, stopped };

// Reads what `file` gained since its last read (from readSize to its size
// now) into reader->appended, once the bytes before readSize are found as
// they were. readWhole when the file is not simply longer (another file, its
// old end changed, an error) or gained more than kMaxAppendedQsos QSOs; then
// nothing of it is kept and every file is read again whole.
AppendOutcome ReadAppended(LogReader* reader, LogFile* file, int* count, uint32_t* skipped) {
    FileHandle handle = kNoFile;
    FileStamp opened{};
    if (FileOpenRead(file->path, &handle, &opened) != FileKind::regular) return AppendOutcome::readWhole;
    const uint64_t from = file->readSize;
    bool same =
        opened.identity == file->stamp.identity && opened.size > from && FileSeek(handle, from - file->tailLength);
    if (same && file->tailLength > 0) {
        uint8_t before[kTailBytes];
        same = FileRead(handle, before, file->tailLength) == static_cast<int64_t>(file->tailLength) &&
               std::memcmp(before, file->tail, file->tailLength) == 0;
    }
    if (!same) {
        FileClose(handle);
        return AppendOutcome::readWhole;
    }
    ReadContext context{};
    context.path = file->path;
    context.base = from;
    context.collect = reader->appended + *count;
    context.capacity = static_cast<uint32_t>(kMaxAppendedQsos - *count);
    AdifReader adif;
    AdifBegin(&adif, opened.size - from, TakeRecord, &context);
    LogFile after = *file;
    uint64_t left = opened.size - from;
    while (left > 0 && !context.overflow) {
        if (reader->stop && reader->stop->load()) {
            FileClose(handle);
            return AppendOutcome::stopped;
        }
        size_t want = left < kLogReadBytes ? static_cast<size_t>(left) : kLogReadBytes;
        int64_t n = FileRead(handle, reader->buffer, want);
        if (n <= 0) break;
        AdifFeed(&adif, reader->buffer, static_cast<size_t>(n));
        KeepTail(&after, reader->buffer, static_cast<size_t>(n));
        left -= static_cast<uint64_t>(n);
    }
    FileClose(handle);
    // A record cut short (being written as it was read) is read whole.
    if (left != 0 || context.overflow || !AdifBetweenRecords(&adif)) {
        return AppendOutcome::readWhole;
    }
    Diagnostic("log %s: %u QSOs added, %u skipped\n", file->path, static_cast<unsigned>(context.qsos),
               static_cast<unsigned>(context.skipped));
    after.stamp = opened;
    after.readSize = opened.size;
    after.appendable = true;
    *file = after;
    *count += static_cast<int>(context.qsos);
    *skipped += context.skipped;
    return AppendOutcome::read;
}

// Reads one file into `log`; *changed tells whether it changed while read
// (its stamp after the read is not the one of the open), and file->stamp
// becomes the stamp the read began with.
ReadOutcome ReadLogFile(LogReader* reader, LogFile* file, WorkedLog* log, bool* changed) {
    *changed = false;
    FileHandle handle = kNoFile;
    FileStamp opened{};
    FileError error = 0;
    FileKind kind = FileOpenRead(file->path, &handle, &opened, &error);
    if (kind != FileKind::regular) {
        // It changed between the look and the open: told as any other kind.
        file->kind = kind;
        ReportKind(*file, error);
        file->reported = true;
        *changed = true;
        return ReadOutcome::notRead;
    }
    file->stamp = opened;
    file->appendable = false;
    file->tailLength = 0;
    ReadContext context{};
    context.log = log;
    context.path = file->path;
    AdifReader adif;
    AdifBegin(&adif, opened.size, TakeRecord, &context);
    // Only the bytes the file held when it was opened: what is appended
    // meanwhile is read on the next look, which sees the new size.
    uint64_t left = opened.size;
    while (left > 0) {
        if (reader->stop && reader->stop->load()) {
            FileClose(handle);
            return ReadOutcome::stopped;
        }
        size_t want = left < kLogReadBytes ? static_cast<size_t>(left) : kLogReadBytes;
        int64_t n = FileRead(handle, reader->buffer, want, &error);
        if (n < 0) {
            char reason[256];
            Diagnostic("log %s: read failed at byte %llu: %s\n", file->path,
                       static_cast<unsigned long long>(opened.size - left),
                       FileErrorText(error, reason, sizeof reason));
            break;
        }
        if (n == 0) break;  // shorter than it was: cut while read
        AdifFeed(&adif, reader->buffer, static_cast<size_t>(n));
        KeepTail(file, reader->buffer, static_cast<size_t>(n));
        left -= static_cast<uint64_t>(n);
    }
    file->appendable = left == 0 && AdifBetweenRecords(&adif);
    file->readSize = opened.size - left;
    AdifFinish(&adif);
    MarkPending(&context);
    FileClose(handle);
    if (reader->afterRead) reader->afterRead(reader->afterReadContext, file->path);

    FileStamp now{};
    if (FileStat(file->path, &now) != FileKind::regular || now != opened || left != 0) {
        *changed = true;
        file->appendable = false;
    }
    if (context.skipped > static_cast<uint32_t>(kListedSkips)) {
        Diagnostic("log %s: %u more skipped records not listed\n", file->path,
                   static_cast<unsigned>(context.skipped - kListedSkips));
    }
    if (context.qsos == 0 && context.skipped == 0) {
        Diagnostic("log %s: no ADIF records in %llu bytes\n", file->path,
                   static_cast<unsigned long long>(opened.size - left));
    } else {
        Diagnostic("log %s: %u QSOs, %u skipped\n", file->path, static_cast<unsigned>(context.qsos),
                   static_cast<unsigned>(context.skipped));
    }
    log->files += 1;
    log->skipped += context.skipped;
    return ReadOutcome::read;
}

const LogFile* FindFile(const LogReader& reader, const char* path) {
    for (int i = 0; i < reader.fileCount; ++i) {
        if (std::strcmp(reader.files[i].path, path) == 0) return &reader.files[i];
    }
    return nullptr;
}

// The files of this look, with their kinds and stamps.
struct Look {
    LogFile files[kMaxLogFiles];
    int count;
    char found[kMaxLogFiles][kLogPathCapacity];
    char lookedIn[kLogPathCapacity];
    char left[4 * kLogPathCapacity];  // the found files past the room, for their line
};

bool AddToLook(Look* look, const char* path, bool fromCommandLine) {
    for (int i = 0; i < look->count; ++i) {
        if (std::strcmp(look->files[i].path, path) == 0) return true;
    }
    if (look->count >= kMaxLogFiles || std::strlen(path) >= kLogPathCapacity) return false;
    LogFile& f = look->files[look->count++];
    std::memset(&f, 0, sizeof f);
    std::snprintf(f.path, sizeof f.path, "%s", path);
    f.fromCommandLine = fromCommandLine;
    return true;
}

}  // namespace

void LogReaderInit(LogReader* reader, const char* dataFolder, const char* const* named, int count) {
    std::memset(reader, 0, sizeof *reader);
    if (dataFolder) {
        std::snprintf(reader->dataFolder, sizeof reader->dataFolder, "%s", dataFolder);
    } else if (!UserDataFolder(reader->dataFolder, sizeof reader->dataFolder)) {
        reader->dataFolder[0] = '\0';
    }
    reader->named = named;
    reader->namedCount = count;
}

void LogReaderFree(LogReader* reader) {
    std::free(reader->buffer);
    reader->buffer = nullptr;
    std::free(reader->appended);
    reader->appended = nullptr;
}

int FindLogFiles(const char* dataFolder, char (*out)[kLogPathCapacity], int capacity, char* lookedIn,
                 size_t lookedInCapacity, char* left, size_t leftCapacity, int* leftCount) {
    if (lookedInCapacity > 0) lookedIn[0] = '\0';
    if (leftCapacity > 0) left[0] = '\0';
    if (leftCount) *leftCount = 0;
    FolderNames folders{};
    ListFolder(dataFolder, CollectFolder, &folders);
    if (folders.full) Diagnostic("log: out of memory while listing %s: some rig folders not looked in\n", dataFolder);
    const char separator = PathSeparator();
    int found = 0;
    int rig = 0;  // the next of folders.names
    for (int p = 0; p < 2; ++p) {
        for (bool plain = true; plain || (rig < folders.count && folders.programs[rig] == p); plain = false) {
            const char* name = plain ? kProgramFolders[p] : folders.names[rig++];
            char folder[kLogPathCapacity];
            int n = std::snprintf(folder, sizeof folder, "%s%c%s", dataFolder, separator, name);
            if (n < 0 || static_cast<size_t>(n) >= sizeof folder) continue;
            AppendLookedIn(lookedIn, lookedInCapacity, folder);
            char path[kLogPathCapacity];
            n = std::snprintf(path, sizeof path, "%s%c%s", folder, separator, kLogFileName);
            FileStamp stamp;
            if (n < 0 || static_cast<size_t>(n) >= sizeof path || FileStat(path, &stamp) == FileKind::missing) continue;
            if (found < capacity) {
                std::memcpy(out[found++], path, static_cast<size_t>(n) + 1);
                continue;
            }
            AppendLookedIn(left, leftCapacity, path);
            if (leftCount) ++*leftCount;
        }
    }
    std::free(folders.names);
    std::free(folders.programs);
    return found;
}

bool CheckLogs(LogReader* reader) {
    auto* look = static_cast<Look*>(std::calloc(1, sizeof(Look)));
    if (!look) return false;
    int found = 0;
    int left = 0;
    if (reader->dataFolder[0] != '\0') {
        // The command line's files keep their room.
        const int room = reader->namedCount < kMaxLogFiles ? kMaxLogFiles - reader->namedCount : 0;
        found = FindLogFiles(reader->dataFolder, look->found, room, look->lookedIn, sizeof look->lookedIn, look->left,
                             sizeof look->left, &left);
    }
    if (left != reader->leftReported && left > 0) {
        Diagnostic("log: %d more log files found, not read (%d files at most): %s\n", left, kMaxLogFiles, look->left);
    }
    reader->leftReported = left;
    for (int i = 0; i < found; ++i) AddToLook(look, look->found[i], false);
    for (int i = 0; i < reader->namedCount; ++i) {
        if (!AddToLook(look, reader->named[i], true) && !reader->installed) {
            Diagnostic("log %s: more than %d log files, or too long a path: not read\n", reader->named[i],
                       kMaxLogFiles);
        }
    }
    if (found == 0 && !reader->missingReported) {
        if (reader->dataFolder[0] == '\0') {
            Diagnostic(
                "no WSJT-X or JTDX log found: no data folder is known (no HOME, XDG_DATA_HOME or LOCALAPPDATA)\n");
        } else {
            Diagnostic("no WSJT-X or JTDX log found; looked in %s\n", look->lookedIn);
        }
        reader->missingReported = true;
    }

    bool changed = !reader->installed || look->count != reader->fileCount;
    bool onlyGrown = !changed;  // every change a file that only grew at its end
    bool grown[kMaxLogFiles] = {};
    for (int i = 0; i < look->count; ++i) {
        LogFile& f = look->files[i];
        FileError error = 0;
        f.kind = FileStat(f.path, &f.stamp, &error);
        const LogFile* before = FindFile(*reader, f.path);
        if (!before || before->kind != f.kind || (f.kind == FileKind::regular && before->stamp != f.stamp)) {
            changed = true;
            grown[i] = before && before->kind == FileKind::regular && f.kind == FileKind::regular &&
                       before->appendable && f.stamp.identity == before->stamp.identity &&
                       f.stamp.size > before->readSize;
            if (!grown[i]) onlyGrown = false;
        }
        if (before && f.kind == FileKind::regular) {
            // What was read of it, for a read of its new end; its stamp stays
            // the one of that read until it is read again.
            f.readSize = before->readSize;
            f.appendable = before->appendable;
            std::memcpy(f.tail, before->tail, sizeof f.tail);
            f.tailLength = before->tailLength;
            if (grown[i]) f.stamp = before->stamp;
        }
        if (f.kind != FileKind::regular) {
            // Each problem once, until the file's kind changes.
            f.reported = before && before->kind == f.kind && before->reported;
            if (!f.reported) ReportKind(f, error);
            f.reported = true;
        }
    }
    std::memcpy(reader->files, look->files, sizeof look->files);
    reader->fileCount = look->count;
    std::free(look);
    if (!changed) return false;

    if (!reader->buffer) reader->buffer = static_cast<uint8_t*>(std::malloc(kLogReadBytes));
    if (!reader->buffer) return false;
    if (onlyGrown && !reader->appended) {
        reader->appended = static_cast<LoggedQso*>(std::malloc(kMaxAppendedQsos * sizeof(LoggedQso)));
    }
    if (onlyGrown && reader->appended) {
        // Every file's new end first, so that nothing is marked unless all
        // of them could be read so.
        LogFile kept[kMaxLogFiles];
        int count = 0;
        uint32_t skipped = 0;
        bool whole = false;
        for (int i = 0; i < reader->fileCount && !whole; ++i) {
            if (!grown[i]) continue;
            kept[i] = reader->files[i];
            AppendOutcome outcome = ReadAppended(reader, &kept[i], &count, &skipped);
            if (outcome == AppendOutcome::stopped) return false;
            whole = outcome == AppendOutcome::readWhole;
        }
        if (!whole && AddToInstalledLog(reader->appended, count, skipped)) {
            for (int i = 0; i < reader->fileCount; ++i) {
                if (grown[i]) reader->files[i] = kept[i];
            }
            return true;
        }
    }
    WorkedLog* log = nullptr;
    const WorkedLogSizes sizes = InstalledSizes();
    ForgetInstalledKeys();
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        log = WorkedLogCreate(sizes);
        if (!log) {
            Diagnostic("log: out of memory: not read\n");
            return false;
        }
        bool again = false;
        for (int i = 0; i < reader->fileCount; ++i) {
            LogFile& f = reader->files[i];
            if (f.kind != FileKind::regular) continue;
            bool fileChanged = false;
            if (ReadLogFile(reader, &f, log, &fileChanged) == ReadOutcome::stopped) {
                WorkedLogFree(log);
                return false;
            }
            if (fileChanged && f.kind == FileKind::regular) {
                Diagnostic("log %s: changed while read%s\n", f.path, attempt < kReadAttempts ? "; read again" : "");
                again = true;
            }
        }
        if (!again || attempt == kReadAttempts) break;
        WorkedLogFree(log);
        log = nullptr;
    }
    WorkedLogFit(log);
    InstallWorkedLog(log);
    reader->installed = true;
    return true;
}

namespace {

LogReader logReader;
std::atomic<bool> logStop;
Event logWake;
ThreadHandle logThread = kNoThread;

uint32_t LogLoop(void*) {
    while (!logStop.load()) {
        CheckLogs(&logReader);
        EventWait(&logWake, kLogCheckMs);
    }
    return 0;
}

}  // namespace

bool StartLogReader(const char* const* named, int count) {
    if (logThread != kNoThread) return true;
    LogReaderInit(&logReader, nullptr, named, count);
    logReader.stop = &logStop;
    logStop.store(false);
    EventInit(&logWake);
    logThread = ThreadStart(LogLoop, nullptr);
    if (logThread == kNoThread) {
        EventDestroy(&logWake);
        Diagnostic("log: the reader's thread could not be started: no log read\n");
        return false;
    }
    return true;
}

void StopLogReader() {
    if (logThread == kNoThread) return;
    logStop.store(true);
    EventRaise(&logWake);
    // A read that hangs in the system (a network drive gone) cannot hold
    // the program's end.
    if (!ThreadWait(logThread, kLogStopMs)) {
        ThreadTerminate(logThread);
    } else {
        EventDestroy(&logWake);
        LogReaderFree(&logReader);
    }
    ThreadClose(logThread);
    logThread = kNoThread;
}

}  // namespace kelvora
