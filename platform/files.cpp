// File services on POSIX calls. Every open retries after EINTR and sets
// O_CLOEXEC; nothing here writes a message.
#include "platform/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

// Turns POSIX file calls into plain results: a truth value, a descriptor, or a length with -1 for
// failure. Opens by name go through openretry, which holds the retry and the close-on-exec flag.
// Checks on a handle look at the file already open, whatever its name now leads to. The directory
// lock is lockfile applied to a descriptor that lockhandle keeps open.
bool deletefile(const char *name) {
    return unlink(name) == 0;
}

bool renamefile(const char *from, const char *to) {
    return rename(from, to) == 0;
}

bool isregularfile(const char *name) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts here, while namekind calls
    // it NAME_OTHER.
    return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

int openreadwrite(const char *name) {
    return openretry(name, O_RDWR, 0);
}

Offset filelength(int handle) {
    struct stat st;
    if (fstat(handle, &st) != 0) return -1;
    return st.st_size;
}

int setfilelength(int handle, Offset length) {
    if (length < 0) return -1;
    int r;
    do r = ftruncate(handle, length);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

int closefile(int handle) {
    // Not retried after EINTR: Linux has released the descriptor by then, and a second close could
    // hit one just opened by another thread.
    return close(handle) == 0 ? 0 : -1;
}

NameKind namekind(const char *name) {
    struct stat st;
    // Only ENOENT proves the name missing; a directory that may not be searched gives NAME_OTHER.
    if (lstat(name, &st) != 0) return errno == ENOENT ? NAME_MISSING : NAME_OTHER;
    return S_ISREG(st.st_mode) ? NAME_REGULAR : NAME_OTHER;
}

int openretry(const char *name, int flags, unsigned mode) {
    int fd;
    do fd = open(name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

std::string reachedname(const char *name) {
    std::string path = name;
    // The system gives up after 40 links on one path; so does this.
    for (int links = 0; links < 40; links++) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        // The spare byte reveals a target that grew after lstat, since readlink cuts silently: for
        // a size of 7, a result of 8 fills the buffer and is refused.
        std::string target(size_t(st.st_size) + 1, '\0');
        ssize_t n = readlink(path.c_str(), &target[0], target.size());
        if (n <= 0 || size_t(n) >= target.size()) break;  // changed meanwhile
        target.resize(size_t(n));
        // A relative target starts from the directory that holds the link.
        size_t slash = path.rfind('/');
        // A link data/in with target real/x becomes data/real/x.
        path = target[0] == '/' || slash == std::string::npos ? target
                                                              : path.substr(0, slash + 1) + target;
    }
    return path;
}

bool nameexists(const char *name) {
    struct stat st;
    return stat(name, &st) == 0;
}

int createprivate(const char *name) {
    return openretry(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

int openregular(const char *name) {
    int fd = openretry(name, O_RDONLY | O_NOFOLLOW, 0);
    if (fd >= 0 && regularsize(fd) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool isfileat(int handle, const char *name) {
    struct stat a, b;
    if (fstat(handle, &a) != 0 || stat(name, &b) != 0) return false;
    // Inode numbers are unique only within one file system, so the device must match too.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Offset regularsize(int handle) {
    struct stat st;
    if (fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

namespace {

// The descriptor of the current directory that carries the lock; opened once.
int lockhandle() {
    static int fd = -1;
    // The descriptor stays open because closing it would drop the flock; a failed open leaves -1,
    // so the next call tries again.
    if (fd < 0) fd = openretry(".", O_RDONLY | O_DIRECTORY, 0);
    return fd;
}

}  // namespace

int lockcurrentdirectory(bool wait) {
    int fd = lockhandle();
    if (fd < 0) return -1;
    return lockfile(fd, true, wait);
}

int lockfile(int handle, bool exclusive, bool wait) {
    int how = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    int r;
    do r = flock(handle, how);
    while (r != 0 && errno == EINTR);
    if (r == 0) return 1;
    // 0 means that another holder has the lock, reported only when not waiting.
    return !wait && errno == EWOULDBLOCK ? 0 : -1;
}

void unlockfile(int handle) {
    flock(handle, LOCK_UN);
}

bool pipereadergone(int handle) {
    struct stat st;
    if (fstat(handle, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    // The writing end of a pipe without a reader polls as an error.
    struct pollfd p = {handle, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}
