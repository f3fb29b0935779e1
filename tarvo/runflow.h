// The run flow: fills sort buffers from the input and takes the in-memory or
// the external road to the output.
//
// The calls, in order: main reads the command line and opens the files, then
// runsort
//   chooses the buffer capacity (choosebuffersize) and fills the first heap
//   with InputBuffers until the input, the memory or the heap runs out;
//   in memory: mergetooutput merges the heap straight to the output;
//   external: ownintermediates takes the directory, makeintermediate writes
//   sorted runs to the intermediate file, mergepass merges them pass by pass
//   until one run is left, and copyintermediate copies it to the output;
// and main closes the files, applies the last-record fix and ends with 0.
#ifndef TARVO_TARVO_RUNFLOW_H
#define TARVO_TARVO_RUNFLOW_H

#include <istream>
#include <ostream>

// Sorts in to out (written and checked, not closed). Fatal errors end the
// process.
void runsort(std::istream *in, std::ostream *out);

#endif
