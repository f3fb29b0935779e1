// The user's input and output at the edges of a run: what keeps another run
// from writing the input while this one reads it, or from reading the output
// while this one writes it, and the final write, which either leaves a file
// that held bytes as it was or gives it the whole sorted output.
//
// Runs of this program coordinate through locks on the files themselves: a
// shared one on the input while it is read, an exclusive one on the output
// from its first byte until its size is fixed. A run never waits for a lock
// while it holds one on a file, so two runs cannot wait for each other: the
// input's lock is let go before the run waits for the directory of the
// intermediate files, and before it takes the output's.
#ifndef TARVO_TARVO_USERFILES_H
#define TARVO_TARVO_USERFILES_H

#include <ostream>

#include "platform/widths.h"

// Takes a shared lock on the input open at handle when it is a regular file,
// waiting (saying so once) while another run writes it, and notes what the
// file is: name (the file's name or "standard input") is for messages.
void lockinput(int handle, const char *name);
// Lets go of the input's lock while the run waits for another (see above).
void unlockinput();
// Takes it again after such a wait: fatal "Input file changed while waiting : "
// with the name when the file is no longer what it was when first locked (its
// identity, size, modification or change time), since part of it was read.
void relockinput();

// The name of the output, for messages ("standard output" when none).
void nameoutput(const char *name);

// The start of the final write into out: the input's lock is let go, and the
// output, when it is a regular file, locked exclusively, waiting (saying so
// once) while another run reads it.
void lockoutput(std::ostream &out);
// When out holds bytes that the output would write over: makes sure of the
// space for the bytes bytes of the whole output (fatal "Write error, probably
// disk full" else, the file as it was) and holds the signals sent to the run
// until endfinalwrite, so that once the old bytes are written over the new
// ones are written whole.
void protectoutput(std::ostream &out, Offset bytes);
// After the output is closed and its size fixed: its lock is let go and a
// signal held meanwhile ends the run now.
void endfinalwrite();

// For unit tests and fuzz targets, which sort many times in one process: no
// lock held, nothing noted, no signal held.
void resetuserfiles();

#endif
