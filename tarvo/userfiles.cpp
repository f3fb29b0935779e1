// The locks on the user's files and the final write.
#include "tarvo/userfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "lib/lib.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "tarvo/signals.h"

using std::cerr;

namespace {

// What the input was when first locked: another run that wrote it while this
// one let go of its lock leaves another size or time.
struct Snapshot {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
    struct timespec ctime;
};

int input = -1;  // the input's handle while it is locked or to be locked again
const char *inputname = "";
Snapshot inputwas;
int outputlock = -1;  // a duplicate of the output's handle: it carries the lock
const char *outputname = "standard output";

bool snapshot(int handle, Snapshot *s) {
    struct stat st;
    if (fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *s = Snapshot{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return true;
}

bool sametime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same(const Snapshot &a, const Snapshot &b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && sametime(a.mtime, b.mtime) &&
           sametime(a.ctime, b.ctime);
}

// Takes the lock, waiting when another run holds one in the way; a file that
// cannot be locked at all (some network file systems) goes without.
void takelock(int handle, bool exclusive, const char *name) {
    if (lockfile(handle, exclusive, false) != 0) return;
    cerr << "Waiting for another sort to finish with file : " << name << "\n";
    lockfile(handle, exclusive, true);
}

}  // namespace

void lockinput(int handle, const char *name) {
    Snapshot s;
    if (!snapshot(handle, &s)) return;
    input = handle;
    inputname = name;
    takelock(input, false, inputname);
    snapshot(input, &inputwas);
}

void unlockinput() {
    if (input >= 0) unlockfile(input);
}

void relockinput() {
    if (input < 0) return;
    takelock(input, false, inputname);
    Snapshot now;
    if (!snapshot(input, &now) || !same(now, inputwas))
        cerr << "Input file changed while waiting : " << inputname << amen;
}

void nameoutput(const char *name) {
    outputname = name;
}

void lockoutput(std::ostream &out) {
    unlockinput();
    input = -1;
    FdBuf *b = fdbufof(out);
    Snapshot s;
    if (!b || outputlock >= 0 || !snapshot(b->fd(), &s)) return;
    // The lock goes with the duplicate, which stays open after the output is
    // closed, until its size is fixed.
    outputlock = dup(b->fd());
    if (outputlock >= 0) takelock(outputlock, true, outputname);
}

void protectoutput(std::ostream &out, Offset bytes) {
    if (!wouldcut(out)) return;
    holdsignals();
    if (!reserveoutput(out, bytes)) writeerror();
}

void endfinalwrite() {
    if (outputlock >= 0) close(outputlock);
    outputlock = -1;
    releasesignals();
}

void resetuserfiles() {
    if (outputlock >= 0) close(outputlock);
    outputlock = input = -1;
    inputname = "";
    outputname = "standard output";
    resetsignals();
}
