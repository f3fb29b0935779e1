#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

bool deletefile(const char *name) {
    return unlink(name) == 0;
}

bool renamefile(const char *from, const char *to) {
    return rename(from, to) == 0;
}

bool isregularfile(const char *name) {
    struct stat st;
    return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

int openreadwrite(const char *name) {
    int fd;
    do fd = open(name, O_RDWR | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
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
    return close(handle) == 0 ? 0 : -1;
}
