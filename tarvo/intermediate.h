// The two intermediate files of the external road: their names, who may use
// them, how they are made, opened and removed (at every end of the run too),
// and the final copy to the output.
//
// The files belong to one run at a time: a run holds an exclusive lock on the
// current directory from the moment it first needs them until it ends. They
// are created for the owner alone, never through a symbolic link, and only a
// regular file of their name (a leftover) is ever replaced.
#ifndef TARVO_TARVO_INTERMEDIATE_H
#define TARVO_TARVO_INTERMEDIATE_H

#include <istream>
#include <ostream>

#include "platform/stream.h"
#include "platform/widths.h"

extern const char intermediatewrite[];  // "2$$$$$$$.$$$", the file being written
extern const char intermediateread[];   // "1$$$$$$$.$$$", the read side of a pass

// Catches every signal that would end the run (those not ignored at start,
// tarvo/signals.h): the intermediate files this run owns are removed, then
// the process ends by the same signal. Call once, early in main.
void catchsignals();

// True when the last part of path is the name of an intermediate file: in
// another directory it may be the file another run is using.
bool isintermediatename(const char *path);

// True when the open handle is one of the intermediate files (any path to it
// counts): such an input or output would be overwritten or removed.
bool isintermediate(int handle);

// Takes the directory lock (saying so once on standard error when another run
// holds it, then waiting), checks that nothing but a regular file stands at
// either name, and from then on removes both files at every end of the run.
void ownintermediates();

// For unit tests and fuzz targets, which sort many times in one process: the
// next ownintermediates takes the directory again, as a new run would. The
// files are left where they are (the current directory may not be theirs)
// and the lock handle stays with the process.
void resetintermediates();

// Creates intermediatewrite afresh for binary writing (a leftover is removed
// first); fatal when that fails.
void createintermediate(OutStream &file);
// Opens name, an intermediate file, for binary reading; fatal when it cannot.
void openintermediate(InStream &file, const char *name);
// Opens the read side once more, for another reader with a position of its
// own; false, with nothing open, when that fails or finds another file there.
bool openreadside(InStream &file);
// The start of a merge pass: the file just written becomes the read side.
void readbackintermediate();
// Removes name; a missing file is no error.
void removeintermediate(const char *name);

// Copies in to out unchanged but for out's own translation; returns the
// number of bytes copied. Fatal on a read or write error.
Offset convertfrombinary(std::istream &in, std::ostream &out);
// The end of the external road: copies the write-side file, which holds the
// one sorted run of length bytes, to out (its final write, userfiles.h), and
// removes it. When the copy fails once it may have written over bytes that out
// held, the run is kept: the exit handler links it to "SORTED.$$$" (or
// SORTED1.$$$ and on, the first name free) and says so on standard error.
void copyintermediate(std::ostream &out, Offset length);

#endif
