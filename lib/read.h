// Interactive prompt readers: one question at a time, a validated answer back.
//
// Every reader writes "\n", the question, a default line and flushes termout,
// then reads one line of at most 255 characters from termin. At the end of
// termin (or on a read error) a reader returns its default when it has one and
// otherwise ends the program with status 0; it never spins.
#ifndef TARVO_LIB_READ_H
#define TARVO_LIB_READ_H

#include <cstdio>

#include "lib/defs.h"

extern FILE *termout;  // questions go here (text-mode standard output at start)
extern FILE *termin;   // answers come from here (text-mode standard input at start)

void open_term(FILE *out, FILE *in);
// Flushes termout; fatal "Write error, probably disk full" when anything
// written to it was lost ("Write error, pipe closed by its reader" when its
// pipe has no reader left, SIGPIPE ignored).
void checktermout();
void close_term();

// An int; an empty answer selects *deffault when deffault is not null.
Int readi(const char *question, const Int *deffault);
// Yes (true) or no; the first character decides (Y, y, N, n).
bool readb(const char *question, const char *deffault);
float readf(const char *question, const float *deffault);
// A heapc copy of the answer line without its newline (or of the default when
// the answer is empty and there is one). Asks once.
STRING reads(const char *question, const char *deffault);

#endif
