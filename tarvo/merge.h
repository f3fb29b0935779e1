// Writing records, merging buffers to the output, run generation, merge
// passes over the intermediate files, and the final copy to the output.
#ifndef TARVO_TARVO_MERGE_H
#define TARVO_TARVO_MERGE_H

#include <istream>
#include <ostream>

#include "lib/defs.h"
#include "mergep/mergep.h"
#include "sbuffer/sbuffer.h"

// Writes the record's plen[nfields] bytes in one write. A stream already in
// error writes nothing; a short write leaves the stream in error.
// lastrecordlength keeps the length of the record written last.
extern Int lastrecordlength;
std::ostream &writerecord(std::ostream &stream, Line record);

// Empties the heap into stream in sorted order, destroying each buffer as it
// runs dry; fatal "Write error, probably disk full" when the stream failed.
void mergetooutput(Heap<InputBuffer *> &heap, std::ostream &stream);

// Writes the whole input as sorted runs to the write-side file, the buffers
// of first forming the first run; leaves the N+1 run boundaries in fifo,
// marked. On return every buffer is destroyed. Keeps the chain of each run's
// records, which the merge passes check when they split the run again.
void makeintermediate(FifoWithMark &fifo, Heap<InputBuffer *> &first,
                      Heap<InputBuffer *> &second);

// Merges the runs of the write-side file in groups of as many runs as memory
// allows (at most heapsize) into a new write-side file. Requires
// fifo.leftbeforemark() > 2. Fatal when a run does not split into the records
// that were written into it.
void mergepass(FifoWithMark &fifo);

// Copies in to out unchanged but for out's own translation; returns the
// number of bytes copied. Fatal on a read or write error.
Offset convertfrombinary(std::istream &in, std::ostream &out);

// The largest buffer capacity, from normalbufsize down by quarters, for which
// enoughmemory(capacity, nbuffers) holds; fatal with failure when none does.
Int choosebuffersize(Int nbuffers, const char *failure);

#endif
