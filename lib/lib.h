// Services shared by tarvo, queueprobe and patternprobe: the text copy, the
// fatal-error manipulator and the change of a file's size.
#ifndef TARVO_LIB_LIB_H
#define TARVO_LIB_LIB_H

#include <ostream>

#include "lib/defs.h"

// Each program defines its own usage text; amen writes it.
extern const char usage[];

// Returns a new[] copy of s with its terminating zero; the caller delete[]s it.
STRING heapc(const char *s);

// Ends a fatal-error expression: writes usage, then endl, and exits with
// status 1. Use as the last item: cerr << "message" << detail << amen;
std::ostream &amen(std::ostream &outchan);

// Changes the length of the named existing file by correction bytes (negative
// shortens, positive extends with zero bytes), after the trace line
// "Changing file size of NAME by N". Returns false when a step failed.
bool changefilesize(const char *name, Int correction);

#endif
