/*
 * Runs pochtactl as a child process, feeding its input through a pipe and reading its standard
 * output (a pipe, or a pseudo-terminal) and standard error until both close or kBound passes; a
 * pochtactl still running then is killed. Runs as nobody use one copy of the program in a fresh
 * folder under /tmp. That copy is made by a function-local static on first use and removed when
 * the program exits. runCtl and whyNobodyCannotRunCtl read the same copy, and a non-empty why()
 * means it cannot be used.
 */
#include "support/ctl_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/server_process.h"

namespace pochta::server::testing {
namespace {

// Used as both the user and the group the child switches to.
constexpr uid_t kNobody = 65534;

// The copy of pochtactl that nobody runs, in its own folder under /tmp.
class NobodysCopy {
  public:
    // Stops at the first failure with why_ set; path_ may already be set then, so users check
    // why() first, as runCtl does.
    NobodysCopy() {
        const char* program = std::getenv("POCHTACTL");
        if (program == nullptr) {
            why_ = "POCHTACTL is not set";
            return;
        }
        // mkdtemp fills in the X's in place and makes the folder with mode 0700, hence the chmod
        // to 0755 below.
        char pattern[] = "/tmp/pochtactl-for-nobody-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            why_ = std::string("cannot make a folder under /tmp: ") + std::strerror(errno);
            return;
        }
        folder_ = pattern;
        path_ = folder_ + "/pochtactl";
        std::error_code ec;
        std::filesystem::copy_file(program, path_, ec);
        if (ec || chmod(folder_.c_str(), 0755) != 0 || chmod(path_.c_str(), 0755) != 0) {
            why_ = "cannot copy " + std::string(program) + " to " + folder_ + ": " + ec.message();
            return;
        }
        // Every folder above the copy must let others through.
        for (std::filesystem::path p = folder_; p != p.parent_path(); p = p.parent_path()) {
            // Checks each parent in turn: for /tmp/pochtactl-for-nobody-abc it checks /tmp, then
            // /. The loop ends at the root, whose parent is itself.
            struct stat st {};
            const std::string above = p.parent_path().string();
            if (stat(above.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
                why_ = "the user nobody cannot enter " + above;
                return;
            }
        }
    }
    // As a function-local static this runs at program exit; errors are ignored so destruction
    // cannot throw.
    ~NobodysCopy() {
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    const std::string& path() const { return path_; }
    const std::string& why() const { return why_; }

  private:
    std::string folder_;
    std::string path_;
    std::string why_;
};

// Made on the first call only and shared by every later call, so one copy serves the whole test
// program.
const NobodysCopy& nobodysCopy() {
    static const NobodysCopy copy;
    return copy;
}

}  // namespace

// Not root: pochtactl runs as the test's own user anyway, so no copy is needed.
std::string whyNobodyCannotRunCtl() {
    if (geteuid() != 0)
        return "";
    return nobodysCopy().why();
}

CtlResult runCtl(const std::vector<std::string>& args, const std::string& input, bool asNobody,
                 bool onTerminal) {
    const char* found = std::getenv("POCHTACTL");
    if (found == nullptr)
        throw std::runtime_error("POCHTACTL is not set");
    // Without root the switch of user would fail, so the flag is dropped.
    asNobody = asNobody && geteuid() == 0;
    if (asNobody && !nobodysCopy().why().empty())
        throw std::runtime_error("pochtactl cannot run as nobody: " + nobodysCopy().why());
    const std::string path = asNobody ? nobodysCopy().path() : found;
    std::vector<std::string> all = args;
    all.insert(all.begin(), path);
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child reads in[0] and writes out[1] and err[1]. O_CLOEXEC closes these originals at
    // exec, while the dup2 copies on 0, 1 and 2 stay open.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (onTerminal) {
        // out[0] the terminal's master side, out[1] the side pochtactl writes;
        // no output processing, so "\n" stays "\n".
        if (openpty(&out[0], &out[1], nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios settings{};
        tcgetattr(out[1], &settings);
        settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(out[1], TCSANOW, &settings);
        // openpty takes no flags, so close-on-exec is set here as pipe2 sets it for the pipes.
        fcntl(out[0], F_SETFD, FD_CLOEXEC);
        fcntl(out[1], F_SETFD, FD_CLOEXEC);
    } else if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The child gets SIGKILL when the thread that forked it ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The group is set first: after setuid the process could no longer change it.
        if (asNobody && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(126);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // Without closing the parent's copies of the write ends, the reads below would never see end
    // of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The input is small: it fits the pipe, so writing it first cannot block.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0)
        throw std::runtime_error("cannot write pochtactl's input");
    // Closing the write end gives pochtactl end of file on its input.
    close(in[1]);

    CtlResult result;
    // Both streams are read together, so a full pipe on one cannot stall the child while the other
    // is read.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&result.out, &result.err};
    int open = 2;
    // One deadline for the whole run: each poll waits only for the time still left.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    bool late = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A time-out (0) and a poll error both count as late.
        if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) {
            late = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            // n <= 0 ends that stream: 0 at end of file, or an error such as a pseudo-terminal's
            // master failing once the child's side is closed.
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Killed first, so the waitpid below cannot hang on a stuck pochtactl.
    if (late)
        kill(pid, SIGKILL);
    for (pollfd& p : fds) {
        if (p.fd >= 0)
            close(p.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // For example, exit(3) gives 3; a run that is late or ended by a signal gives -1.
    result.status = !late && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace pochta::server::testing
