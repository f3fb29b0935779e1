// Free space and the cut of what was written ahead.
#include "platform/disk.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

Offset spaceonfilesystem(int fd) {
    struct statvfs fs;
    if (fstatvfs(fd, &fs) != 0) return 0;
    return Offset(fs.f_bavail) * Offset(fs.f_frsize);
}

void cutahead(int fd) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    struct stat st;
    if (at < 0 || fstat(fd, &st) != 0 || st.st_size <= at) return;
    while (ftruncate(fd, at) != 0 && errno == EINTR) {
    }
}
