// The final write into an output that held bytes: whatever stops it at any
// moment, the file holds its old bytes or the whole sorted output, or the
// whole sorted output is kept elsewhere and the run says where. Each case
// sorts as the program does, in a child of this process, with a hook that
// meets the chosen write of the output with a signal or a failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "lib/lib.h"
#include "platform/stream.h"
#include "search/search.h"
#include "tarvo/intermediate.h"
#include "tarvo/options.h"
#include "tarvo/runflow.h"
#include "tarvo/signals.h"
#include "tarvo/threads/finalcopy.h"
#include "tarvo/userfiles.h"
#include "tests/support/lines.h"
#include "tests/support/run.h"

namespace {

enum Action { SIGNAL, FAIL, FAULT };

// Which write of the output block the hook meets, and how.
int writes = 0;
int atwrite = 0;
Action action = SIGNAL;

bool onwrite(int) {
    if (writes++ != atwrite) return true;
    if (action == FAIL) return false;
    static volatile uintptr_t unmapped = 16;
    if (action == FAULT) *reinterpret_cast<volatile int *>(unmapped) = 1;
    raise(SIGTERM);
    return true;
}

// main's steps, in this process: tarvo args... in out, in dir.
[[noreturn]] void sortasmain(const std::string &dir, std::vector<std::string> args) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    beforeoverwrite = onwrite;
    catchsignals();
    installdefaultcomparator();
    std::vector<char *> argv{const_cast<char *>("tarvo")};
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const char *inname, *outname;
    readcommandline(int(argv.size() - 1), argv.data(), &inname, &outname);
    checkcommandline(inname, outname);
    InStream infile;
    OutStream outfile;
    infile.open(inname, binaryfile);
    outfile.open(outname, binaryfile);
    nameoutput(outname);
    lockinput(infile.fd(), inname);
    runsort(&infile, &outfile);
    infile.close();
    outfile.close();
    if (!outfile.good()) writefailed(outfile);
    fixoutputsize(outname, binaryfile);
    endfinalwrite();
    exit(0);
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

struct Case {
    const char *what;
    bool external;  // about 3 MB: the external road; else 200 KB in memory
    bool inplace;   // tarvo f f, else tarvo in out over an existing out
    int at;         // the write of an output block that the hook meets
    Action action;
};

TEST(FinalWrite, SignalOrFailureAtAnyMomentLosesNothing) {
    const Case cases[] = {
        {"signal at the first block, in memory", false, false, 0, SIGNAL},
        {"signal halfway, in memory", false, true, 2, SIGNAL},
        {"signal at the last block, in memory", false, false, 3, SIGNAL},
        {"signal at the first block, external", true, true, 0, SIGNAL},
        {"signal halfway, external", true, false, 25, SIGNAL},
        {"signal at the last block, external", true, true, 45, SIGNAL},
        {"failure before the first block, in memory", false, true, 0, FAIL},
        {"failure before the first block, external", true, false, 0, FAIL},
        {"failure halfway, external", true, true, 20, FAIL},
        // A fault of the program's own is never held.
        {"fault halfway, external", true, true, 20, FAULT},
    };
    const std::string old = join(randomlines(9, 1000000));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The sanitizers meet faults with handlers of their own.
        if (c.action == FAULT && !catchesfaults()) continue;
        Lines lines = randomlines(7, c.external ? 3000000 : 200000);
        std::string dir = makescratchdir();
        std::string out = c.inplace ? "in" : "out";
        writefile(dir + "/in", join(lines));
        if (!c.inplace) writefile(dir + "/out", old);
        std::string before = readfile(dir + "/" + out);
        writes = 0;
        atwrite = c.at;
        action = c.action;
        if (c.action == SIGNAL) {
            EXPECT_EXIT(sortasmain(dir, {"in", out}), ::testing::KilledBySignal(SIGTERM), "");
            EXPECT_TRUE(readfile(dir + "/" + out) == crlf(sorted(lines)));
        } else if (c.action == FAULT) {
            EXPECT_EXIT(sortasmain(dir, {"in", out}), ::testing::KilledBySignal(SIGSEGV),
                        regexliteral("Sorted output kept in file : SORTED.$$$"));
            EXPECT_TRUE(readfile(dir + "/SORTED.$$$") == sorted(lines));
        } else if (c.at == 0) {
            EXPECT_EXIT(sortasmain(dir, {"in", out}), ::testing::ExitedWithCode(1),
                        "Write error, probably disk full");
            EXPECT_TRUE(readfile(dir + "/" + out) == before);
        } else {
            EXPECT_EXIT(sortasmain(dir, {"in", out}), ::testing::ExitedWithCode(1),
                        regexliteral("Sorted output kept in file : SORTED.$$$"));
            EXPECT_TRUE(readfile(dir + "/SORTED.$$$") == sorted(lines));
        }
        EXPECT_FALSE(exists(dir + "/" + intermediateone));
        EXPECT_FALSE(exists(dir + "/" + intermediatetwo));
    }
}

// Where each write of the output begins.
std::vector<long> writesat;
bool notewrite(int handle) {
    writesat.push_back(long(lseek(handle, 0, SEEK_CUR)));
    return true;
}

struct Copy {
    std::string bytes;
    std::vector<long> writes;
};

// The final copy of data into a text-mode file that held bytes, after
// pending bytes already written to it; by the reader thread when byreader
// (its part alone, checked to be all), else as convertfrombinary copies.
Copy copyinto(const std::string &dir, const std::string &data, long pending, bool byreader) {
    writefile(dir + "/from", data);
    writefile(dir + "/to", "old bytes");
    InStream in;
    OutStream out;
    in.open((dir + "/from").c_str(), true);
    out.open((dir + "/to").c_str(), false);
    writesat.clear();
    beforeoverwrite = notewrite;
    out << std::string(size_t(pending), 'p');
    if (byreader)
        EXPECT_EQ(copybyreader(in, out), Offset(data.size()));
    else
        convertfrombinary(in, out);
    out.close();
    beforeoverwrite = nullptr;
    EXPECT_TRUE(out.good());
    return Copy{readfile(dir + "/to"), writesat};
}

// The reader thread's copy writes what one thread's writes, block for
// block, wherever its blocks fall against the output's.
TEST(FinalWrite, TheReaderThreadWritesAsOneThreadWrites) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    const long block = FdBuf::blocksize;
    const std::string lines = join(randomlines(5, 400000));
    struct {
        const char *what;
        long size;  // of the file copied, from lines
        long pending;
    } cases[] = {
        {"nothing to copy", 0, 0},
        {"one byte", 1, 0},
        {"a block less a byte", block - 1, 0},
        {"a block", block, 0},
        {"a block and a byte", block + 1, 0},
        {"blocks, with bytes pending", 5 * block + 77, 1000},
        {"a block, with a block pending", block, block},
        {"all of it, with bytes pending", long(lines.size()), 3},
    };
    std::string dir = makescratchdir();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string data = lines.substr(0, size_t(c.size));
        Copy one;
        {
            OnCpus cpus(1);
            one = copyinto(dir, data, c.pending, false);
        }
        Copy reader = copyinto(dir, data, c.pending, true);
        EXPECT_TRUE(one.bytes == crlf(std::string(size_t(c.pending), 'p') + data));
        EXPECT_TRUE(reader.bytes == one.bytes);
        EXPECT_EQ(reader.writes, one.writes);
    }
}

}  // namespace
