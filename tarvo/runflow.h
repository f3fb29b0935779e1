// The run flow: fills sort buffers from the input and takes the in-memory or
// the external road to the output.
#ifndef TARVO_TARVO_RUNFLOW_H
#define TARVO_TARVO_RUNFLOW_H

#include <istream>
#include <ostream>

#include "platform/stream.h"

// Sorts in to out. namedin and namedout are the named files behind in and
// out, or null for the standard streams; they are closed at the end, and the
// last-record fix is applied to outname when it is not null. Ends the process
// with status 0.
[[noreturn]] void runsort(std::istream *in, std::ostream *out, InStream *namedin,
                          OutStream *namedout, const char *outname, bool binary);

#endif
