// POSIX back end of the command runner: posix_spawnp with both output streams on pipes, read
// by poll() until both close and the program has ended or the deadline passes.
#include "io/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "support/blocking.h"
#include "support/errors.h"

extern char** environ;

namespace quelvor::io {

namespace {

// The two ends of a pipe, closed when this goes.
struct PipeFds {
    int fd[2] = {-1, -1};
    PipeFds() {
        if (::pipe2(fd, O_CLOEXEC) < 0) throw osErrorFromErrno(errno);
    }
    ~PipeFds() {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
};

// Reads what is there into out (up to limit bytes kept); false at end of stream.
bool drain(int fd, std::string& out, std::size_t limit) {
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    std::size_t room = limit > out.size() ? limit - out.size() : 0;
    out.append(chunk, std::min(room, static_cast<std::size_t>(n)));
    return true;
}

int statusOf(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, Deadline deadline,
                         std::size_t maxOutput, ErrorStream errorStream) {
    if (argv.empty()) throw ValueError("runCommand: empty argument vector");
    std::vector<char*> args;
    for (const std::string& a : argv) {
        if (a.find('\0') != std::string::npos) throw ValueError("embedded null byte");
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    const bool captureErrors = errorStream == ErrorStream::Capture;
    PipeFds out;
    std::optional<PipeFds> err;
    if (captureErrors) err.emplace();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    if (err) posix_spawn_file_actions_adddup2(&actions, err->fd[1], 2);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw osErrorFromErrno(rc);
    out.closeEnd(1);
    if (err) err->closeEnd(1);

    CommandResult result;
    bool timedOut = false;
    {
        support::BlockingRegion region;
        bool outOpen = true, errOpen = captureErrors;
        while (outOpen || errOpen) {
            pollfd p[2] = {{outOpen ? out.fd[0] : -1, POLLIN, 0},
                           {errOpen ? err->fd[0] : -1, POLLIN, 0}};
            int r = ::poll(p, 2, deadline.pollMillis());
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                timedOut = r == 0;
                break;
            }
            if (p[0].revents) outOpen = drain(out.fd[0], result.output, maxOutput);
            if (p[1].revents) errOpen = drain(err->fd[0], result.errors, maxOutput);
        }
        // A program may close its streams and run on: its end is waited for by the deadline too.
        int wstatus = 0;
        while (!timedOut) {
            pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) break;
            if (deadline.expired()) {
                timedOut = true;
                break;
            }
            ::usleep(2000);
        }
        if (timedOut) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
            }
        }
        result.exitStatus = statusOf(wstatus);
        if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    }
    if (timedOut) throw TimeoutError("command timed out: " + argv[0]);
    return result;
}

}  // namespace quelvor::io
