// Prompt readers over termin and termout, which are made on first use as
// text-mode FILEs over descriptors 0 and 1 unless a caller supplied its own.
#include "lib/read.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "lib/lib.h"
#include "platform/files.h"
#include "platform/textfile.h"

// Made on first use rather than by a static initialiser, so that a reader
// called from another module's initialiser still finds its streams.
FILE *termout = nullptr;
FILE *termin = nullptr;

namespace {

const int inputsize = 256;

FILE *madeout = nullptr;
FILE *madein = nullptr;

// exit() would flush them anyway; closing them also gives back their state,
// so that a leak check at the end of the program finds nothing.
void closemade() {
    if (termout && termout == madeout) {
        fclose(termout);
        termout = nullptr;
    }
    if (termin && termin == madein) {
        fclose(termin);
        termin = nullptr;
    }
}

void openterm() {
    static bool registered = false;
    if (!registered) registered = atexit(closemade) == 0;
    if (!termout) termout = madeout = textmodefile(1, true);
    if (!termin) termin = madein = textmodefile(0, false);
}

// The default (or a placeholder for none) stands on the line after the question.
void prompt(const char *question, const char *shown) {
    openterm();
    fputs("\n", termout);
    fputs(question, termout);
    fputs("\n", termout);
    fputs(shown, termout);
    fputs("\n", termout);
    fflush(termout);
}

// False at the end of termin or on a read error. A terminal that stays at its
// end would otherwise keep every retry loop spinning.
bool readline(char *input) {
    return fgets(input, inputsize, termin) != nullptr;
}

// With no default there is no answer left to give once the input has ended.
[[noreturn]] void endofanswers() {
    checktermout();
    exit(0);
}

// A yes/no letter from c, or 0 when c is neither.
char yesno(char c) {
    if ((signed char)c > 'Z') c -= 32;
    return c == 'Y' || c == 'N' ? c : 0;
}

// Asks once for a number. Returns false when the default is the answer: an
// empty answer, or the end of the answers.
bool answer(const char *question, const char *shown, bool def, char *input) {
    prompt(question, shown);
    if (!readline(input)) {
        if (def) return false;
        endofanswers();
    }
    return !(input[0] == '\n' && def);
}

}  // namespace

void checktermout() {
    if (!termout || (fflush(termout) == 0 && !ferror(termout))) return;
    // The stream made over standard output has no descriptor to tell.
    int fd = termout == madeout ? 1 : fileno(termout);
    if (fd >= 0 && pipereadergone(fd))
        std::cerr << "Write error, pipe closed by its reader" << amen;
    writeerror();
}

void open_term(FILE *out, FILE *in) {
    termout = out;
    termin = in;
}

void close_term() {
    if (termout) fclose(termout);
    if (termin) fclose(termin);
    termout = nullptr;
    termin = nullptr;
}

Int readi(const char *question, const Int *deffault) {
    bool def = deffault != nullptr;
    char shown[16] = ".";
    if (def) snprintf(shown, sizeof shown, "%d", *deffault);
    char input[inputsize];
    for (;;) {
        if (!answer(question, shown, def, input)) return *deffault;
        // "%ld" takes what "%d" takes; the wider target lets an answer beyond
        // the 16 bits be refused instead of wrapping into a wrong value.
        long v;
        if (sscanf(input, "%ld", &v) == 1 && v >= INT16_MIN && v <= INT16_MAX) return (Int)v;
    }
}

float readf(const char *question, const float *deffault) {
    bool def = deffault != nullptr;
    char shown[64] = ".";
    if (def) snprintf(shown, sizeof shown, "%f", (double)*deffault);
    char input[inputsize];
    for (;;) {
        if (!answer(question, shown, def, input)) return *deffault;
        float v;
        if (sscanf(input, "%f", &v) == 1) return v;
    }
}

bool readb(const char *question, const char *deffault) {
    bool def = deffault != nullptr;
    char input[inputsize];
    for (;;) {
        prompt(question, def ? deffault : "...");
        char c;
        if (!readline(input)) {
            // A default that is not an answer cannot end the question either.
            if (def && (c = yesno(deffault[0])) != 0) return c == 'Y';
            endofanswers();
        }
        c = yesno(input[0] == '\n' && def ? deffault[0] : input[0]);
        if (c) return c == 'Y';
    }
}

STRING reads(const char *question, const char *deffault) {
    bool def = deffault != nullptr;
    char input[inputsize];
    prompt(question, def ? deffault : "...");
    if (!readline(input)) {
        if (def) return heapc(deffault);
        endofanswers();
    }
    size_t n = strlen(input);
    if (n > 0 && input[n - 1] == '\n') input[--n] = 0;
    if (n == 0 && def) return heapc(deffault);
    return heapc(input);
}
