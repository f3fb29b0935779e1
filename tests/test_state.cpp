// The resets of the program-wide state are complete: a sort run in this
// process after other sorts (resetsortstate between them) gives what the same
// sort gives in a new process of the program.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "lib/lib.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "sbuffer/sbuffer.h"
#include "search/search.h"
#include "tarvo/intermediate.h"
#include "tarvo/options.h"
#include "tarvo/runflow.h"
#include "tests/support/lines.h"
#include "tests/support/run.h"
#include "tests/support/state.h"

namespace {

// What a sort leaves: status, both standard streams, and every name in its
// directory with the bytes of each regular file (a directory as "/").
struct Result {
    int status;
    std::string out;
    std::string err;
    std::map<std::string, std::string> files;
};

struct Sort {
    const char *what;
    std::vector<std::string> args;  // before the file names in and out
    std::string input;
    bool readside;  // a directory stands at the read-side intermediate name
    Long budget;    // for the runs in this process only; 0: the default
};

std::map<std::string, std::string> listing(const std::string &dir) {
    std::map<std::string, std::string> files;
    DIR *d = opendir(dir.c_str());
    if (!d) return files;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        std::string path = dir + "/" + name;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            files[name] = "/";
        else
            files[name] = readfile(path);
    }
    closedir(d);
    return files;
}

// A fresh directory holding the input (and a directory at the read-side
// name when the sort asks for it).
std::string prepare(const Sort &s) {
    std::string dir = makescratchdir();
    writefile(dir + "/in", s.input);
    if (s.readside) mkdir((dir + "/" + intermediateread).c_str(), 0700);
    return dir;
}

std::vector<std::string> commandline(const Sort &s) {
    std::vector<std::string> args = s.args;
    args.push_back("in");
    args.push_back("out");
    return args;
}

Result sortfresh(const Sort &s) {
    std::string dir = prepare(s);
    RunResult r = tarvo(commandline(s), "", dir);
    return Result{r.status, r.out, r.err, listing(dir)};
}

// What main does, in this process: its end becomes an exception, which
// unwinds the sort; the exit handler's removal of the intermediate files is
// done here. Both streams are captured, standard error as text mode writes it.
Result sortinprocess(const Sort &s) {
    std::string dir = prepare(s);
    std::vector<std::string> args = commandline(s);
    std::vector<char *> argv{const_cast<char *>("tarvo")};
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    char home[PATH_MAX];
    if (!getcwd(home, sizeof home) || chdir(dir.c_str()) != 0) abort();
    std::stringbuf out;
    std::streambuf *savedout = std::cout.rdbuf(&out);
    TraceCapture trace;
    endhook = [](int status) { throw status; };
    int status = 0;
    try {
        if (s.budget) setmemorybudget(s.budget);
        installdefaultcomparator();
        const char *inname, *outname;
        readcommandline(int(argv.size() - 1), argv.data(), &inname, &outname);
        checkcommandline(inname, outname);
        InStream infile;
        OutStream outfile;
        infile.open(inname, binaryfile);
        outfile.open(outname, binaryfile);
        runsort(&infile, &outfile);
        infile.close();
        outfile.close();
        if (!outfile.good()) writeerror();
        fixoutputsize(outname, binaryfile);
    } catch (int end) {
        status = end;
        unlink(intermediatewrite);
        unlink(intermediateread);  // a directory there stays
    }
    endhook = nullptr;
    std::string err = trace.take();
    // A fatal message ends in the tests' usage text, not the program's.
    std::string testsend = fatalerror("");
    if (status == 1 && err.size() >= testsend.size() &&
        err.compare(err.size() - testsend.size(), testsend.size(), testsend) == 0)
        err = crlf(err.substr(0, err.size() - testsend.size())) + usagetext;
    else
        err = crlf(err);
    trace.release();
    std::cout.rdbuf(savedout);
    if (chdir(home) != 0) abort();
    resetsortstate();
    return Result{status, out.str(), err, listing(dir)};
}

// Input for the external road: more than twenty buffers of 32000 bytes.
const size_t big = 700000;

std::string withseparator(std::string s, char separator) {
    for (char &c : s)
        if (c == '\n') c = separator;
    return s;
}

// Lines "word,number" for -E.
std::string csv(unsigned seed, size_t bytes) {
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < bytes) {
        s += std::string(1 + rng() % 8, char('a' + rng() % 4));
        s += "," + std::to_string(rng() % 1000) + "\n";
    }
    return s;
}

// Records of 10 bytes for -F 4:6.
std::string fixed(unsigned seed, size_t bytes) {
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() + 10 <= bytes)
        for (int i = 0; i < 10; i++) s += char('0' + rng() % 10);
    return s;
}

std::vector<Sort> sorts() {
    std::string lines = join(randomlines(1, big));
    std::string unterminated = lines.substr(0, lines.size() - 1);
    return {
        {"lines, last line unterminated", {}, unterminated, false, 0},
        {"lines in memory, -I -O 3", {"-I", "-O", "3"}, join(randomlines(2, 20000)), false, 0},
        {"lines, -L -R", {"-L", "-R"}, join(randomlines(3, big, 20, 'a', 'f')), false, 0},
        {"lines, -N, a small budget", {"-N"}, join(randomlines(4, 200000)), false, 400000},
        {"-C ; -N", {"-C", ";", "-N"}, withseparator(join(randomlines(5, big, 12, '0', '9')), ';'),
         false, 0},
        {"-E @,@ -M 1N0S", {"-E", "@,@\\n", "-M", "1N0S"}, csv(6, big), false, 0},
        {"-F 4:6 -M 1S0R", {"-F", "4:6", "-M", "1S0R"}, fixed(7, big), false, 0},
        {"lines, a directory at the read side", {}, lines, true, 0},
    };
}

TEST(StateReset, SortsInProcessMatchFreshProcesses) {
    resetsortstate();
    std::vector<Sort> table = sorts();
    std::vector<Result> fresh;
    for (const Sort &s : table) fresh.push_back(sortfresh(s));
    // Forwards, then backwards: each sort follows different sorts.
    std::vector<size_t> order;
    for (size_t i = 0; i < table.size(); i++) order.push_back(i);
    for (size_t i = table.size(); i-- > 0;) order.push_back(i);
    for (size_t i : order) {
        const Sort &s = table[i];
        Result r = sortinprocess(s);
        if (s.budget) continue;  // no command line lowers the budget of a new process
        EXPECT_EQ(r.status, fresh[i].status) << s.what;
        EXPECT_EQ(r.out, fresh[i].out) << s.what;
        EXPECT_TRUE(r.err == fresh[i].err) << s.what << ": the traces differ";
        EXPECT_TRUE(r.files == fresh[i].files) << s.what << ": the files differ";
    }
}

// The program's own start redoes two of the resets (main installs the
// default key, runsort starts the input afresh), so whole sorts cannot show
// them missing; the modules driven directly, as unit tests drive them, can.
// An interrupted sort leaves a byte carried over in a buffer that unwinding
// destroyed, and -F keys.
TEST(StateReset, ModulesDrivenDirectlyStartAfreshAfterAnInterruptedSort) {
    resetsortstate();
    Sort cut = {"-F 4 -M 0R, a last record short of a byte", {"-F", "4", "-M", "0R"},
                std::string(40001, 'x'), false, 0};
    EXPECT_EQ(sortinprocess(cut).status, 1);
    TraceCapture trace;
    std::istringstream in("b\na\n");
    InputBuffer b(&in, 100);
    std::vector<std::string> records;
    while (!b.isempty()) {
        Line l = b.extract();
        records.emplace_back(reinterpret_cast<char *>(l.start), l.plen[nfields]);
    }
    EXPECT_EQ(records, (std::vector<std::string>{"a\n", "b\n"}));
}

}  // namespace
