// The inside of -E, for the files of search/ and their tests: the compiled
// form of a pattern, the compiler and the matcher's preparation.
//
// A compiled pattern is a sequence of Int words: an opcode and its operands
// per element (a byte, a set's length word and members, a field number),
// ending in OP_END. An opcode with its low bit set is the closure of the
// element. A pattern not anchored with ^ starts with OP_SKIP, the lazy skip
// that lets the match begin anywhere.
#ifndef TARVO_SEARCH_PATTERN_H
#define TARVO_SEARCH_PATTERN_H

#include "lib/defs.h"
#include "search/search.h"

// Compiled pattern of -E and the positions its match records.
extern Int *patternE;
extern Int lenpatternE;
extern CHAR **fieldmarks;
extern CHAR *dataend;

enum {
    OP_END = 0,
    OP_CHAR = 2,
    OP_CHARSTAR = 3,
    OP_ANY = 4,
    OP_ANYSTAR = 5,
    OP_SET = 6,
    OP_SETSTAR = 7,
    OP_NOTSET = 8,
    OP_NOTSETSTAR = 9,
    OP_FIELD = 10,
    OP_SKIP = 12
};

// Compiles pattern into patternE; fatal on a faulty pattern.
void compilepattern(const char *pattern);
// set points at a set's length word; true when c belongs to the set.
bool inset(const Int *set, CHAR c);
// Builds the matcher's own form of patternE and its memo of failed attempts;
// the memo's bitmaps (4 KB per closure, at most 64 closures) are taken from the
// memory budget; without them the search backtracks plainly within its effort
// bound. setpattern calls it; call it again after changing patternE by hand.
// False when the memory for the matcher's form is lacking.
bool preparepattern();
// Frees what preparepattern built, giving the memo's memory back to the
// budget (the next preparepattern does so too). For tests and fuzz targets
// that reset the program's state between patterns.
void releasepattern();
// Steps the last record search of findbypattern took.
Long lastsearchsteps();
// One byte of a listing, quoted, with escapes for the bytes that need them.
void dumpchar(CHAR c);

#endif
