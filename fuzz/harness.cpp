// The shared part of the fuzz targets.
#include "fuzz/harness.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <sanitizer/common_interface_defs.h>

#include "lib/lib.h"
#include "platform/tassert.h"
#include "search/pattern.h"

// Turns a program's end into an exception, and a failed check into an abort that first runs a
// registered end function. Captured swaps the stream buffers so that a target can inspect output,
// while checkcompiled walks the compiled pattern through fuzzcheck. fuzzhooks must run before a
// target relies on ProgramEnd.
std::string fuzzcontext;

namespace {

void (*endfunction)() = nullptr;

void runend() {
    if (endfunction) endfunction();
    // Cleared so that a later route here, such as exit after a death callback, does not run it
    // again.
    endfunction = nullptr;
}

void throwend(int status) { throw ProgramEnd{status}; }

}  // namespace

void fuzzhooks() {
    endhook = throwend;
    asserthook = abort;
}

void fuzzfail(const char *what, const std::string &detail) {
    // C stdio bypasses the buffers Captured puts in std::cerr, so the report still gets out.
    fprintf(stderr, "fuzz check failed: %s\n%s\n%s\n", what, detail.c_str(), fuzzcontext.c_str());
    // abort skips atexit handlers, so the end function is run here.
    runend();
    abort();
}

void atfuzzend(void (*f)()) {
    endfunction = f;
    atexit(runend);
    __sanitizer_set_death_callback(runend);
}

Captured::Captured() {
    savedout = std::cout.rdbuf(&outbuf);
    savederr = std::cerr.rdbuf(&errbuf);
}

Captured::~Captured() {
    // The buffers are members and die after this body, so the streams must let go of them first.
    std::cout.rdbuf(savedout);
    std::cerr.rdbuf(savederr);
    // A fatal error in the middle of an expression may leave a stream in error.
    std::cout.clear();
    std::cerr.clear();
}

bool fatalform(const std::string &err, const char *usage) {
    std::string tail = std::string(usage) + "\n";
    return err.size() > tail.size() && err.compare(err.size() - tail.size(), tail.size(), tail) == 0;
}

void checkcompiled() {
    const Int *p = patternE, *end = patternE + lenpatternE;
    Int marks = 0;
    for (;;) {
        fuzzcheck(p < end, "no OP_END within the words");
        Int code = *p++;
        if (code == OP_END) break;
        switch (code) {
            case OP_ANY:
            case OP_SKIP: break;
            case OP_CHAR:
            case OP_CHARSTAR:
                fuzzcheck(p < end && *p >= 0 && *p <= 255, "byte operand");
                p++;
                break;
            case OP_FIELD:
                fuzzcheck(p < end && *p >= 0 && *p <= nfields, "field number");
                if (*p > 0) fuzzcheck(*p == ++marks, "field numbers in order");
                p++;
                break;
            case OP_SET:
            case OP_SETSTAR:
            case OP_NOTSET:
            case OP_NOTSETSTAR:
                // The length counts its own word: 3 means two members follow, and p += *p lands on
                // the next code.
                fuzzcheck(p < end && *p >= 2 && p + *p <= end, "set length");
                for (Int i = 1; i < *p; i++) fuzzcheck(p[i] >= 0 && p[i] <= 255, "member");
                p += *p;
                break;
            default: fuzzfail("code the compiler never writes", std::to_string(code));
        }
    }
    fuzzcheck(marks == nfields, std::to_string(marks) + " marks, nfields " + std::to_string(nfields));
}
