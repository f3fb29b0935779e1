// An intermediate file's space given back on a thread of its own; see
// release.h.
#include "tarvo/threads/release.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/cpus.h"
#include "platform/disk.h"
#include "platform/memory.h"
#include "platform/threads.h"
#include "tarvo/intermediate.h"

namespace {

// The thread closes a descriptor and nothing more.
const size_t releaserstack = 64 * 1024;
// Beyond twice the file's bytes, the room kept for what else is written
// meanwhile (the trace, the output of another program).
const Offset releaseslack = 16 * 1024 * 1024;

// Under an address-space limit, room for the mappings the program makes
// outside its memory budget.
const long addressslack = 4L * 1024 * 1024;

// Whether the thread's stack fits in the address space left beside all that
// one thread takes.
bool threadfits() {
    return addressroom() - freememory() - addressslack >= long(releaserstack);
}

// Whether the file system of fd has room for twice its bytes beside it.
bool roombeside(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && spaceonfilesystem(fd) >= 2 * Offset(st.st_size) + releaseslack;
}

void *closefile(void *fd) {
    close(int(reinterpret_cast<intptr_t>(fd)));
    return nullptr;
}

}  // namespace

void closeandremove(InStream &in, const char *name) {
    int kept = -1;
    if (usablecpus(2) >= 2 && threadfits() && roombeside(in.fd()))
        kept = fcntl(in.fd(), F_DUPFD_CLOEXEC, 0);
    in.close();
    removeintermediate(name);
    if (kept < 0) return;
    pthread_t thread;
    if (startthread(&thread, closefile, reinterpret_cast<void *>(intptr_t(kept)), releaserstack))
        detachthread(thread);
    else
        close(kept);
}
