// The shared part of the fuzz targets.
#include "fuzz/harness.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "lib/lib.h"
#include "platform/tassert.h"

namespace {

void throwend(int status) { throw ProgramEnd{status}; }

}  // namespace

void fuzzhooks() {
    endhook = throwend;
    asserthook = abort;
}

void fuzzfail(const char *what, const std::string &detail) {
    fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
    abort();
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
