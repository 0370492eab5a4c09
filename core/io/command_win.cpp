// Windows back end of the command runner. The program is started with CreateProcessW by its
// full path (a bare name is looked up in PATH's absolute folders only, never in the working
// directory) and a command line quoted so that the program's C runtime gives back exactly the
// argument vector (windowsCommandLine). Batch files are refused: the command interpreter would
// read their arguments by other rules. The child inherits only its three standard handles
// (standard input is NUL); its output streams come through named pipes read with overlapped I/O
// on this thread until both close and the program has ended, or the deadline passes.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <vector>

#include "io/command.h"
#include "support/blocking.h"
#include "support/errors.h"
#include "support/paths.h"
#include "support/platform.h"
#include "support/win32.h"

namespace quelvor::io {

namespace {

namespace fs = std::filesystem;
using support::win32::Handle;

bool isFile(const fs::path& p) {
    DWORD a = ::GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring lower(std::wstring s) {
    for (wchar_t& c : s)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return s;
}

// The full path of the program argv[0] names.
fs::path programPath(const std::string& name) {
    fs::path given = support::pathFromUtf8(name);
    fs::path found;
    if (name.find_first_of("/\\:") != std::string::npos) {
        found = given.is_absolute() ? given : fs::absolute(given);
        if (!isFile(found)) found.clear();
    } else {
        const std::string path = support::environmentVariable("PATH").value_or("");
        std::size_t start = 0;
        while (found.empty() && start <= path.size()) {
            std::size_t end = std::min(path.find(';', start), path.size());
            fs::path dir = support::pathFromUtf8(path.substr(start, end - start));
            start = end + 1;
            if (dir.empty() || !dir.is_absolute()) continue;  // never the working directory
            for (const wchar_t* ext : {L"", L".exe", L".com"}) {
                if (*ext && given.has_extension()) break;
                fs::path candidate = dir / (given.native() + ext);
                if (isFile(candidate)) {
                    found = candidate;
                    break;
                }
            }
        }
    }
    if (found.empty()) throw OSError(ENOENT, "No such file or directory: '" + name + "'");
    const std::wstring ext = lower(found.extension().native());
    if (ext == L".bat" || ext == L".cmd")
        throw ValueError("runCommand: batch files are not run: " + name);
    return found;
}

// The parent's end of an output stream (overlapped) and the child's (inheritable).
struct OutputPipe {
    Handle read;
    Handle write;

    OutputPipe() {
        static std::atomic<unsigned> counter{0};
        const std::wstring name =
            L"\\\\.\\pipe\\quelvor-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64());
        read.reset(::CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
            1 << 16, 0, nullptr));
        if (!read) throw support::win32::osError(::GetLastError());
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        write.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!write) throw support::win32::osError(::GetLastError());
    }
};

// Overlapped reads of one pipe into a string that keeps at most limit bytes.
class Reader {
public:
    Reader(HANDLE pipe, std::string& out, std::size_t limit)
        : pipe_(pipe),
          out_(out),
          limit_(limit),
          event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!event_) throw support::win32::osError(::GetLastError());
        next();
    }
    ~Reader() { cancel(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool open() const { return open_; }
    HANDLE event() const { return event_.get(); }

    // The pending read completed: keep its bytes and start the next one.
    void completed() {
        DWORD n = 0;
        pending_ = false;
        if (!::GetOverlappedResult(pipe_, &overlapped_, &n, FALSE)) {
            open_ = false;  // the child closed its end (or the pipe broke): end of stream
            return;
        }
        keep(n);
        next();
    }

    // Ends a pending read; its buffer is not touched afterwards.
    void cancel() {
        if (!pending_) return;
        ::CancelIoEx(pipe_, &overlapped_);
        DWORD n = 0;
        ::GetOverlappedResult(pipe_, &overlapped_, &n, TRUE);
        pending_ = false;
    }

private:
    void keep(DWORD n) {
        std::size_t room = limit_ > out_.size() ? limit_ - out_.size() : 0;
        out_.append(buffer_, std::min<std::size_t>(room, n));
    }

    void next() {
        while (open_) {
            overlapped_ = OVERLAPPED{};
            overlapped_.hEvent = event_.get();
            ::ResetEvent(event_.get());
            DWORD n = 0;
            if (::ReadFile(pipe_, buffer_, sizeof buffer_, &n, &overlapped_)) {
                keep(n);
                continue;
            }
            DWORD err = ::GetLastError();
            if (err == ERROR_IO_PENDING) {
                pending_ = true;
                return;
            }
            open_ = false;  // ERROR_BROKEN_PIPE: the child's end is closed
        }
    }

    HANDLE pipe_;
    std::string& out_;
    std::size_t limit_;
    Handle event_;
    OVERLAPPED overlapped_{};
    char buffer_[4096];
    bool open_ = true;
    bool pending_ = false;
};

// An inheritable copy of this process's standard error, or NUL when it has none.
Handle inheritedStandardError(HANDLE nul) {
    HANDLE own = ::GetStdHandle(STD_ERROR_HANDLE);
    HANDLE copy = nullptr;
    if (!own || own == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        ::DuplicateHandle(::GetCurrentProcess(), nul, ::GetCurrentProcess(), &copy, 0, TRUE,
                          DUPLICATE_SAME_ACCESS);
    return Handle(copy);
}

// Starts the program with exactly the given handles inherited.
Handle startProcess(const fs::path& program, const std::string& line, HANDLE in, HANDLE out,
                    HANDLE err) {
    std::vector<HANDLE> inherited = {in, out};
    if (err != out) inherited.push_back(err);
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        throw support::win32::osError(::GetLastError());
    struct Release {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~Release() { ::DeleteProcThreadAttributeList(list); }
    } release{attributes};
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                     nullptr))
        throw support::win32::osError(::GetLastError());

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = attributes;
    std::wstring commandLine = support::win32::widen(line);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(
            program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
            EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr,
            nullptr, &si.StartupInfo, &pi))
        throw support::win32::osError(::GetLastError());
    ::CloseHandle(pi.hThread);
    return Handle(pi.hProcess);
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, Deadline deadline,
                         std::size_t maxOutput, ErrorStream errorStream) {
    const std::string line = windowsCommandLine(argv);  // refuses what cannot be passed
    const fs::path program = programPath(argv[0]);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nul) throw support::win32::osError(::GetLastError());
    const bool captureErrors = errorStream == ErrorStream::Capture;
    OutputPipe out;
    std::optional<OutputPipe> err;
    Handle inheritedErr;
    if (captureErrors) {
        err.emplace();
    } else {
        inheritedErr = inheritedStandardError(nul.get());
    }
    Handle process = startProcess(program, line, nul.get(), out.write.get(),
                                  captureErrors ? err->write.get() : inheritedErr.get());
    // Only the child holds the writing ends now, so the streams end when it (and whatever it
    // started) closes them.
    out.write.reset();
    if (err) err->write.reset();
    inheritedErr.reset();

    CommandResult result;
    bool timedOut = false;
    {
        support::BlockingRegion region;
        Reader outReader(out.read.get(), result.output, maxOutput);
        std::optional<Reader> errReader;
        if (err) errReader.emplace(err->read.get(), result.errors, maxOutput);
        bool running = true;
        while (running || outReader.open() || (errReader && errReader->open())) {
            std::vector<HANDLE> waits;
            std::vector<Reader*> readers;
            for (Reader* r : {&outReader, errReader ? &*errReader : nullptr}) {
                if (r && r->open()) {
                    waits.push_back(r->event());
                    readers.push_back(r);
                }
            }
            if (running) waits.push_back(process.get());
            DWORD wait = deadline.isNever() ? INFINITE : static_cast<DWORD>(deadline.pollMillis());
            DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(),
                                               FALSE, wait);
            if (r == WAIT_TIMEOUT || deadline.expired()) {
                if (deadline.expired()) {
                    timedOut = true;
                    break;
                }
                continue;
            }
            if (r == WAIT_FAILED) throw support::win32::osError(::GetLastError());
            const DWORD index = r - WAIT_OBJECT_0;
            if (index < readers.size()) {
                readers[index]->completed();
            } else {
                running = false;
            }
        }
        if (timedOut) {
            ::TerminateProcess(process.get(), 1);
            ::WaitForSingleObject(process.get(), INFINITE);
        }
    }
    if (timedOut) throw TimeoutError("command timed out: " + argv[0]);
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    result.exitStatus = static_cast<int>(code);
    return result;
}

}  // namespace quelvor::io
