// The Windows front end: start-up, the status window as the main loop,
// shut-down.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "http_server.h"
#include "platform.h"
#include "program.h"
#include "routes.h"
#include "resource_ids.h"
#include "status_dialog.h"

namespace {

// The command line's arguments in UTF-8, from the wide command line: the
// C runtime's narrow argv holds the system's code page, in which a file
// dropped on the program from a folder named in another script is lost.
// Kept for the whole run (the log reader keeps the pointers).
int WideArguments(char*** out) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    *out = nullptr;
    if (!wide || count < 2) {
        if (wide) LocalFree(wide);
        return 0;
    }
    auto** arguments = static_cast<char**>(std::calloc(static_cast<size_t>(count), sizeof(char*)));
    int kept = 0;
    for (int i = 1; arguments && i < count; ++i) {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        if (bytes <= 0) continue;
        auto* text = static_cast<char*>(std::malloc(static_cast<size_t>(bytes)));
        if (!text) continue;
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text, bytes, nullptr, nullptr);
        arguments[kept++] = text;
    }
    LocalFree(wide);
    *out = arguments;
    return kept;
}

// Writes `text` to standard output or error (`handle`: STD_OUTPUT_HANDLE or
// STD_ERROR_HANDLE). A windowed program has them only when they were
// redirected (a pipe or a file); started from a console it has none, so it
// writes to the console it was started from; started from Explorer, with
// neither, it shows the text in a message box, as a windowed program does.
void ShowText(const char* text, DWORD handle, bool error) {
    DWORD length = static_cast<DWORD>(std::strlen(text));
    DWORD written = 0;
    HANDLE out = GetStdHandle(handle);
    if (out && out != INVALID_HANDLE_VALUE && WriteFile(out, text, length, &written, nullptr)) return;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        HANDLE console = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            // The console's prompt was printed before this text: start on a line of its own.
            BOOL done =
                WriteFile(console, "\r\n", 2, &written, nullptr) && WriteFile(console, text, length, &written, nullptr);
            CloseHandle(console);
            FreeConsole();
            if (done) return;
        }
        FreeConsole();
    }
    MessageBoxA(nullptr, text, "Kelvora", MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

// Shows what the command line asks instead of a run (ShowText): the version,
// the usage, or the fault and the usage. Returns the exit code.
int AnswerCommandLine(const kelvora::CommandLine& line) {
    using namespace kelvora;
    if (line.action == CommandAction::showVersion) {
        ShowText(kVersionText.text, STD_OUTPUT_HANDLE, false);
        return 0;
    }
    static char text[kUsageTextCapacity + 512];
    if (line.action == CommandAction::showHelp) {
        FormatUsage(text, sizeof text);
        ShowText(text, STD_OUTPUT_HANDLE, false);
        return 0;
    }
    FormatUsageError(line, text, sizeof text);
    ShowText(text, STD_ERROR_HANDLE, true);
    return kUsageErrorExitCode;
}

}  // namespace

int main(int, char**, char**) {
    using namespace kelvora;
    // The command line first: --version, --help and a mistyped option are
    // answered before any port is opened.
    char** arguments = nullptr;
    int argumentCount = WideArguments(&arguments);
    auto** files = static_cast<const char**>(std::calloc(static_cast<size_t>(argumentCount) + 1, sizeof(char*)));
    if (!files) return 1;
    const CommandLine line = ParseCommandLine(arguments, argumentCount, files);
    if (line.action != CommandAction::run) return AnswerCommandLine(line);
    HttpServer server;
    // The routes answer every request the server takes.
    const HttpHandler handler = RouteHandler(&kProgramRoutes);
    const ProgramPorts ports = PortsFor(line);
    StartOutcome outcome = StartProgram(server, handler, ports);
    if (outcome == StartOutcome::serverFailed) {
        MessageBoxA(nullptr, kServerErrorText, kServerErrorCaption, MB_OK | MB_ICONERROR | MB_TOPMOST);
        PrintServerFailure(server, ports);
    }
    if (outcome != StartOutcome::running) return ExitCodeFor(outcome);
    // Every other argument is a log file to read besides the ones found; a
    // file dropped on kelvora.exe arrives so. The arrays live as long as the
    // process.
    StartLog(files, line.fileCount);
    // The modal dialog is the main loop; it returns once WM_CLOSE has ended it.
    DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_STATUS), nullptr, StatusDialogProc, 0);
    StopProgram(server);
    return 0;
}
