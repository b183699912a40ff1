/*
 * Moves the process into a private mount namespace where /etc is a writable overlay and /tmp,
 * /var/lib, /run and /sys/class are fresh memory file systems. Folders that must stay reachable
 * are bound to a scratch area before the covering mounts and bound back afterwards, so the order
 * of steps in enter() matters. enter_at_start() runs it once and keeps the outcome in the globals
 * that the query functions return.
 */
#include "sandbox/sandbox.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sandbox {
namespace {

bool g_active = false;
// Set as soon as the namespace is entered, so it does not by itself show that the later mounts
// worked; active() does.
bool g_real_root = false;
std::string g_reason = "not entered";

// Reads errno, so it must be called before anything else can change it.
bool fail(std::string& reason, const std::string& step) {
    reason = step + ": " + std::strerror(errno);
    return false;
}

bool write_proc(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The kernel takes an id map in a single write, so a short write counts as failure instead of
    // being continued.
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
    // The ids are read before unshare, because inside a new user namespace they show as the
    // overflow id until the maps are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // Root may lack the right to unshare mounts, for instance in a container; it then falls
    // through to the user namespace as well.
    if (uid == 0 && ::unshare(CLONE_NEWNS) == 0) {
        g_real_root = true;
        return true;
    }
    // An unprivileged process must deny setgroups before it may write gid_map. For user 1000 the
    // uid map reads "0 1000 1": one id, with 0 inside standing for 1000 outside.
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

// The top folder below /tmp, /var/lib or /run that holds this path, or nothing: a build tree there
// must stay reachable once those are replaced by empty ones.
std::string top_below_covered(const std::string& path) {
    for (const std::string root : {"/tmp/", "/var/lib/", "/run/"}) {
        if (path.starts_with(root) && path.size() > root.size()) {
            // "/tmp/build/bin/test" gives "/tmp/build". With no further slash, end is npos and the
            // whole path is returned.
            const auto end = path.find('/', root.size());
            return path.substr(0, end);
        }
    }
    return {};
}

std::vector<std::string> kept_folders() {
    std::vector<std::string> kept;
    if (is_dir("/tmp/.X11-unix")) {
        // The X server sockets, for GUI tests.
        kept.emplace_back("/tmp/.X11-unix");
    }
    // The desktop session's runtime folder (the Wayland socket), for the try-it launcher's GUI.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && std::string_view(runtime).starts_with("/run/") && is_dir(runtime)) {
        kept.emplace_back(runtime);
    }
    char buffer[4096];
    // readlink adds no terminating zero, so the length it returns is used to build the string.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::vector<std::string> paths;
    if (n > 0) {
        paths.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    if (::getcwd(buffer, sizeof buffer) != nullptr) {
        paths.emplace_back(buffer);
    }
    for (const auto& path : paths) {
        const std::string top = top_below_covered(path);
        // The program and the working directory often share a top folder, which needs to be bound
        // only once.
        if (!top.empty() && std::find(kept.begin(), kept.end(), top) == kept.end()) {
            kept.push_back(top);
        }
    }
    return kept;
}

} // namespace

bool enter(std::string& reason) {
    if (!enter_namespace(reason)) {
        return false;
    }
    // A new mount namespace can inherit shared propagation; without this the mounts below could
    // reach the host's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return fail(reason, "making / private");
    }

    // Scratch space for the overlay and for the folders kept across the fresh /tmp, /var/lib and /run;
    // /sys/class itself is covered again by the fake sysfs at the end.
    if (!tmpfs("/sys/class", reason)) {
        return false;
    }
    ::mkdir("/sys/class/upper", 0755);
    ::mkdir("/sys/class/work", 0755);
    // Writes to /etc land in the upper folder in memory. Overlayfs requires the upper and work
    // folders to be on one file system, here the scratch tmpfs.
    if (::mount("overlay", "/etc", "overlay", 0,
                "lowerdir=/etc,upperdir=/sys/class/upper,workdir=/sys/class/work") != 0) {
        return fail(reason, "mount overlay on /etc");
    }

    // Must be collected and bound before the mounts on /tmp, /var/lib and /run, which hide the
    // originals.
    const std::vector<std::string> kept = kept_folders();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::string stash = "/sys/class/keep" + std::to_string(i);
        ::mkdir(stash.c_str(), 0755);
        if (::mount(kept[i].c_str(), stash.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            return fail(reason, "bind " + kept[i]);
        }
    }
    if (!tmpfs("/tmp", reason) || !tmpfs("/var/lib", reason) || !tmpfs("/run", reason)) {
        return false;
    }
    ::chmod("/tmp", 01777);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::string stash = "/sys/class/keep" + std::to_string(i);
        std::error_code ec;
        // The fresh tmpfs has no such folder yet, so the mount point is made first. An error here
        // is left to surface in the mount.
        std::filesystem::create_directories(kept[i], ec);
        if (::mount(stash.c_str(), kept[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            return fail(reason, "bind back " + kept[i]);
        }
    }

    // This second tmpfs hides the scratch area by path only; the overlay and the bind mounts hold
    // their own references and keep working.
    if (!tmpfs("/sys/class", reason)) {
        return false;
    }
    if (::mkdir("/sys/class/drm", 0755) != 0) {
        return fail(reason, "mkdir /sys/class/drm");
    }
    return true;
}

bool active() {
    return g_active;
}
const std::string& unavailable_reason() {
    return g_reason;
}
bool real_root() {
    return g_real_root;
}

namespace detail {
void enter_at_start() {
    std::string reason;
    g_active = enter(reason);
    g_reason = g_active ? "" : reason;
}
} // namespace detail

} // namespace sandbox
