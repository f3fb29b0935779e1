#include "tarvo/merge.h"

#include <iostream>

#include "lib/lib.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "search/search.h"
#include "tarvo/intermediate.h"

using std::cerr;

Int lastrecordlength = 0;

namespace {

// The chain (chainrecord) of each run of the file being read, then of the
// file being written, in run order. Like the boundaries in the queue, the
// chains of a new file are written over those of the old one already read.
uint64_t runchecks[fifosize];
Int checkput = 0;
Int checkget = 0;

void writeerror() { cerr << "Write error, probably disk full" << amen; }
void readerror() { cerr << "Read error, cause unknown" << amen; }

// Pending output is flushed first, so that a failure of the last block is
// seen too.
void checkwritten(std::ostream &stream) {
    stream.flush();
    if (!stream.good()) writeerror();
}

Offset writeposition(std::ostream &file) { return Offset(file.tellp()); }

}  // namespace

std::ostream &writerecord(std::ostream &stream, Line record) {
    std::streamsize n = record.plen[nfields];
    if (stream.good() && stream.rdbuf()->sputn(reinterpret_cast<char *>(record.start), n) != n)
        stream.setstate(std::ios::badbit);
    lastrecordlength = Int(n);
    return stream;
}

void mergetooutput(Heap<InputBuffer *> &heap, std::ostream &stream) {
    while (!heap.isempty()) {
        InputBuffer *b = heap.extract();
        writerecord(stream, b->extract());
        if (!b->isempty())
            heap.insert(b);
        else
            delete b;
    }
    checkwritten(stream);
}

void makeintermediate(FifoWithMark &fifo, Heap<InputBuffer *> &first,
                      Heap<InputBuffer *> &second) {
    cerr << "Making an intermediate file\n";
    OutStream file;
    createintermediate(file);
    Heap<InputBuffer *> *current = &first;
    Heap<InputBuffer *> *next = &second;
    checkput = 0;
    bool chain = recordslookahead();
    do {
        fifo.put(writeposition(file));
        uint64_t check = chainstart;
        while (!current->isempty()) {
            InputBuffer *b = current->extract();
            Line record = b->extract();
            writerecord(file, record);
            if (chain) check = chainrecord(check, record.plen);
            if (!b->isempty()) {
                current->insert(b);
                continue;
            }
            // Refilled records may sort before those already written: they
            // belong to the next run.
            b->fill();
            if (!b->isempty())
                next->insert(b);
            else
                delete b;
        }
        runchecks[checkput++] = check;
        Heap<InputBuffer *> *t = current;
        current = next;
        next = t;
    } while (!current->isempty());
    checkwritten(file);
    fifo.put(writeposition(file));
    file.close();
    if (!file.good()) writeerror();
    fifo.mark();
}

Int choosebuffersize(Int nbuffers, const char *failure) {
    Int capacity = normalbufsize;
    while (!enoughmemory(capacity, nbuffers)) {
        capacity = Int(Long(3) * capacity / 4);
        if (capacity == 0) cerr << failure << amen;
    }
    return capacity;
}

namespace {

// Gathers the run buffers of one group into current.
void gathergroup(FifoWithMark &fifo, Heap<RunBuffer *> &current, InStream &in, Int capacity) {
    for (;;) {
        RunBuffer *b = new RunBuffer(&in, fifo.content(), capacity);
        b->writtencheck = runchecks[checkget++];
        fifo.get();
        current.insert(b);
        if (fifo.leftbeforemark() == 1 || !b->enoughmemory() || current.isfull()) break;
    }
}

// A run split into other records than were written into it (a pattern that
// looks past its last field can do that) would be merged out of order.
void checkrun(const RunBuffer *b) {
    if (b->splitcheck != b->writtencheck)
        cerr << "Records split differently when read back : " << intermediateread << amen;
}

void mergegroup(Heap<RunBuffer *> &current, std::ostream &out) {
    bool chain = recordslookahead();
    uint64_t check = chainstart;
    do {
        RunBuffer *b = current.extract();
        Line record = b->extract();
        writerecord(out, record);
        if (chain) check = chainrecord(check, record.plen);
        if (!b->isempty()) {
            current.insert(b);
            continue;
        }
        b->refill();
        if (!b->isempty()) {
            current.insert(b);
        } else {
            checkrun(b);
            delete b;
        }
    } while (!current.isempty());
    runchecks[checkput++] = check;
}

}  // namespace

void mergepass(FifoWithMark &fifo) {
    Heap<RunBuffer *> current(heapsize);
    deletefile(intermediateread);
    renamefile(intermediatewrite, intermediateread);
    InStream in;
    openintermediate(in, intermediateread);
    OutStream out;
    createintermediate(out);
    checkput = checkget = 0;
    Int capacity = choosebuffersize(2, "not enough memory for merging");
    do {
        gathergroup(fifo, current, in, capacity);
        cerr << "Merging " << current.nlines << "-ways\n";
        if (current.nlines < 2 && fifo.leftbeforemark() != 1)
            cerr << "not enough memory for merging" << amen;
        fifo.put(writeposition(out));
        mergegroup(current, out);
    } while (fifo.leftbeforemark() != 1);
    checkwritten(out);
    fifo.put(writeposition(out));
    out.close();
    if (!out.good()) writeerror();
    fifo.mark();
    if (!in.good()) readerror();
    in.close();
    deletefile(intermediateread);
}

Offset convertfrombinary(std::istream &in, std::ostream &out) {
    Long size = streamcopybufsize;
    char *buf;
    while (!(buf = static_cast<char *>(budgetalloc(size)))) {
        size = Long(3) * size / 4;
        if (size == 0) cerr << "Not enough memory for copying" << amen;
    }
    cerr << "Converting from binary using a buffer of length " << size << "\n";
    Offset copied = 0;
    while (!in.eof()) {
        in.read(buf, size);
        // Only the end of the data may stop a read short.
        if (readfailed(in) || in.bad() || (!in.eof() && in.gcount() != size)) readerror();
        out.write(buf, in.gcount());
        copied += in.gcount();
    }
    checkwritten(out);
    budgetfree(buf, size);
    return copied;
}
