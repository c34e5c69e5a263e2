#include "qv_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "qv_root.h"

bool qv_write_all(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Writes a new file beside target through fill(fd), gives it mode, syncs it, renames it over
// target and syncs the folder, so a crash leaves either the old file or the new one. -1 with
// errno set when a step fails (fill sets errno); target is untouched then.
template <typename Fill>
int replaceThrough(const std::string& target, mode_t mode, Fill fill) {
    std::string tmp = target + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!fill(fd) || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        errno = err;
        return -1;
    }
    if (::close(fd) != 0 || ::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        return -1;
    }
    const int dir = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

}  // namespace

int qv_replace_real_file(const std::string& real_path, std::string_view content, mode_t mode) {
    return replaceThrough(real_path, mode, [content](int fd) { return qv_write_all(fd, content); });
}

int qv_replace_file(std::string_view board_path, std::string_view content, mode_t mode) {
    return qv_replace_real_file(qv_path(board_path), content, mode);
}

bool qv_empty_real_folder(const std::string& real_path) {
    std::error_code ec;
    std::filesystem::directory_iterator it(real_path, ec);
    for (std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
    return !ec;
}

bool qv_move_real_file(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // Across file systems: a copy into a file of its own beside the target (never opened
    // through whatever the target's name holds), renamed over that name.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (in < 0)
        return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    const int copied = replaceThrough(to, st.st_mode & 07777, [in](int out) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n == 0;
            if (!qv_write_all(out, std::string_view(buffer, static_cast<size_t>(n))))
                return false;
        }
    });
    ::close(in);
    if (copied != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}
