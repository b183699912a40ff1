#include "sandbox/sandbox.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sandbox {
namespace {

bool g_active = false;
bool g_real_root = false;
std::string g_reason = "not entered";

bool fail(std::string& reason, const std::string& step) {
    reason = step + ": " + std::strerror(errno);
    return false;
}

bool write_proc(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool is_dir(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool tmpfs(const char* target, std::string& reason) {
    if (::mount("tmpfs", target, "tmpfs", 0, "mode=0755") != 0) {
        return fail(reason, std::string("mount tmpfs on ") + target);
    }
    return true;
}

bool enter_namespace(std::string& reason) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0 && ::unshare(CLONE_NEWNS) == 0) {
        g_real_root = true;
        return true;
    }
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return fail(reason, "unshare(CLONE_NEWUSER | CLONE_NEWNS)");
    }
    // Become root of the new user namespace, mapped onto the real user.
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return fail(reason, "writing the user namespace's id maps");
    }
    return true;
}

} // namespace

bool enter(std::string& reason) {
    if (!enter_namespace(reason)) {
        return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return fail(reason, "making / private");
    }

    // Scratch space for the overlay and the X socket folder, hidden again below by a fresh /var/lib.
    if (!tmpfs("/var/lib", reason)) {
        return false;
    }
    ::mkdir("/var/lib/upper", 0755);
    ::mkdir("/var/lib/work", 0755);
    if (::mount("overlay", "/etc", "overlay", 0, "lowerdir=/etc,upperdir=/var/lib/upper,workdir=/var/lib/work") !=
        0) {
        return fail(reason, "mount overlay on /etc");
    }

    // Keep the X server sockets reachable for GUI tests.
    const bool have_x11 = is_dir("/tmp/.X11-unix");
    if (have_x11) {
        ::mkdir("/var/lib/x11", 0755);
        if (::mount("/tmp/.X11-unix", "/var/lib/x11", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            return fail(reason, "bind /tmp/.X11-unix");
        }
    }
    if (!tmpfs("/tmp", reason)) {
        return false;
    }
    ::chmod("/tmp", 01777);
    if (have_x11) {
        ::mkdir("/tmp/.X11-unix", 01777);
        if (::mount("/var/lib/x11", "/tmp/.X11-unix", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            return fail(reason, "bind back /tmp/.X11-unix");
        }
    }
    if (!tmpfs("/var/lib", reason)) {
        return false;
    }

    if (!tmpfs("/sys/class", reason)) {
        return false;
    }
    if (::mkdir("/sys/class/drm", 0755) != 0) {
        return fail(reason, "mkdir /sys/class/drm");
    }
    return true;
}

bool active() { return g_active; }
const std::string& unavailable_reason() { return g_reason; }
bool real_root() { return g_real_root; }

namespace detail {
void enter_at_start() {
    std::string reason;
    g_active = enter(reason);
    g_reason = g_active ? "" : reason;
}
} // namespace detail

} // namespace sandbox
