// Records out of heaps of sort buffers: writing one record, the merge step
// that every merge shares, the in-memory merge to the output, and the sizing
// of the buffers against the memory budget.
#ifndef TARVO_TARVO_MERGE_H
#define TARVO_TARVO_MERGE_H

#include <cstdint>
#include <memory>
#include <ostream>

#include "lib/defs.h"
#include "platform/stream.h"
#include "sbuffer/sbuffer.h"
#include "search/search.h"
#include "tarvo/circle.h"

// Writes the record's plen[nfields] bytes in one write, and notes their
// number in lastrecordlength for the last-record fix (search.h). block is
// the stream's FdBuf (fdbufof) or null: a record that fits in its block goes
// straight in, without the call through the stream buffer; line says that
// the record is a line (recordsarelines: its last byte is its only 10), which
// a text-mode block then translates without a search. The record lies in a
// sort buffer, whose spare bytes after its own let the block copy a short
// record as a stretch of one length (FdBuf::append). A stream already in
// error writes nothing; a short write leaves the stream in error.
// Inline: it runs once for every record of every pass.
inline std::ostream &writerecord(std::ostream &stream, FdBuf *block, const Line &record,
                                 bool line = false) {
    std::streamsize n = record.plen[nfields];
    const char *bytes = reinterpret_cast<const char *>(record.start);
    if (stream.good() &&
        !(block && (line ? block->appendline(bytes, n) : block->append(bytes, n))) &&
        stream.rdbuf()->sputn(bytes, n) != n)
        stream.setstate(std::ios::badbit);
    lastrecordlength = Int(n);
    return stream;
}

// Takes the least record of buffer, which holds one. The buffer's next
// record is written when the buffer comes first again, some steps later: its
// bytes and boundaries are fetched from memory meanwhile, and so are the
// record places after it. Its bytes are fetched from the line it starts in
// and the next one: most records are shorter than a line of the cache but
// start anywhere in one, so that about half of them end in the next, and the
// copy of a record would otherwise wait for its tail.
template <class Buffer>
inline Line takeleast(Buffer &buffer) {
    Line record = buffer.extract();
    if (!buffer.isempty()) {
        const Record &next = buffer.least();
        Line coming = buffer.line(next);
        __builtin_prefetch(coming.start);
        __builtin_prefetch(coming.start + 64);
        __builtin_prefetch(coming.plen + nfields);
        if (buffer.nlines > 4) __builtin_prefetch(&next + 4);
    }
    return record;
}

// What a step of the merge wrote: the record (valid until its buffer is
// loaded again) and its key prefix.
struct Written {
    Line record;
    uint64_t key;
};

// The step of every merge: takes the top buffer of heap, writes its least
// record to out (whose FdBuf, or null, is block; lines as for writerecord),
// chaining it into *chain when chain is not null, and puts the buffer back
// while it holds records. Returns the buffer when it ran dry, out of the
// heap and the caller's to refill or let go; else null. written, when not
// null, says what the step wrote.
template <class Buffer>
std::unique_ptr<Buffer> writeleast(BufferHeap<Buffer> &heap, std::ostream &out, FdBuf *block,
                                   uint64_t *chain, bool lines = false,
                                   Written *written = nullptr) {
    if (written) written->key = heap.least()->least().key;
    Line record = takeleast(*heap.least());
    writerecord(out, block, record, lines);
    if (chain) *chain = chainrecord(*chain, record.plen);
    if (written) written->record = record;
    return heap.settleleast();
}

// After a step of writeleast that wrote w and left its buffer in the heap:
// where looks says so, goes round the circle through w (circle.h), when one
// shows, writing its records to out as writerecord does.
template <class Buffer>
void writecircle(BufferHeap<Buffer> &heap, std::ostream &out, FdBuf *block, const Written &w,
                 CircleLooks &looks, bool lines = false) {
    if (!looks.due()) return;
    Circle<Buffer> c = findcircle(heap.entries(), w.record, w.key, ~size_t(0));
    looks.looked(c.turns != 0);
    if (c.turns == 0) return;
    goround(heap.entries(), c);
    for (size_t k = c.turns * c.length; k > 0; k--) writerecord(out, block, w.record, lines);
}

// Empties the heap into stream in sorted order, destroying each buffer as it
// runs dry; fatal "Write error, probably disk full" when the stream failed.
void mergetooutput(InputHeap &heap, std::ostream &stream);

// The largest buffer capacity, from normalbufsize down by quarters, for which
// enoughmemory(capacity, nbuffers) holds; fatal with failure when none does.
Int choosebuffersize(Int nbuffers, const char *failure);

#endif
