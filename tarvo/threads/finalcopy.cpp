// The reader thread of the final copy; the design is in finalcopy.h.
#include "tarvo/threads/finalcopy.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/cpus.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "platform/textmode.h"
#include "tarvo/threads/crew.h"

namespace {

const int blocks = 3;
// The reader's stack: it holds no block.
const size_t readerstack = 64 * 1024;
// Under an address-space limit, room for the mappings the program makes
// outside its memory budget.
const long addressslack = 4L * 1024 * 1024;

struct Block {
    char *raw = nullptr;   // FdBuf::blocksize bytes as read
    char *text = nullptr;  // twice as many, translated
    long rawn = 0;
    long textn = 0;
};

// What the reader shares with the main thread: blocks filled in turn, the
// k-th block read in slot k % blocks.
struct Reading {
    int fd;
    long first;  // the bytes of the first block
    Block slot[blocks];
    std::mutex lock;
    std::condition_variable toread;   // the reader waits on it for a free slot
    std::condition_variable towrite;  // the main thread waits on it for a block
    long filled = 0;                  // blocks read
    long taken = 0;                   // blocks the main thread is done with
    bool ended = false;               // no block comes after the ones filled
    bool stop = false;
    Crew crew;
};

// Reads up to n bytes at the descriptor's place, as many calls as it takes:
// fewer only at the end of the file or where a read failed (the place then
// stands where the failing read began).
long readfull(int fd, char *into, long n) {
    long got = 0;
    while (got < n) {
        ssize_t r = read(fd, into + got, size_t(n - got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
    }
    return got;
}

void *runreader(void *arg) {
    Reading &r = *static_cast<Reading *>(arg);
    // The main thread's writes are the copy's critical path.
    yieldtoothers();
    for (long k = 0;; k++) {
        Block &b = r.slot[k % blocks];
        {
            std::unique_lock<std::mutex> locked(r.lock);
            r.toread.wait(locked, [&] { return r.stop || k - r.taken < blocks; });
            if (r.stop) return nullptr;
        }
        long want = k == 0 ? r.first : FdBuf::blocksize;
        b.rawn = readfull(r.fd, b.raw, want);
        b.textn = translateout(b.raw, b.rawn, b.text);
        std::lock_guard<std::mutex> locked(r.lock);
        // A block short of what was asked is the last: the file ended, or
        // the main thread's own read goes on from where this one failed.
        if (b.rawn != 0) r.filled++;
        if (b.rawn != want) r.ended = true;
        r.towrite.notify_one();
        if (r.ended) return nullptr;
    }
}

void haltreader(void *owner) {
    Reading &r = *static_cast<Reading *>(owner);
    std::lock_guard<std::mutex> locked(r.lock);
    r.stop = true;
    r.toread.notify_all();
}

// The blocks, or false with none made when one cannot be had.
bool makeblocks(Reading &r) {
    bool ok = true;
    for (Block &b : r.slot) {
        b.raw = allocateplain<char>(FdBuf::blocksize);
        b.text = allocateplain<char>(2 * FdBuf::blocksize);
        ok = ok && b.raw && b.text;
    }
    return ok;
}

void freeblocks(Reading &r) {
    for (Block &b : r.slot) {
        free(b.raw);
        free(b.text);
    }
}

// Whether the reader and its blocks fit in the address space left beside
// all that one thread takes.
bool readerfits() {
    long bytes = long(blocks) * 3 * FdBuf::blocksize + long(readerstack);
    return addressroom() - freememory() - addressslack >= bytes;
}

// Puts the blocks into to as they come, until the reader ends; returns the
// bytes of the blocks. After a write that failed, the blocks are still
// taken, and put nowhere.
Offset putblocks(Reading &r, FdBuf &to, bool &failed) {
    Offset copied = 0;
    for (long k = 0;; k++) {
        {
            std::unique_lock<std::mutex> locked(r.lock);
            r.towrite.wait(locked, [&] { return k < r.filled || r.ended; });
            if (k >= r.filled) return copied;
        }
        const Block &b = r.slot[k % blocks];
        if (!failed && !to.puttranslated(b.text, b.textn, b.rawn)) failed = true;
        copied += b.rawn;
        std::lock_guard<std::mutex> locked(r.lock);
        r.taken = k + 1;
        r.toread.notify_one();
    }
}

}  // namespace

Offset copybyreader(std::istream &in, std::ostream &out) {
    FdBuf *from = fdbufof(in), *to = fdbufof(out);
    if (!from || !to || !out.good() || usablecpus(2) < 2) return 0;
    int fd = from->readfromfd();
    long first = to->textleft();
    if (fd < 0 || first == 0 || !readerfits()) return 0;
    Reading r;
    r.fd = fd;
    r.first = first;
    if (!makeblocks(r)) {
        freeblocks(r);
        return 0;
    }
    r.crew.halt = haltreader;
    r.crew.owner = &r;
    if (!addthread(r.crew, runreader, &r, readerstack)) {
        freeblocks(r);
        return 0;
    }
    watchcrew(r.crew);
    bool failed = false;
    Offset copied = putblocks(r, *to, failed);
    stopcrew(r.crew);
    freeblocks(r);
    if (failed) out.setstate(std::ios_base::badbit);
    return copied;
}
