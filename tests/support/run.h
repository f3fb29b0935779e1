// Running the built programs from tests, and small file helpers.
#ifndef TARVO_TESTS_SUPPORT_RUN_H
#define TARVO_TESTS_SUPPORT_RUN_H

#include <sched.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

struct RunResult {
    std::string out;  // standard output, bytes as written
    std::string err;  // standard error, bytes as written
    int status;       // exit status, or 128 + signal number
};

// Runs program with args (not including the program name) in directory cwd
// (the current one when empty), feeding input on standard input. A run that
// takes longer than timeoutseconds is killed and reported with status 128+9.
RunResult runprogram(const std::string &program, const std::vector<std::string> &args,
                     const std::string &input = "", const std::string &cwd = "",
                     int timeoutseconds = 60);

// tarvo itself, and the usage text that ends each of its fatal messages on
// standard error (text mode: CR LF).
RunResult tarvo(const std::vector<std::string> &args, const std::string &input = "",
                const std::string &cwd = "");
extern const std::string usagetext;
// The intermediate files in the directory a run works in.
extern const char intermediateone[];  // "1$$$$$$$.$$$", the read side of a merge pass
extern const char intermediatetwo[];  // "2$$$$$$$.$$$", the file being written

// What amen leaves on standard error in the unit tests: the message, the
// tests' usage text and a newline (the tests' stderr is not translated).
std::string fatalerror(const std::string &message);
#define EXPECT_FATAL(statement, message) \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(1), ::testing::Eq(fatalerror(message)))

// Collects what is written on std::cerr (the trace) while it is alive.
// release() gives std::cerr its own buffer back early, for a death test that
// must see the real standard error; resume() captures again.
class TraceCapture {
  public:
    TraceCapture() : saved(std::cerr.rdbuf(text.rdbuf())) {}
    ~TraceCapture() { release(); }
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;
    // The trace so far; the capture starts afresh.
    std::string take() {
        std::string s = text.str();
        text.str("");
        return s;
    }
    void release() { std::cerr.rdbuf(saved); }
    void resume() { std::cerr.rdbuf(text.rdbuf()); }

  private:
    std::ostringstream text;
    std::streambuf *saved;
};

// While it lives, this process (and every thread and program it starts) may
// run on the first n CPUs of its affinity mask only. cpusofmask() tells how
// many the mask holds.
class OnCpus {
  public:
    explicit OnCpus(int n);
    ~OnCpus();
    OnCpus(const OnCpus &) = delete;
    OnCpus &operator=(const OnCpus &) = delete;

  private:
    cpu_set_t saved;
};
int cpusofmask();

// Whole-file read and write.
std::string readfile(const std::string &path);
void writefile(const std::string &path, const std::string &bytes);

// A fresh empty directory under the system's temporary directory, removed
// with all it holds when the process that made it ends.
std::string makescratchdir();

// Text-mode form of s: every "\n" becomes "\r\n".
std::string crlf(const std::string &s);

// A death-test regular expression that matches text literally.
std::string regexliteral(const std::string &text);


#endif
