/*
 * Runs the power-cut file system's daemon as a child process and steers it through a control file
 * inside its own mount. Starting forks the daemon and waits on a pipe until the mount is in place,
 * then hands both the mount and the child to one object. Queries and commands go through
 * `.powercut` under the mount point, so they need a daemon that is still serving. The destructor
 * unmounts first and reaps the child afterwards.
 */
#include "powercut_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kestrin::testing {

namespace {

const std::filesystem::path DAEMON = KESTRIN_POWERCUT_FS;

void unmount(const std::filesystem::path& mount_point) {
    // Lazy, so that a handle a failed test left open does not keep it.
    if (::umount2(mount_point.c_str(), MNT_DETACH) == 0) return;
    // A process without the right to unmount is refused by umount2; fusermount3 then does the same
    // lazy unmount (-z) on its behalf.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("fusermount3", "fusermount3", "-u", "-z", "-q", mount_point.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

}  // namespace

std::optional<std::string> power_cut_unavailable() {
    if (!std::filesystem::exists(DAEMON)) {
        return "the power-cut file system was not built (" + DAEMON.string() + ")";
    }
    // Opening the device, not just looking for it, also finds out whether this user may use it.
    int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return std::string("FUSE is not available here: cannot open /dev/fuse (") +
               std::strerror(errno) + "); the power-cut tests need it and the right to mount";
    }
    ::close(fd);
    if (::geteuid() != 0 && ::system("command -v fusermount3 >/dev/null 2>&1") != 0) {
        return "no right to mount here: not root, and fusermount3 (package fuse3) is missing";
    }
    return std::nullopt;
}

Expected<PowerCutMount> PowerCutMount::start(const std::filesystem::path& backing,
                                             const std::filesystem::path& mount_point,
                                             std::optional<std::uint64_t> freeze_after) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return fail("making a pipe for the power-cut mount");
    std::vector<std::string> args = {DAEMON.string(), backing.string(), mount_point.string(),
                                     "--ready-fd", std::to_string(ready[1])};
    if (freeze_after) {
        args.push_back("--freeze-after");
        args.push_back(std::to_string(*freeze_after));
    }
    // The pointers lead into the strings of `args`, so `args` must be complete by now: another
    // push_back could move them. Building this before the fork leaves the child with nothing to
    // allocate.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::fcntl(ready[1], F_SETFD, 0);  // the daemon's end survives the exec
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(ready[1]);
    if (pid < 0) {
        ::close(ready[0]);
        return fail("starting " + DAEMON.string());
    }
    // The daemon writes one byte once the mount is in place, or ends: the
    // read returns either way, with no clock involved.
    char byte = 0;
    ssize_t got = 0;
    // The end of the file arrives only because the parent closed its own writing end above;
    // otherwise a daemon that died early would leave this read waiting forever.
    do {
        got = ::read(ready[0], &byte, 1);
    } while (got < 0 && errno == EINTR);
    ::close(ready[0]);
    // No object will own this child, so it is reaped here.
    if (got != 1) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return fail("mounting the power-cut file system at " + mount_point.string() +
                    " failed (see its standard error)");
    }
    return PowerCutMount(mount_point, pid);
}

PowerCutMount::PowerCutMount(PowerCutMount&& other) noexcept
    : mount_point_(std::move(other.mount_point_)), daemon_(other.daemon_) {
    // The moved-from object's destructor returns at once on -1, so the mount is taken down only
    // once.
    other.daemon_ = -1;
}

PowerCutMount::~PowerCutMount() {
    if (daemon_ < 0) return;
    unmount(mount_point_);
    // The unmount ends the daemon's loop; the signal is for a daemon that
    // did not notice.
    int status = 0;
    // 0 means the child is still running. Its pid means it has just been reaped, and that number
    // must not be signalled any more.
    if (::waitpid(daemon_, &status, WNOHANG) == 0) {
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, &status, 0);
    }
}

std::string PowerCutMount::control_reply() const {
    std::ifstream in(mount_point_ / ".powercut", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The command must go out in a single write; a short write counts as a failure.
void PowerCutMount::control(const std::string& command) const {
    int fd = ::open((mount_point_ / ".powercut").c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 &&
              ::write(fd, command.data(), command.size()) == static_cast<ssize_t>(command.size());
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("power-cut control \"" + command + "\" failed");
}

std::uint64_t PowerCutMount::operations() const {
    std::string reply = control_reply();
    constexpr std::string_view prefix = "operations ";
    if (!reply.starts_with(prefix)) throw std::runtime_error("power-cut control: " + reply);
    // stoull stops at the first character that is not a digit, so "operations 12" followed by a
    // new line and more text gives 12.
    return std::stoull(reply.substr(prefix.size()));
}

bool PowerCutMount::frozen() const {
    return control_reply().find("frozen 1") != std::string::npos;
}

void PowerCutMount::freeze_after(std::uint64_t n) const {
    control("freeze-after " + std::to_string(n));
}

void PowerCutMount::cut(Loss loss) const {
    control(loss == Loss::Everything ? "cut" : "cut-keeping-names");
}

}  // namespace kestrin::testing
