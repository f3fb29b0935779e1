// The radix sort of a load's records by their key prefixes alone, which
// the sort of a buffer runs first; comparisons settle the records whose
// prefixes are equal.
#ifndef TARVO_SBUFFER_RADIX_H
#define TARVO_SBUFFER_RADIX_H

#include "lib/defs.h"
#include "sbuffer/sbuffer.h"

// Sorts a[0, n) by their key prefixes, on room that the calling thread keeps
// while it lives (outside the memory budget, which counts what the buffers
// themselves hold). Records of equal prefixes come in no promised order.
// False, nothing done, where n is too few to pay for the passes, more than
// a load holds, or the room cannot be had.
bool sortbyprefix(Record *a, Int n);

// Frees the room the calling thread's sorts kept: a thread that sorted calls
// it before it ends (the main thread's room lasts until the program ends).
void releasesortroom();

#endif
