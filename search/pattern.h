// The inside of -E, for the files of search/ and their tests: the compiled
// form of a pattern, the compiler, the decoder of the compiled words and the
// matcher.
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

// Compiled pattern of -E; set before any input is read.
extern Int *patternE;
extern Int lenpatternE;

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

// How the element at p of a compiled pattern that ends just before end lies in
// its words. A walk that steps by words always moves forward, damaged words
// and all; sound tells whether the element is one the compiler writes: a known
// code other than OP_ANYSTAR, a set length word of 1 or more, a field number
// from 0 to nfields, every word before end.
struct ElementLayout {
    Long words;  // 1 or more, its code included
    bool sound;
};
ElementLayout elementlayout(const Int *p, const Int *end);

// The most closures a search may run. Each takes 4 KB of the memory budget for
// its memo, and 3072 of them take three quarters of it: the rest is left to the
// sort's buffers, which with less could not always merge.
const Int maxclosures = 3072;

// The matcher of -E: finds one record at a time in the bytes of a sort buffer,
// with a memo of failed attempts that bounds its effort. One is prepared per
// pattern for each thread that cuts records (its state changes with every
// search); findbypattern uses the calling thread's.
//
// Its state is plain data that starts out empty, so that a thread_local one
// needs no construction; release() gives back what prepare() took.
class Matcher {
  public:
    // Builds the matcher's form of patternE (nfields fields) and takes its memo
    // from the memory budget: a bitmap of 4 KB for each closure that runs, and
    // one more for the answers after the last mark where they can be worked
    // out for a whole load (that one may be lacking). Releases what an earlier
    // prepare took. False when the memory for the matcher's form or its memo
    // is lacking, or the search would run more than maxclosures closures.
    bool prepare();
    // Frees what prepare took, giving the memo's memory back to the budget.
    void release();
    // Searches the record at start with count bytes available (start[count] is
    // 0). True when the bytes give a record; its boundaries are then mark(1)
    // to mark(nfields). Bounded as findbypattern says (search.h).
    bool findrecord(CHAR *start, Int count);
    CHAR *mark(Int k) const { return fieldmarks[k]; }
    // The searches from loadbegins() to loadends() cut one load (search.h).
    void loadbegins();
    void loadends();
    // Steps the last findrecord took.
    Long steps() const { return stepstaken; }
    // Closures the search runs, each with its bitmap: known after prepare,
    // also when it failed.
    Int closures() const { return nmemos; }

  private:
    // How the matcher treats an element.
    enum Kind { KEND, KONE, KSTAR, KSKIP, KFIELD, KBAD };
    // Which of the walks through the elements: the search, which writes the
    // marks; the rest after the last mark, which only answers; the attempts
    // of the search in the opposite order, which find the marks its last
    // attempts left.
    enum Walk { SEARCH, REST, LAST };

    struct Element {
        Kind kind;
        Int field;                // KFIELD: boundary number
        Int memo;                 // KSTAR, KSKIP that run: their bitmap or floor; else -1
        Int at;                   // word of patternE just after the code, for the error message
        unsigned char takes[32];  // KONE, KSTAR: the bytes taken, one bit each
    };
    // The failures of one closure in the current search, by byte offset from base.
    struct Memo {
        unsigned char *bits;
        int lo, hi;  // range holding every set bit; lo > hi when clear
    };

    static bool takes(const Element &el, CHAR c) { return (el.takes[c >> 3] >> (c & 7)) & 1; }
    bool stopsat(Int e, CHAR *t) const;
    bool failed(const Memo &m, CHAR *s) const;
    void markfailed(Memo &m, CHAR *s);
    void clearmemo();
    Long closureends(const Element &el, CHAR *s) const;
    Int walk(CHAR *s, Int e, Walk how);
    Int greedy(CHAR *s, Int e);
    Int shortest(CHAR *s, Int e, Walk how);
    Int skip(CHAR *s, Int e);
    Int skipback(CHAR *s, Int e);
    void answerrest();
    Int restmatches(CHAR *s);
    bool matchrecord(CHAR *start, Int count);
    Int readelement(const Int *p, Element *el) const;
    bool readprogram();
    void findrest();
    void allocaterestanswers();
    bool allocatememo(Int closures, Int skips);

    // The matcher's form of patternE, fixed by prepare.
    Element *program = nullptr;
    Int nelements = 0;
    Int lastmark = 0;  // the element that writes boundary nfields
    Int restend = 0;   // the rest of the expression is matched once this element is reached
    Long stepsperbyte = 0;
    Memo *memos = nullptr;
    Int nmemos = 0;
    Memo **touched = nullptr;  // the memos with a bit set in the current search
    Int ntouched = 0;
    unsigned char *bitmaps = nullptr;  // nmemos bitmaps, taken from the memory budget
    CHAR **floors = nullptr;           // per skip: every start from here on failed
    Int nfloors = 0;
    bool *seen = nullptr;  // marks already kept by the walk in opposite order

    // The positions of one search: the marks (entry k is boundary k) and the
    // end of the available data.
    CHAR **fieldmarks = nullptr;
    CHAR *dataend = nullptr;

    // What the rest after the last mark answers at every byte of one load of
    // the sort buffer: worked out once the rest has cost as much as that takes.
    unsigned char *restanswers = nullptr;  // a bitmap from loadstart, taken from the budget
    bool loadbegun = false;                // the next search opens a load
    bool loaded = false;                   // the searches since keep to the bytes of one load
    CHAR *loadstart = nullptr;             // the first search's start and dataend
    CHAR *loadend = nullptr;
    Long restwork = 0;       // steps the rest took in this load
    bool restknown = false;  // restanswers holds the answers for this load

    CHAR *base = nullptr;  // start of the current search
    Long stepsleft = 0;
    Long stepstaken = 0;
    bool markedatend = false;  // some attempt reached the last mark at dataend
};

// The calling thread's matcher: prepare() for patternE (setpattern does so for
// its thread); call it again after changing patternE by hand. False when
// memory lacks.
bool preparepattern();
// Frees what preparepattern built for the calling thread, giving the memo's
// memory back to the budget (the next preparepattern does so too).
void releasepattern();
// Steps the last record search of findbypattern on the calling thread took.
Long lastsearchsteps();
// The closures that the calling thread's matcher runs (Matcher::closures).
Int patternclosures();
// One byte of a listing, quoted, with escapes for the bytes that need them.
void dumpchar(CHAR c);

#endif
