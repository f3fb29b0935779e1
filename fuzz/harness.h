// What every fuzz target shares: the end of the program turned into an
// exception, a consistency check failure turned into a crash the fuzzer sees,
// and the standard streams captured in memory.
#ifndef TARVO_FUZZ_HARNESS_H
#define TARVO_FUZZ_HARNESS_H

#include <sstream>
#include <string>

// Thrown by the end hook in place of exit(status).
struct ProgramEnd {
    int status;
};

// Sets both hooks. Call once, from LLVMFuzzerInitialize.
void fuzzhooks();

// A failed property of the target: writes what failed and aborts, so that the
// fuzzer keeps the input.
[[noreturn]] void fuzzfail(const char *what, const std::string &detail = "");
// What the target is doing, written by fuzzfail too.
extern std::string fuzzcontext;
// Runs f at the end of the process however it ends: normally, through a
// failed check or through a sanitizer report.
void atfuzzend(void (*f)());
#define fuzzcheck(cond, detail) ((cond) ? (void)0 : fuzzfail(#cond, (detail)))

// Sends std::cout and std::cerr to memory while it lives (the trace is large
// and the fuzzer's own output must stay readable).
class Captured {
public:
    Captured();
    ~Captured();
    std::string out() const { return outbuf.str(); }
    std::string err() const { return errbuf.str(); }

private:
    std::stringbuf outbuf, errbuf;
    std::streambuf *savedout, *savederr;
};

// Walks the compiled expression of -E: only the codes the compiler writes, set
// lengths within the words, field marks numbered in order up to nfields, each
// once, and OP_END last. Fails the target otherwise.
void checkcompiled();

// Whether err has the form of a fatal error of a program whose usage text is
// usage: a message of at least one byte, then the usage text and a newline.
bool fatalform(const std::string &err, const char *usage);

#endif
