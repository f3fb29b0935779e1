#include "tarvo/merge.h"

#include <iostream>

#include "lib/lib.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "search/search.h"

using std::cerr;

const char intermediatewrite[] = "2$$$$$$$.$$$";
const char intermediateread[] = "1$$$$$$$.$$$";

namespace {

void writeerror() { cerr << "Write error, probably disk full" << amen; }
void readerror() { cerr << "Read error, cause unknown" << amen; }

// Pending output is flushed first, so that a failure of the last block is
// seen too.
void checkwritten(std::ostream &stream) {
    stream.flush();
    if (!stream.good()) writeerror();
}

void createintermediate(OutStream &file) {
    if (!file.open(intermediatewrite, true))
        cerr << "Could not create intermediate file : " << intermediatewrite << amen;
}

Offset writeposition(std::ostream &file) { return Offset(file.tellp()); }

}  // namespace

std::ostream &writerecord(std::ostream &stream, Line record) {
    std::streamsize n = record.plen[nfields];
    if (stream.good() && stream.rdbuf()->sputn(reinterpret_cast<char *>(record.start), n) != n)
        stream.setstate(std::ios::badbit);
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
    do {
        fifo.put(writeposition(file));
        while (!current->isempty()) {
            InputBuffer *b = current->extract();
            writerecord(file, b->extract());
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
        fifo.get();
        current.insert(b);
        if (fifo.leftbeforemark() == 1 || !b->enoughmemory() || current.isfull()) break;
    }
}

void mergegroup(Heap<RunBuffer *> &current, std::ostream &out) {
    do {
        RunBuffer *b = current.extract();
        writerecord(out, b->extract());
        if (!b->isempty()) {
            current.insert(b);
            continue;
        }
        b->refill();
        if (!b->isempty())
            current.insert(b);
        else
            delete b;
    } while (!current.isempty());
}

}  // namespace

void mergepass(FifoWithMark &fifo) {
    Heap<RunBuffer *> current(heapsize);
    deletefile(intermediateread);
    renamefile(intermediatewrite, intermediateread);
    InStream in;
    if (!in.open(intermediateread, true))
        cerr << "Could not open intermediate file : " << intermediateread << amen;
    OutStream out;
    createintermediate(out);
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
