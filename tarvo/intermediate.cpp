// The intermediate files. Only the signal handler and the exit handler remove
// them behind the run's back, and both only while this run holds the lock.
#include "tarvo/intermediate.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "lib/lib.h"
#include "platform/files.h"
#include "platform/memory.h"

using std::cerr;

const char intermediatewrite[] = "2$$$$$$$.$$$";
const char intermediateread[] = "1$$$$$$$.$$$";

namespace {

// Set once the lock is held: from then on the files at both names are ours.
volatile sig_atomic_t owned = 0;
// The exit handler is registered once, however often the files are owned.
bool removeatexit = false;

void removeboth() {
    if (!owned) return;
    unlink(intermediatewrite);
    unlink(intermediateread);
}

// Only async-signal-safe calls: unlink, then the signal again with its
// default action (the handler was reset on entry).
void onsignal(int sig) {
    removeboth();
    raise(sig);
}

void refusekind(const char *name) {
    if (namekind(name) == NAME_OTHER)
        cerr << "Intermediate file is not a regular file : " << name << amen;
}

}  // namespace

void catchsignals() {
    static const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    for (int sig : signals) {
        struct sigaction old;
        // A signal ignored by whoever started us (nohup, a background job)
        // stays ignored.
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa = {};
        sa.sa_handler = onsignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(sig, &sa, nullptr);
    }
}

bool isintermediate(int handle) {
    return isfileat(handle, intermediatewrite) || isfileat(handle, intermediateread);
}

void ownintermediates() {
    if (owned) return;
    int taken = lockcurrentdirectory(false);
    if (taken == 0) {
        cerr << "Waiting for another sort in this directory to end\n";
        taken = lockcurrentdirectory(true);
    }
    if (taken < 0) cerr << "Could not lock the current directory for intermediate files" << amen;
    refusekind(intermediatewrite);
    refusekind(intermediateread);
    owned = 1;
    if (!removeatexit) atexit(removeboth);
    removeatexit = true;
}

void resetintermediates() { owned = 0; }

void createintermediate(OutStream &file) {
    refusekind(intermediatewrite);
    unlink(intermediatewrite);
    int fd = createprivate(intermediatewrite);
    if (fd < 0) cerr << "Could not create intermediate file : " << intermediatewrite << amen;
    file.adopt(fd, true);
}

void openintermediate(InStream &file, const char *name) {
    int fd = openregular(name);
    if (fd < 0) cerr << "Could not open intermediate file : " << name << amen;
    file.adopt(fd, true);
}

void readbackintermediate() {
    deletefile(intermediateread);
    renamefile(intermediatewrite, intermediateread);
}

void removeintermediate(const char *name) { deletefile(name); }

Offset convertfrombinary(std::istream &in, std::ostream &out) {
    Long size = streamcopybufsize;
    char *buf;
    while (!(buf = static_cast<char *>(budgetalloc(size)))) {
        size = Long(3) * size / 4;
        if (size == 0) cerr << "Not enough memory for copying" << amen;
    }
    trace("Converting from binary using a buffer of length %ld\n", long(size));
    Offset copied = 0;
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
    // A copy shorter than the runs written means the file was cut behind our back.
    if (convertfrombinary(final, out) != length) readerror();
    final.close();
    removeintermediate(intermediatewrite);
}
