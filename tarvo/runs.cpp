// Run generation and merge passes over the intermediate files.
#include "tarvo/runs.h"

#include <iostream>
#include <memory>
#include <utility>

#include "lib/lib.h"
#include "platform/stream.h"
#include "search/search.h"
#include "tarvo/intermediate.h"
#include "tarvo/merge.h"
#include "tarvo/threads/loader.h"
#include "tarvo/threads/prefetch.h"

using std::cerr;

namespace {

Offset writeposition(std::ostream &file) { return Offset(file.tellp()); }

}  // namespace

void endfile(FifoWithMark &fifo, OutStream &file) {
    checkwritten(file);
    fifo.put(writeposition(file));
    file.close();
    if (!file.good()) writefailed(file);
    fifo.mark();
}

void makeintermediate(Runs &runs, std::istream *in, Int capacity, InputHeap &first,
                      InputHeap &second) {
    FifoWithMark &fifo = runs.bounds;
    cerr << "Making an intermediate file\n";
    OutStream file;
    createintermediate(file);
    InputHeap *current = &first;
    InputHeap *next = &second;
    runs.startfile();
    bool chain = recordslookahead();
    FdBuf *block = fdbufof(file);
    Loader loader(in, capacity, first);
    do {
        loader.startrun(*current);
        fifo.put(writeposition(file));
        uint64_t check = chainstart;
        if (loader.handover(*current, file)) {
            while (std::unique_ptr<InputBuffer> b = loader.refillnext()) {
                loader.fill(*b, *current);
                if (!b->isempty()) next->insert(std::move(b));
            }
        }
        // Records that -E looks past are chained one by one: no circles.
        CircleLooks looks;
        Written w;
        while (!current->isempty()) {
            std::unique_ptr<InputBuffer> b =
                writeleast(*current, file, block, chain ? &check : nullptr, false, &w);
            if (!b) {
                if (!chain) writecircle(*current, file, block, w, looks);
                continue;
            }
            // Refilled records may sort before those already written: they
            // belong to the next run. A buffer left empty goes.
            loader.fill(*b, *current);
            if (!b->isempty()) next->insert(std::move(b));
        }
        runs.putcheck(check);
        InputHeap *t = current;
        current = next;
        next = t;
    } while (!current->isempty());
    loader.finish(file);
    endfile(fifo, file);
}

namespace {

// Gathers the run buffers of one group into current.
void gathergroup(Runs &runs, RunHeap &current, InStream &in, Int capacity) {
    FifoWithMark &fifo = runs.bounds;
    for (;;) {
        std::unique_ptr<RunBuffer> b =
            std::make_unique<RunBuffer>(&in, fifo.content(), capacity, true);
        b->writtencheck = runs.getcheck();
        fifo.get();
        const RunBuffer &added = *b;
        current.insert(std::move(b));
        if (fifo.leftbeforemark() == 1 || !added.enoughmemory() || current.isfull()) break;
    }
}

// A run split into other records than were written into it (a pattern that
// looks past its last field can do that) would be merged out of order.
void checkrun(const RunBuffer &b) {
    if (b.splitcheck != b.writtencheck)
        cerr << "Records split differently when read back : " << intermediateread << amen;
}

void mergegroupinto(Runs &runs, RunHeap &current, InStream &in, std::ostream &out, Int capacity) {
    uint64_t check = chainstart;
    uint64_t *chain = recordslookahead() ? &check : nullptr;
    FdBuf *block = fdbufof(out);
    Prefetch ahead(current, in.fd(), capacity);
    CircleLooks looks;
    Written w;
    do {
        std::unique_ptr<RunBuffer> b = writeleast(current, out, block, chain, false, &w);
        if (!b) {
            if (!chain) writecircle(current, out, block, w, looks);
            continue;
        }
        ahead.refill(*b);
        if (!b->isempty())
            current.insert(std::move(b));
        else
            checkrun(*b);
    } while (!current.isempty());
    runs.putcheck(check);
}

}  // namespace

void startgroupoutput(Runs &runs, Int size, std::ostream &out) {
    trace("Merging %d-ways\n", size);
    if (size < 2 && runs.bounds.leftbeforemark() != 1) cerr << "not enough memory for merging" << amen;
    runs.bounds.put(writeposition(out));
}

void mergegroup(Runs &runs, RunHeap &current, InStream &in, std::ostream &out, Int capacity) {
    gathergroup(runs, current, in, capacity);
    startgroupoutput(runs, current.size(), out);
    mergegroupinto(runs, current, in, out, capacity);
}
