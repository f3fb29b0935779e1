// The shared part of the fuzz targets.
#include "fuzz/harness.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <sanitizer/common_interface_defs.h>

#include "lib/lib.h"
#include "platform/tassert.h"

std::string fuzzcontext;

namespace {

void (*endfunction)() = nullptr;

void runend() {
    if (endfunction) endfunction();
    endfunction = nullptr;
}

void throwend(int status) { throw ProgramEnd{status}; }

}  // namespace

void fuzzhooks() {
    endhook = throwend;
    asserthook = abort;
}

void fuzzfail(const char *what, const std::string &detail) {
    fprintf(stderr, "fuzz check failed: %s\n%s\n%s\n", what, detail.c_str(), fuzzcontext.c_str());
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
