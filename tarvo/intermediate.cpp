// The intermediate files. Only the signal handler and the exit handler remove
// them behind the run's back, and both only while this run holds the lock.
#include "tarvo/intermediate.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "lib/lib.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "platform/textmode.h"
#include "tarvo/signals.h"
#include "tarvo/threads/finalcopy.h"
#include "tarvo/userfiles.h"

using std::cerr;

const char intermediatewrite[] = "2$$$$$$$.$$$";
const char intermediateread[] = "1$$$$$$$.$$$";

namespace {

// Set once the lock is held: from then on the files at both names are ours.
volatile sig_atomic_t owned = 0;
// The exit handler is registered once, however often the files are owned.
bool removeatexit = false;

// The file this run created at each name (device and inode; none while
// st_ino is 0). In a shared directory another user's file may stand at a name
// where ours could not be put: it is never read as ours.
struct Identity {
    dev_t dev;
    ino_t ino;
};
Identity writeside = {0, 0};
Identity readside = {0, 0};

void removeboth() {
    if (!owned) return;
    unlink(intermediatewrite);
    unlink(intermediateread);
}

// Set while the final copy writes into an output that held bytes: once they
// may be written over, the copy being written is the only complete one.
const std::ostream *finalcopyto = nullptr;

// SORTED.$$$ for i 0, else SORTEDi.$$$ (i below 100), into name: built
// without the C library's formatting, which a signal handler may not call.
void sortedname(char *name, int i) {
    char *at = stpcpy(name, "SORTED");
    if (i >= 10) *at++ = char('0' + i / 10);
    if (i > 0) *at++ = char('0' + i % 10);
    strcpy(at, ".$$$");
}

// At a fatal end of the final copy: the sorted run is kept under a name of
// its own (a later run would take the intermediate file for a leftover),
// the first of SORTED.$$$, SORTED1.$$$ and on that is free. Returns the name
// that holds it, intermediatewrite when no link could be made.
// Async-signal-safe.
const char *linksorted(char *name) {
    for (int i = 0; i < 99; i++) {
        sortedname(name, i);
        if (link(intermediatewrite, name) == 0) return name;
        if (errno != EEXIST) break;
    }
    return intermediatewrite;
}

// Whether the final copy may have written over bytes that its output held:
// the copy being written is then the only complete one.
bool onlycopy() {
    return owned && finalcopyto && overwriting(*finalcopyto);
}

// The exit handler: the last line says where the sorted run is kept.
void removeatend() {
    if (onlycopy()) {
        char name[16];
        const char *kept = linksorted(name);
        cerr << "Sorted output kept in file : " << kept << "\n";
        if (kept == intermediatewrite) {
            unlink(intermediateread);
            return;
        }
    }
    removeboth();
}

// The signal handler's clean-up. A signal sent to the run waits for the end
// of the final copy; a fault of the program's own cannot, and keeps the
// sorted run as a fatal end does.
void removeonsignal() {
    if (onlycopy()) {
        char name[16];
        const char *kept = linksorted(name);
        // Standard error is in text mode.
        static const char say[] = "Sorted output kept in file : ";
        writeall(2, say, long(sizeof say - 1));
        writeall(2, kept, long(strlen(kept)));
        writeall(2, "\r\n", 2);
        if (kept == intermediatewrite) {
            unlink(intermediateread);
            return;
        }
    }
    removeboth();
}

void refusekind(const char *name) {
    if (namekind(name) == NAME_OTHER)
        cerr << "Intermediate file is not a regular file : " << name << amen;
}

// Removes what stands at name; false when something stays there.
bool clearname(const char *name) { return unlink(name) == 0 || errno == ENOENT; }

Identity identity(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return Identity{0, 0};
    return Identity{st.st_dev, st.st_ino};
}

bool same(Identity a, Identity b) { return a.ino != 0 && a.dev == b.dev && a.ino == b.ino; }

void cannotopen(const char *name) { cerr << "Could not open intermediate file : " << name << amen; }

}  // namespace

void catchsignals() {
    endrunonsignals(removeonsignal);
}

bool isintermediatename(const char *path) {
    const char *slash = strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    return strcmp(base, intermediatewrite) == 0 || strcmp(base, intermediateread) == 0;
}

bool isintermediate(int handle) {
    return isfileat(handle, intermediatewrite) || isfileat(handle, intermediateread);
}

void ownintermediates() {
    if (owned) return;
    int taken = lockcurrentdirectory(false);
    if (taken == 0) {
        cerr << "Waiting for another sort in this directory to end\n";
        unlockinput();
        taken = lockcurrentdirectory(true);
        relockinput();
    }
    if (taken < 0) cerr << "Could not lock the current directory for intermediate files" << amen;
    refusekind(intermediatewrite);
    refusekind(intermediateread);
    owned = 1;
    if (!removeatexit) atexit(removeatend);
    removeatexit = true;
}

void resetintermediates() {
    owned = 0;
    finalcopyto = nullptr;
    writeside = readside = Identity{0, 0};
}

void createintermediate(OutStream &file) {
    refusekind(intermediatewrite);
    writeside = Identity{0, 0};
    int fd = clearname(intermediatewrite) ? createprivate(intermediatewrite) : -1;
    if (fd >= 0) writeside = identity(fd);
    if (writeside.ino == 0) cerr << "Could not create intermediate file : " << intermediatewrite << amen;
    file.adopt(fd, true);
}

void openintermediate(InStream &file, const char *name) {
    Identity expected = strcmp(name, intermediateread) == 0 ? readside : writeside;
    int fd = openregular(name);
    if (fd < 0) cannotopen(name);
    file.adopt(fd, true);
    if (!same(identity(fd), expected)) cannotopen(name);
}

bool openreadside(InStream &file) {
    int fd = openregular(intermediateread);
    if (fd < 0) return false;
    file.adopt(fd, true);
    if (same(identity(fd), readside)) return true;
    file.close();
    return false;
}

void readbackintermediate() {
    readside = Identity{0, 0};
    if (!clearname(intermediateread) || !renamefile(intermediatewrite, intermediateread))
        cannotopen(intermediateread);
    readside = writeside;
    writeside = Identity{0, 0};
}

void removeintermediate(const char *name) { deletefile(name); }

namespace {

// The bytes that the copy of the length bytes of in makes of them in out: in
// text mode each byte 10 takes two.
Offset copiedlength(InStream &in, const std::ostream &out, Offset length) {
    if (!translateslinefeeds(out)) return length;
    Offset linefeeds = countfilelinefeeds(in.fd());
    if (linefeeds < 0) readerror();
    return length + linefeeds;
}

}  // namespace

Offset convertfrombinary(std::istream &in, std::ostream &out) {
    Long size = streamcopybufsize;
    char *buf;
    while (!(buf = static_cast<char *>(budgetalloc(size)))) {
        size = Long(3) * size / 4;
        if (size == 0) cerr << "Not enough memory for copying" << amen;
    }
    trace("Converting from binary using a buffer of length %ld\n", long(size));
    // The kernel copies what it can (a regular file in binary mode), or a
    // reader thread reads and translates for a text-mode output; the
    // buffer copies the rest, if any, and meets any failure.
    Offset copied = copybykernel(in, out);
    copied += copybyreader(in, out);
    while (!in.eof()) {
        in.read(buf, size);
        if (shortread(in, size)) readerror();
        out.write(buf, in.gcount());
        copied += in.gcount();
    }
    checkwritten(out);
    budgetfree(buf, size);
    return copied;
}

void copyintermediate(std::ostream &out, Offset length) {
    InStream final;
    openintermediate(final, intermediatewrite);
    lockoutput(out);
    if (wouldcut(out)) protectoutput(out, copiedlength(final, out, length));
    finalcopyto = &out;
    // A copy shorter than the runs written means the file was cut behind our back.
    if (convertfrombinary(final, out) != length) readerror();
    finalcopyto = nullptr;
    final.close();
    removeintermediate(intermediatewrite);
}
