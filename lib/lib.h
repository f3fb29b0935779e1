// Services shared by tarvo, queueprobe and patternprobe: the text copy, the
// fatal-error manipulator and the change of a file's size.
#ifndef TARVO_LIB_LIB_H
#define TARVO_LIB_LIB_H

#include <ostream>
#include <string>

#include "lib/defs.h"

// Each program defines its own usage text; amen writes it.
extern const char usage[];

// Returns a new[] copy of s with its terminating zero; the caller delete[]s it.
STRING heapc(const char *s);

// Ends a fatal-error expression: writes usage, then endl, and exits with
// status 1. Use as the last item: cerr << "message" << detail << amen;
std::ostream &amen(std::ostream &outchan);

// Standard error, for a fatal message on a path that a worker thread may take
// (platform/tassert.h): errs() << "message" << amen. On a worker it throws
// WorkerFailure at once, before a byte is written.
std::ostream &errs();

// Ends the program with status (amen with 1, the help option with 0): calls
// endhook first when it is set, then exit.
[[noreturn]] void endprogram(int status);
// Null in the programs. Unit tests and fuzz targets, which run many commands
// in one process, set it to a function that throws, so that an end of the
// program becomes a return to their caller. Whatever the interrupted command
// left behind is then theirs to reset (resetsortstate).
extern void (*endhook)(int status);
// Set while other threads work for the main thread: stops them, first thing,
// when the program ends (tarvo/threads/crew.h).
extern void (*beforeend)();

// Makes a failed allocation anywhere (one not checked where it is made) a
// fatal error like every other: "Not enough memory for the program to go on", status 1, the
// intermediate files removed. Call once, early in main.
void catchmemoryfailure();

// The two messages of a failed transfer, each ending the program through amen.
void writeerror();  // "Write error, probably disk full"
void readerror();   // "Read error, cause unknown"
// The message of a failed write on stream: "Write error, pipe closed by its
// pipe has gone" when its pipe lost its reader (SIGPIPE ignored), else
// writeerror()'s.
void writefailed(const std::ostream &stream);
// Flushes stream, then writefailed() when anything written to it was lost
// (the flush first, so that a failure of the last block counts too).
void checkwritten(std::ostream &stream);

// Writes one line of trace, formatted as by printf, to standard error in one
// insertion: the stream is unit-buffered, so each line leaves in one write
// and nothing waits for the next. Lines are short; a longer one is cut at 255
// bytes.
// A worker thread's lines are dropped: the main thread writes the trace.
void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Until called again with null, the main thread's trace lines are appended to
// *into instead, and written out and dropped from it whenever it holds most
// bytes or more (the merge of a group that another thread did writes the
// lines of the group once it knows them all to be right, or, where they are
// too many to keep, as far as it knows them to be one thread's first lines).
// The call with null returns the bytes so written.
size_t capturetrace(std::string *into, size_t most = 0);
// The next bytes bytes of the main thread's trace lines are not written:
// they were, by a merge another thread did that the main thread does again
// (capturetrace). What it drops must be what was written.
void skiptrace(size_t bytes);

// Changes the length of the named existing file by correction bytes (negative
// shortens, positive extends with zero bytes), after the trace line
// "Changing file size of NAME by N". Returns false when a step failed.
bool changefilesize(const char *name, Int correction);

#endif
