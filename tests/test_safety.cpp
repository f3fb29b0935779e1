// The user's files through every way a run can end: in-place sorts, runs
// sharing a directory, hostile names at the intermediate files, signals, fatal
// errors. Each case checks the files afterwards and that no intermediate file
// is left.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/lines.h"
#include "tests/support/run.h"

namespace {

// About 3 MB of lines: the external road with a merge pass.
const Lines &biglines() {
    static const Lines lines = randomlines(8, 3000000);
    return lines;
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void expectnointermediates(const std::string &dir) {
    EXPECT_FALSE(exists(dir + "/" + intermediateone));
    EXPECT_FALSE(exists(dir + "/" + intermediatetwo));
}

// The message and usage text that end a fatal run's standard error.
bool endswithfatal(const std::string &err, const std::string &message) {
    std::string tail = message + usagetext;
    return err.size() >= tail.size() &&
           err.compare(err.size() - tail.size(), tail.size(), tail) == 0;
}

// Starts tarvo in dir with standard output and error going to files there;
// standard input is /dev/null. With a user id, it runs as that user (who must
// be able to enter dir and write there).
pid_t start(const std::vector<std::string> &args, const std::string &dir, const std::string &tag,
            int uid = -1) {
    pid_t pid = fork();
    if (pid == 0) {
        if (uid >= 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(125);
        if (chdir(dir.c_str()) != 0) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        int out = open((tag + ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((tag + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        signal(SIGPIPE, SIG_DFL);
        std::vector<char *> argv{const_cast<char *>(TARVO_BIN)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARVO_BIN, argv.data());
        _exit(127);
    }
    return pid;
}

// Exit status, or 128 + signal number.
int finish(pid_t pid) {
    int st;
    waitpid(pid, &st, 0);
    return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
}

TEST(Safety, InPlaceThroughAnyPath) {
    struct Case {
        const char *what;
        bool big;
        std::vector<std::string> args;
    } cases[] = {
        {"same name", false, {"f", "f"}},
        {"binary", false, {"-B", "f", "f"}},
        {"another spelling", false, {"./f", "f"}},
        {"symbolic link", false, {"-B", "link", "f"}},
        {"hard link", false, {"-B", "f", "hard"}},
        {"same name, external", true, {"-B", "f", "f"}},
        {"hard link, external", true, {"-B", "hard", "f"}},
    };
    for (const Case &c : cases) {
        std::string dir = makescratchdir();
        Lines lines = c.big ? biglines() : Lines{"pear\n", "apple\n", "fig\n"};
        writefile(dir + "/f", join(lines));
        ASSERT_EQ(symlink("f", (dir + "/link").c_str()), 0);
        ASSERT_EQ(link((dir + "/f").c_str(), (dir + "/hard").c_str()), 0);
        RunResult r = tarvo(c.args, "", dir);
        EXPECT_EQ(r.status, 0) << c.what;
        bool binary = c.args[0] == "-B";
        EXPECT_TRUE(readfile(dir + "/f") == (binary ? sorted(lines) : crlf(sorted(lines))))
            << c.what;
        expectnointermediates(dir);
    }
}

TEST(Safety, FailedRunKeepsTheOutputAsItWas) {
    struct Case {
        const char *what;
        std::string input;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"record too long",
         std::string(40000, 'x'),
         {"in", "out"},
         "Records too big (>32K) or not according to description"},
        {"too long, external road",
         join(biglines()) + std::string(40000, 'x') + "\n",
         {"in", "out"},
         "Records too big (>32K) or not according to description"},
        {"no match",
         "abc\n",
         {"-E", "^z", "in", "out"},
         "Records do not correspond to description"},
    };
    for (const Case &c : cases) {
        std::string dir = makescratchdir();
        writefile(dir + "/in", c.input);
        writefile(dir + "/out", "precious\n");
        RunResult r = tarvo(c.args, "", dir);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_TRUE(endswithfatal(r.err, c.message)) << c.what;
        EXPECT_EQ(readfile(dir + "/out"), "precious\n") << c.what;
        expectnointermediates(dir);
    }
}

TEST(Safety, RunsSharingADirectoryTakeTurns) {
    for (int delayms : {0, 30, 150}) {
        std::string dir = makescratchdir();
        const int n = 3;
        Lines inputs[n];
        for (int i = 0; i < n; i++) {
            inputs[i] = randomlines(40 + i, 1500000 + 300000 * i);
            writefile(dir + "/in" + std::to_string(i), join(inputs[i]));
        }
        pid_t pids[n];
        for (int i = 0; i < n; i++) {
            std::string k = std::to_string(i);
            pids[i] = start({"-B", "in" + k, "out" + k}, dir, "run" + k);
            usleep(delayms * 1000);
        }
        int waited = 0;
        for (int i = 0; i < n; i++) {
            std::string k = std::to_string(i);
            EXPECT_EQ(finish(pids[i]), 0) << "run " << i << " after " << delayms << " ms";
            EXPECT_TRUE(readfile(dir + "/out" + k) == sorted(inputs[i])) << "run " << i;
            std::string err = readfile(dir + "/run" + k + ".stderr");
            size_t at = err.find("Waiting for another sort in this directory to end\r\n");
            if (at != std::string::npos) {
                waited++;
                EXPECT_EQ(err.find("Waiting", at + 1), std::string::npos) << "said once";
            }
        }
        // The runs overlap: whoever came later said that it waited.
        if (delayms == 0) {
            EXPECT_GE(waited, 1);
        }
        expectnointermediates(dir);
    }
}

// Until what standard error says has been said (a minute at most).
bool waitforsaying(const std::string &path, const std::string &what) {
    for (int i = 0; i < 60000; i++) {
        if (readfile(path).find(what) != std::string::npos) return true;
        usleep(1000);
    }
    return false;
}

// A run that read part of its input, then waited for another, finds out
// whether that other wrote the input meanwhile; one that finds a file locked
// by another waits. The other run is played by this test, holding the lock
// that a sort would hold.
TEST(Safety, RunsOnOneFileNeverLoseRecords) {
    struct Case {
        const char *what;
        bool big;               // the external road, which waits for the directory
        const char *lockwhat;   // "dir", "f" (a writer) or "out" (a reader)
        bool rewrite;           // the holder writes the input while the run waits
        int status;
        const char *says;       // what the run says before it waits
    } cases[] = {
        {"input written while waiting for the directory", true, "dir", true, 1,
         "Waiting for another sort in this directory to end"},
        {"input kept while waiting for the directory", true, "dir", false, 0,
         "Waiting for another sort in this directory to end"},
        {"input being written by another", false, "f", true, 0,
         "Waiting for another sort to finish with file : f"},
        {"output being read by another", false, "out", false, 0,
         "Waiting for another sort to finish with file : out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = makescratchdir();
        Lines lines = c.big ? biglines() : randomlines(5, 100000);
        Lines later = randomlines(6, c.big ? 2000000 : 90000);
        writefile(dir + "/f", join(lines));
        std::string held = std::string(c.lockwhat) == "dir" ? dir : dir + "/" + c.lockwhat;
        if (std::string(c.lockwhat) == "out") writefile(held, "old\n");
        int fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(fd, std::string(c.lockwhat) == "out" ? LOCK_SH : LOCK_EX), 0);
        std::string out = std::string(c.lockwhat) == "out" ? "out" : "f";
        pid_t pid = start({"-B", "f", out}, dir, "run");
        EXPECT_TRUE(waitforsaying(dir + "/run.stderr", c.says));
        // Written in place, as a sort writes its output.
        if (c.rewrite) {
            int w = open((dir + "/f").c_str(), O_WRONLY | O_TRUNC);
            std::string bytes = join(later);
            EXPECT_EQ(write(w, bytes.data(), bytes.size()), ssize_t(bytes.size()));
            close(w);
        }
        close(fd);
        EXPECT_EQ(finish(pid), c.status);
        std::string err = readfile(dir + "/run.stderr");
        if (c.status == 1) {
            EXPECT_TRUE(endswithfatal(err, "Input file changed while waiting : f"));
            EXPECT_TRUE(readfile(dir + "/f") == join(later)) << "left as the other wrote it";
        } else {
            EXPECT_TRUE(readfile(dir + "/" + out) == sorted(c.rewrite ? later : lines));
        }
        expectnointermediates(dir);
    }
}

// The same without a hand on the locks: sorts of one file in place, started
// together, each end with the whole sorted file or with status 1.
TEST(Safety, InPlaceSortsStartedTogether) {
    for (bool big : {false, true}) {
        Lines lines = big ? biglines() : randomlines(11, 300000);
        for (int round = 0; round < (big ? 3 : 10); round++) {
            std::string dir = makescratchdir();
            writefile(dir + "/f", join(lines));
            pid_t a = start({"-B", "f", "f"}, dir, "a");
            pid_t b = start({"-B", "f", "f"}, dir, "b");
            int sa = finish(a), sb = finish(b);
            EXPECT_TRUE(sa == 0 || sa == 1) << sa;
            EXPECT_TRUE(sb == 0 || sb == 1) << sb;
            EXPECT_TRUE(sa == 0 || sb == 0);
            EXPECT_TRUE(readfile(dir + "/f") == sorted(lines)) << "big " << big << " round " << round;
            expectnointermediates(dir);
        }
    }
}

// A file-size limit is a full disk: the signal it would send is not taken.
TEST(Safety, FileSizeLimitIsAWriteError) {
    struct Case {
        const char *what;
        bool big;  // the limit meets the intermediate file; else the output
    } cases[] = {{"intermediate file", true}, {"output, in memory", false}};
    for (const Case &c : cases) {
        std::string dir = makescratchdir();
        Lines lines = c.big ? biglines() : randomlines(12, 400000);
        writefile(dir + "/in", join(lines));
        writefile(dir + "/out", "precious\n");
        pid_t pid = fork();
        if (pid == 0) {
            struct rlimit limit = {200000, 200000};
            setrlimit(RLIMIT_FSIZE, &limit);
            _exit(finish(start({"in", "out"}, dir, "run")));
        }
        EXPECT_EQ(finish(pid), 1) << c.what;
        EXPECT_TRUE(endswithfatal(readfile(dir + "/run.stderr"), "Write error, probably disk full"))
            << c.what;
        EXPECT_EQ(readfile(dir + "/out"), "precious\n") << c.what;
        expectnointermediates(dir);
    }
}

TEST(Safety, HostileNamesAtTheIntermediateFiles) {
    for (const char *name : {intermediateone, intermediatetwo}) {
        std::string dir = makescratchdir();
        writefile(dir + "/victim", "keep me\n");
        ASSERT_EQ(symlink("victim", (dir + "/" + name).c_str()), 0);
        writefile(dir + "/in", join(biglines()));
        RunResult r = tarvo({"-B", "in", "out"}, "", dir);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_TRUE(
            endswithfatal(r.err, std::string("Intermediate file is not a regular file : ") + name));
        EXPECT_EQ(readfile(dir + "/victim"), "keep me\n");
        struct stat st;
        EXPECT_TRUE(lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    }
}

TEST(Safety, LeftoverIsReplacedNotWrittenThrough) {
    // A leftover of an earlier run that has a second name: the second name
    // keeps its bytes, and the new file is the owner's alone.
    std::string dir = makescratchdir();
    writefile(dir + "/" + intermediatetwo, "left over\n");
    ASSERT_EQ(link((dir + "/" + intermediatetwo).c_str(), (dir + "/other").c_str()), 0);
    writefile(dir + "/in", join(biglines()));
    struct stat leftover;
    ASSERT_EQ(lstat((dir + "/other").c_str(), &leftover), 0);
    pid_t pid = start({"-B", "in", "out"}, dir, "run");
    // The new file is told by its inode. A link count of one would not do:
    // a lookup that finds the leftover just before the run takes it away
    // reports the leftover's mode with the count already down to one.
    mode_t mode = 0;
    for (int i = 0; i < 5000 && !mode; i++) {
        struct stat st;
        if (lstat((dir + "/" + intermediatetwo).c_str(), &st) == 0 && st.st_ino != leftover.st_ino)
            mode = st.st_mode & 0777;
        usleep(1000);
    }
    EXPECT_EQ(finish(pid), 0);
    EXPECT_EQ(mode, mode_t(0600));
    EXPECT_EQ(readfile(dir + "/other"), "left over\n");
    EXPECT_TRUE(readfile(dir + "/out") == sorted(biglines()));
    expectnointermediates(dir);
}

TEST(Safety, InputOrOutputThatIsAnIntermediateFile) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"link"}, "Input file is an intermediate file : link"},
        {{std::string("./") + intermediatetwo},
         std::string("Input file is an intermediate file : ./") + intermediatetwo},
        {{"in", "link"}, "Output file is an intermediate file : link"},
        {{"in", intermediateone},
         std::string("Output file is an intermediate file : ") + intermediateone},
    };
    for (const Case &c : cases) {
        std::string dir = makescratchdir();
        writefile(dir + "/" + intermediatetwo, "b\na\n");
        ASSERT_EQ(link((dir + "/" + intermediatetwo).c_str(), (dir + "/link").c_str()), 0);
        writefile(dir + "/in", "y\nx\n");
        RunResult r = tarvo(c.args, "", dir);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message + usagetext);  // nothing was read
        EXPECT_EQ(readfile(dir + "/" + intermediatetwo), "b\na\n");
        EXPECT_FALSE(exists(dir + "/" + intermediateone))
            << "an output of that name is not left behind";
    }
}

// What a directory holds: each name with its link target or its mode and bytes.
std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> held;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        std::string path = dir + "/" + e->d_name, what;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(path.c_str(), target, sizeof target);
            what = "-> " + std::string(target, n > 0 ? size_t(n) : 0);
        } else if (S_ISREG(st.st_mode)) {
            what = std::to_string(st.st_mode & 0777) + " " + readfile(path);
        }
        held[e->d_name] = what;
    }
    if (d) closedir(d);
    return held;
}

TEST(Safety, NamesThroughLinksAreCheckedWhereTheyLead) {
    // "other" stands for the directory of another sort; its 2$$$$$$$.$$$ is
    // in use, its 1$$$$$$$.$$$ is yet to come. A refused run creates and
    // changes nothing, here or there.
    const std::string one = intermediateone, two = intermediatetwo;
    struct Case {
        const char *what;
        std::string target;  // of "lnk"
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"to another directory's file", "../other/" + two, {"in", "lnk"}, "Output file"},
        {"dangling, to another directory", "../other/" + one, {"in", "lnk"}, "Output file"},
        {"dangling, to this directory", one, {"in", "lnk"}, "Output file"},
        {"dangling, the write side", two, {"in", "lnk"}, "Output file"},
        {"through a second link", "chain", {"in", "lnk"}, "Output file"},
        {"through a linked directory", "otherdir/" + one, {"in", "lnk"}, "Output file"},
        {"input, to this directory's file", "../here/" + two, {"lnk", "out"}, "Input file"},
    };
    for (const Case &c : cases) {
        std::string scratch = makescratchdir();
        std::string dir = scratch + "/here", other = scratch + "/other";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
        writefile(other + "/" + two, "in use\n");
        writefile(dir + "/" + two, "b\na\n");
        writefile(dir + "/in", "y\nx\n");
        ASSERT_EQ(symlink(c.target.c_str(), (dir + "/lnk").c_str()), 0);
        ASSERT_EQ(symlink(("../other/" + one).c_str(), (dir + "/chain").c_str()), 0);
        ASSERT_EQ(symlink("../other", (dir + "/otherdir").c_str()), 0);
        if (c.target == two) unlink((dir + "/" + two).c_str());
        std::map<std::string, std::string> here = snapshot(dir), there = snapshot(other);
        RunResult r = tarvo(c.args, "", dir);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.message + " is an intermediate file : lnk" + usagetext) << c.what;
        EXPECT_TRUE(snapshot(dir) == here) << c.what;
        EXPECT_TRUE(snapshot(other) == there) << c.what;
    }
}

TEST(Safety, SignalsRemoveTheIntermediateFiles) {
    struct Case {
        int sig;
        const char *waitfor;  // the intermediate file whose appearance is the moment
    } cases[] = {
        {SIGINT, intermediatetwo},  {SIGTERM, intermediatetwo}, {SIGHUP, intermediatetwo},
        {SIGTERM, intermediateone}, {SIGINT, intermediateone},  {SIGQUIT, intermediatetwo},
        {SIGALRM, intermediatetwo}, {SIGUSR1, intermediateone}, {SIGUSR2, intermediatetwo},
        {SIGXCPU, intermediateone}, {SIGPROF, intermediatetwo}, {SIGRTMIN + 1, intermediatetwo},
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Sent, not met: the sanitizers take faults for their own reports.
        {SIGSEGV, intermediateone},
#endif
    };
    int signalled = 0;
    const std::string input = join(randomlines(77, 12000000));
    for (const Case &c : cases) {
        std::string dir = makescratchdir();
        writefile(dir + "/in", input);
        writefile(dir + "/out", "precious\n");
        pid_t pid = start({"-B", "in", "out"}, dir, "run");
        bool seen = false;
        for (int i = 0; i < 20000 && !seen; i++) {
            seen = exists(dir + "/" + c.waitfor);
            if (!seen) usleep(500);
        }
        kill(pid, c.sig);
        int status = finish(pid);
        if (!seen || status == 0) continue;  // the run was faster than the poll
        signalled++;
        EXPECT_EQ(status, 128 + c.sig) << c.sig << " at " << c.waitfor;
        EXPECT_EQ(readfile(dir + "/out"), "precious\n");
        expectnointermediates(dir);
    }
    EXPECT_GT(signalled, 0);
}

// Signals at moments spread over the merge passes, whose groups and last
// pass run on threads: the run ends by the signal, nothing is left, nothing
// hangs.
TEST(Safety, SignalsWhileGroupsMergeOnThreads) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    OnCpus cpus(2);
    std::string dir = makescratchdir();
    // Under ThreadSanitizer the passes take ten times as long: a smaller
    // input still spreads them over the moments below.
#if defined(__SANITIZE_THREAD__)
    writefile(dir + "/in", join(randomlines(78, 12000000)));
#else
    writefile(dir + "/in", join(randomlines(78, 30000000)));
#endif
    int signalled = 0;
    for (int delay : {0, 20000, 60000, 120000, 200000, 300000}) {
        pid_t pid = start({"-B", "in", "out"}, dir, "run");
        bool seen = false;
        for (int i = 0; i < 20000 && !seen; i++) {
            seen = exists(dir + "/" + intermediateone);
            if (!seen) usleep(500);
        }
        usleep(useconds_t(delay));
        kill(pid, delay % 40000 ? SIGINT : SIGTERM);
        int status = finish(pid);
        if (!seen || status == 0) continue;  // the run was faster
        signalled++;
        // (A late moment may meet the copy to the output, which is then cut
        // short; the earlier tests of signals look at the output.)
        EXPECT_EQ(status, 128 + (delay % 40000 ? SIGINT : SIGTERM)) << delay;
        expectnointermediates(dir);
    }
    EXPECT_GT(signalled, 2);
}

// In binary and in text mode, whose final copy reads on a thread of its own:
// the signal is the writing thread's.
TEST(Safety, ReaderThatGoesAwayEndsTheRunBySigpipe) {
    std::string dir = makescratchdir();
    writefile(dir + "/in", join(biglines()));
    for (const char *args : {" -B in", " in"}) {
        SCOPED_TRACE(args);
        std::string script = std::string(TARVO_BIN) + args + " 2>err | head -c 10 >/dev/null; " +
                             "echo \"${PIPESTATUS[0]}\"";
        RunResult r = runprogram("/bin/bash", {"-c", script}, "", dir);
        EXPECT_EQ(r.out, std::to_string(128 + SIGPIPE) + "\n");
        EXPECT_EQ(readfile(dir + "/err").find("Write error"), std::string::npos);
        expectnointermediates(dir);
    }
}

TEST(Safety, FullDiskForTheIntermediateFiles) {
    std::string dir = makescratchdir();
    std::string small = dir + "/small";
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    writefile(dir + "/in", join(biglines()));
    writefile(dir + "/out", "precious\n");
    RunResult r = tarvo({"-B", "../in", "../out"}, "", small);
    std::string left = readfile(dir + "/out");
    bool clean = !exists(small + "/" + intermediateone) && !exists(small + "/" + intermediatetwo);
    umount(small.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(endswithfatal(r.err, "Write error, probably disk full"));
    EXPECT_EQ(left, "precious\n");
    EXPECT_TRUE(clean);
}

// A disk that fills during a merge pass whose groups run on threads: the
// same trace, message and status as on one thread, nothing left, no hang.
TEST(Safety, FullDiskWhileGroupsMergeOnThreads) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    std::string dir = makescratchdir();
    writefile(dir + "/in", join(randomlines(21, 16000000)));
    std::string small = dir + "/small";
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    RunResult r[2];
    for (int threaded = 0; threaded < 2; threaded++) {
        // The read side of the first merge pass and half of its write side.
        if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=24m") != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here";
        OnCpus cpus(threaded ? 2 : 1);
        r[threaded] = tarvo({"-B", "../in", "../out"}, "", small);
        EXPECT_FALSE(exists(small + "/" + intermediateone) || exists(small + "/" + intermediatetwo));
        umount(small.c_str());
    }
    EXPECT_EQ(r[0].status, 1);
    EXPECT_TRUE(endswithfatal(r[0].err, "Write error, probably disk full"));
    EXPECT_NE(r[0].err.find("Merging 20-ways\r\n"), std::string::npos);
    EXPECT_EQ(r[1].status, r[0].status);
    EXPECT_TRUE(r[1].err == r[0].err);
}

// Mounts a tmpfs of the given size at dir/name; empty when mounting is refused.
std::string smallfilesystem(const std::string &dir, const char *name, const char *size) {
    std::string at = dir + "/" + name;
    if (mkdir(at.c_str(), 0755) != 0) return "";
    if (mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) return "";
    return at;
}

std::string numberlines(int n) {
    std::string s;
    for (int i = 1; i <= n; i++) s += std::to_string(i) + "\n";
    return s;
}

TEST(Safety, FullDiskUnderAnExistingOutputKeepsIt) {
    // Text output is larger than its input (CR LF), so sorting in place needs
    // more room than the file takes; the intermediate files are elsewhere.
    struct Case {
        const char *what;
        const char *size;
        int lines;
        bool inplace;
    } cases[] = {
        {"in memory, in place", "28k", 5000, true},
        {"external, in place", "600k", 100000, true},
        {"external, into another file", "1200k", 100000, false},
    };
    int mounted = 0;
    for (const Case &c : cases) {
        std::string dir = makescratchdir();
        std::string m = smallfilesystem(dir, "m", c.size);
        if (m.empty()) continue;
        mounted++;
        std::string input = numberlines(c.lines);
        writefile(m + "/f", input);
        if (!c.inplace) writefile(m + "/out", input);
        std::string out = c.inplace ? "m/f" : "m/out";
        RunResult r = tarvo({"m/f", out}, "", dir);
        std::string f = readfile(m + "/f"), o = readfile(dir + "/" + out);
        umount(m.c_str());
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_TRUE(endswithfatal(r.err, "Write error, probably disk full")) << c.what;
        EXPECT_TRUE(f == input) << c.what;
        EXPECT_TRUE(o == input) << c.what;
        expectnointermediates(dir);
    }
    if (!mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
}

// A file system of 1 KB blocks that cannot reserve space (ext2), mounted at
// dir/name while this lives; at is empty when it cannot be made or mounted.
struct NoReserveDisk {
    std::string at;
    NoReserveDisk(const std::string &dir, const char *name) {
        std::string path = dir + "/" + name, image = path + ".img";
        std::string script = "truncate -s 4M '" + image + "' && mkdir '" + path +
                             "' && mkfs.ext2 -q -F -m 0 -b 1024 '" + image +
                             "' && mount -o loop '" + image + "' '" + path + "'";
        if (runprogram("/bin/sh", {"-c", script}).status == 0) at = path;
    }
    ~NoReserveDisk() {
        if (!at.empty()) umount(at.c_str());
    }
};

// Fills the file system at dir until it has room for bytes and less than a
// block more.
void leaveroom(const std::string &dir, off_t bytes) {
    std::string fill = dir + "/fill";
    int fd = open(fill.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(1024, 'x');
    off_t size = 0;
    while (write(fd, block.data(), block.size()) > 0) size += 1024;
    struct statvfs fs;
    while (fstatvfs(fd, &fs) == 0 && off_t(fs.f_bavail * fs.f_frsize) < bytes)
        ASSERT_EQ(ftruncate(fd, size -= 1024), 0);
    close(fd);
}

TEST(Safety, FullDiskWithoutReservationsKeepsTheOutput) {
    // Where space cannot be reserved, the room shown must hold the blocks the
    // output takes, those that point to them and those under the holes of a
    // sparse old file, not only the bytes it adds.
    struct Case {
        const char *what;
        bool sparse;  // the old output: 600 KB of holes, else "old\n"
        off_t room;   // beyond the bytes that the output adds
    } cases[] = {
        {"room for the bytes, not for the blocks that point to them", false, 0},
        {"an old output of holes", true, 100000},
    };
    std::string dir = makescratchdir();
    NoReserveDisk disk(dir, "e");
    if (disk.at.empty()) GTEST_SKIP() << "no ext2 file system can be mounted here";
    std::string g = disk.at + "/g";
    Lines lines = randomlines(12, 400000);
    writefile(dir + "/in", join(lines));
    off_t output = off_t(crlf(sorted(lines)).size());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string old = c.sparse ? std::string(600000, '\0') : "old\n";
        writefile(g, c.sparse ? "" : old);
        if (c.sparse) {
            ASSERT_EQ(truncate(g.c_str(), off_t(old.size())), 0);
        }
        leaveroom(disk.at, c.room + (c.sparse ? 0 : output - off_t(old.size())));
        RunResult r = tarvo({"in", "e/g"}, "", dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(endswithfatal(r.err, "Write error, probably disk full"));
        EXPECT_TRUE(readfile(g) == old);
        unlink((disk.at + "/fill").c_str());
        unlink(g.c_str());
    }
    expectnointermediates(dir);
}

TEST(Safety, ExistingOutputIsReplacedWhole) {
    // The new bytes are written over the old ones: an old output longer than
    // the new one must not leave its tail.
    struct Case {
        const char *what;
        bool big;
        std::string old;
        std::vector<std::string> args;
    } cases[] = {
        {"in memory, shorter old", false, "x\n", {"in", "out"}},
        {"in memory, longer old", false, std::string(200000, 'y'), {"in", "out"}},
        {"external, longer old", true, std::string(5000000, 'z'), {"-B", "in", "out"}},
        {"external text, shorter old", true, "x\n", {"in", "out"}},
    };
    for (const Case &c : cases) {
        std::string dir = makescratchdir();
        Lines lines = c.big ? biglines() : Lines{"pear\n", "apple\n", "fig\n"};
        writefile(dir + "/in", join(lines));
        writefile(dir + "/out", c.old);
        RunResult r = tarvo(c.args, "", dir);
        EXPECT_EQ(r.status, 0) << c.what;
        bool binary = c.args[0] == "-B";
        EXPECT_TRUE(readfile(dir + "/out") == (binary ? sorted(lines) : crlf(sorted(lines))))
            << c.what;
    }
}

TEST(Safety, RedirectionsToAndFromTheIntermediateFiles) {
    const std::string one = std::string("'") + intermediateone + "'";
    const std::string two = std::string("'") + intermediatetwo + "'";
    struct Case {
        std::string redirections;
        std::string message;
    } cases[] = {
        {"< " + one + " > out", "Input file is an intermediate file : standard input"},
        {"in > " + two, "Output file is an intermediate file : standard output"},
        {"in 'sub/" + std::string(intermediatetwo) + "'",
         std::string("Output file is an intermediate file : sub/") + intermediatetwo},
    };
    for (const Case &c : cases) {
        std::string dir = makescratchdir();
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
        writefile(dir + "/in", join(biglines()));
        writefile(dir + "/" + intermediateone, "b\na\n");
        RunResult r = runprogram("/bin/bash", {"-c", std::string(TARVO_BIN) + " " + c.redirections},
                                 "", dir);
        EXPECT_EQ(r.status, 1) << c.redirections;
        EXPECT_EQ(r.err, c.message + usagetext) << c.redirections;  // nothing was read
        EXPECT_EQ(readfile(dir + "/" + intermediateone), "b\na\n");
        EXPECT_EQ(readfile(dir + "/in"), join(biglines()));
        EXPECT_FALSE(exists(dir + "/sub/" + intermediatetwo));
    }
}

TEST(Safety, AnotherUsersFileInASharedDirectoryIsNeverRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    const uid_t owner = 65533, runner = 65534;
    // The runner may not reach the build tree (a clone in root's home, mode
    // 0700): it runs a copy of the program from a scratch directory.
    std::string bin = makescratchdir();
    ASSERT_EQ(chmod(bin.c_str(), 0755), 0);
    const std::string program = bin + "/tarvo";
    writefile(program, readfile(TARVO_BIN));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    // The copy run as runner in dir, its standard output and error going to
    // files there: exit status, or 128 + signal number; 126 when runner
    // cannot enter dir, 127 when it cannot run the copy.
    auto runas = [&](const std::vector<std::string> &args, const std::string &dir) {
        pid_t pid = fork();
        if (pid == 0) {
            if (setgid(runner) != 0 || setuid(runner) != 0) _exit(125);
            if (chdir(dir.c_str()) != 0) _exit(126);
            int in = open("/dev/null", O_RDONLY);
            int out = open("run.stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open("run.stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char *> argv{const_cast<char *>(program.c_str())};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        return finish(pid);
    };
    {
        std::string shared = makescratchdir();
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        int status = runas({"-H"}, shared);
        ASSERT_NE(status, 125) << "could not become user " << runner;
        if (status == 126 || status == 127)
            GTEST_SKIP() << "user " << runner << " cannot reach the scratch directories under "
                         << shared.substr(0, shared.rfind('/'))
                         << " (set TMPDIR to one it can reach)";
    }
    struct Case {
        const char *name;
        std::string message;
    } cases[] = {
        {intermediateone, std::string("Could not open intermediate file : ") + intermediateone},
        {intermediatetwo, std::string("Could not create intermediate file : ") + intermediatetwo},
    };
    for (const Case &c : cases) {
        std::string scratch = makescratchdir();
        ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
        std::string dir = scratch + "/shared";
        ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
        ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
        std::string foreign = join(randomlines(3, 200000, 20, 'a', 'z'));
        std::string theirs = dir + "/" + c.name;
        writefile(theirs, foreign);
        ASSERT_EQ(chown(theirs.c_str(), owner, owner), 0);
        writefile(dir + "/in", join(biglines()));
        writefile(dir + "/out", "precious\n");
        ASSERT_EQ(chmod((dir + "/out").c_str(), 0666), 0);
        EXPECT_EQ(runas({"-B", "in", "out"}, dir), 1) << c.name;
        EXPECT_TRUE(endswithfatal(readfile(dir + "/run.stderr"), c.message)) << c.name;
        EXPECT_EQ(readfile(dir + "/out"), "precious\n") << c.name;
        EXPECT_TRUE(readfile(theirs) == foreign) << c.name;
        const char *other = c.name == intermediateone ? intermediatetwo : intermediateone;
        EXPECT_FALSE(exists(dir + "/" + other)) << c.name;
    }
}

TEST(Safety, ClosedStandardDescriptorsAreNotTakenByFiles) {
    std::string dir = makescratchdir();
    writefile(dir + "/in", "pear\napple\nfig\n");
    for (const char *closed : {"<&- 2>&-", "<&- >&- 2>&-", "2>&-"}) {
        RunResult r = runprogram("/bin/bash",
                                 {"-c", std::string(TARVO_BIN) + " in out " + closed}, "", dir);
        EXPECT_EQ(r.status, 0) << closed;
        EXPECT_EQ(readfile(dir + "/out"), "apple\r\nfig\r\npear\r\n") << closed;
    }
}

TEST(Safety, SecondSignalStillRemovesTheIntermediateFiles) {
    // As timeout or a double Ctrl-C sends them: two signals at once, the
    // second while the first is being handled. A second signal that lands
    // in the wrong moment is rare: each pair is tried several times, sent as
    // soon as the first intermediate file appears.
    struct Case {
        int first, second;
    } cases[] = {{SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGHUP, SIGTERM}, {SIGINT, SIGTERM}};
    std::string dir = makescratchdir();
    writefile(dir + "/in", join(biglines()));
    int signalled = 0;
    for (int round = 0; round < 4; round++) {
        for (const Case &c : cases) {
            pid_t pid = start({"-B", "in", "out"}, dir, "run");
            bool seen = false;
            for (long i = 0; i < 20000000 && !seen; i++) seen = exists(dir + "/" + intermediatetwo);
            kill(pid, c.first);
            kill(pid, c.second);
            int status = finish(pid);
            if (!seen || status == 0) continue;
            signalled++;
            // Both may be pending when the first is delivered: either ends it.
            EXPECT_TRUE(status == 128 + c.first || status == 128 + c.second) << status;
            SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
            expectnointermediates(dir);
            unlink((dir + "/" + intermediateone).c_str());
            unlink((dir + "/" + intermediatetwo).c_str());
        }
    }
    EXPECT_GT(signalled, 0);
}

TEST(Safety, LowMemoryLimitEndsWithAFatalError) {
    // The budget allows buffers that a limit on the process then refuses.
    // The smallest limit at which the program starts at all depends on the
    // build (a sanitized build needs far more): found first.
    std::string dir = makescratchdir();
    writefile(dir + "/in", join(biglines()));
    auto limited = [&](int kb, const std::string &command) {
        return runprogram("/bin/bash",
                          {"-c", "ulimit -v " + std::to_string(kb) + "; exec " + command}, "", dir);
    };
    int start = 0;
    for (int kb = 2000; kb <= 4000 && !start; kb += 100)
        if (limited(kb, std::string(TARVO_BIN) + " -H >/dev/null").status == 0) start = kb;
    if (!start) GTEST_SKIP() << "this build does not start under a few MB";
    int failed = 0;
    for (int kb = start; kb <= start + 4000; kb += 250) {
        RunResult r = limited(kb, std::string(TARVO_BIN) + " -B in out");
        EXPECT_TRUE(r.status == 0 || r.status == 1) << kb << " KB: status " << r.status;
        if (r.status == 1) {
            failed++;
            size_t at = r.err.rfind("Not enough memory for ");
            EXPECT_TRUE(at != std::string::npos &&
                        endswithfatal(r.err, r.err.substr(at, r.err.find("\r\n", at) - at)))
                << kb << " KB: " << r.err.substr(r.err.size() > 200 ? r.err.size() - 200 : 0);
        }
        expectnointermediates(dir);
    }
    EXPECT_GT(failed, 0);
}

// Runs tarvo in dir on one CPU (the main thread alone) under a stack limit
// of kb KB, set in the child before exec; status as finish gives it. The
// environment goes on the same stack: the child gets only the sanitizers'
// settings, so that the limit measures the program and not the caller.
int withstack(int kb, const std::vector<std::string> &args, const std::string &dir) {
    std::vector<char *> env;
    for (char **e = environ; *e; e++)
        if (strstr(*e, "SAN_OPTIONS=")) env.push_back(*e);
    env.push_back(nullptr);
    OnCpus cpus(1);
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit limit = {rlim_t(kb) * 1024, rlim_t(kb) * 1024};
        if (setrlimit(RLIMIT_STACK, &limit) != 0 || chdir(dir.c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> argv{const_cast<char *>(TARVO_BIN)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execve(TARVO_BIN, argv.data(), env.data());
        _exit(127);
    }
    return finish(pid);
}

// Every frame of a sanitized build is larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const int stackscale = 2;
#else
const int stackscale = 1;
#endif

TEST(Safety, SmallStackStillSorts) {
    // The external case writes text into an existing output: its line feeds
    // are counted first, for the reservation. A buffer of many records is
    // sorted by their prefixes first. The kernel starts the stack up to 8 KB
    // below its top, a different amount each run: a frame too large for the
    // limit fails in some runs only, so the small limit is tried often.
    struct Case {
        const char *what;
        int kb;
        bool big;
        size_t bytes;  // of random lines when not big; 0: six short ones
        int tries;
    } cases[] = {
        {"tiny input", 16, false, 0, 1},
        {"a buffer of many records, in memory", 16, false, 20000, 16},
        {"external, text into an existing output", 216, true, 0, 1},
    };
    std::string dir = makescratchdir();
    for (const Case &c : cases) {
        Lines lines = c.big     ? biglines()
                      : c.bytes ? randomlines(5, c.bytes)
                                : Lines{"j\n", "c\n", "e\n", "a\n", "h\n", "b\n"};
        writefile(dir + "/in", join(lines));
        for (int t = 0; t < c.tries; t++) {
            writefile(dir + "/out", "old\n");
            ASSERT_EQ(withstack(c.kb * stackscale, {"in", "out"}, dir), 0)
                << c.what << ", try " << t;
            EXPECT_TRUE(readfile(dir + "/out") == crlf(sorted(lines))) << c.what;
            expectnointermediates(dir);
        }
    }
}

// In binary and in text mode, whose final copy reads on a thread of its own.
TEST(Safety, ReaderGoneWithSigpipeIgnoredSaysSo) {
    std::string dir = makescratchdir();
    writefile(dir + "/in", join(biglines()));
    for (const char *args : {" -B in", " in"}) {
        SCOPED_TRACE(args);
        std::string script = "trap '' PIPE; " + std::string(TARVO_BIN) + args +
                             " 2>err | head -c 10 >/dev/null; echo \"${PIPESTATUS[0]}\"";
        RunResult r = runprogram("/bin/bash", {"-c", script}, "", dir);
        EXPECT_EQ(r.out, "1\n");
        EXPECT_TRUE(
            endswithfatal(readfile(dir + "/err"), "Write error, pipe closed by its reader"));
        expectnointermediates(dir);
    }
}

TEST(Safety, EmptyRecordSortedLastKeepsItsSeparator) {
    struct Case {
        std::vector<std::string> args;
        std::string input, output;
    } cases[] = {
        {{"-R", "in", "out"}, "a\n\nb", "b\r\na\r\n\r\n"},
        {{"-B", "-R", "in", "out"}, "a\n\nb", "b\na\n\n"},
        {{"-B", "-C;", "-R", "in", "out"}, "a;;b", "b;a;;"},
        // Not an empty record last: the added separator comes off as before.
        {{"-B", "in", "out"}, "\nb\na", "\na\nb"},
    };
    for (const Case &c : cases) {
        std::string dir = makescratchdir();
        writefile(dir + "/in", c.input);
        RunResult r = tarvo(c.args, "", dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(readfile(dir + "/out"), c.output) << c.input;
    }
}

TEST(Safety, FixedLengthRecordsRefuseTheStandardStreams) {
    struct Case {
        std::vector<std::string> args;
        const char *stream;
    } cases[] = {
        {{"-F", "2"}, "standard input"},
        {{"-F2", "in"}, "standard output"},  // one name is the input
        {{"-F", "2", "in"}, "standard output"},
    };
    for (const Case &c : cases) {
        std::string dir = makescratchdir();
        writefile(dir + "/in", "bbaa");
        RunResult r = tarvo(c.args, "ccdd", dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("No redirection is possible for binary files : ") + c.stream +
                             usagetext);
    }
}

TEST(Safety, PatternThatSplitsARunDifferentlyIsCaught) {
    // The record ends before the letter that the pattern looks at. A line that
    // does not start with one of those letters, once sorted behind another,
    // would join it when the run is read back.
    std::string dir = makescratchdir();
    Lines lines = randomlines(5, 1500000, 12, 'a', 'z');
    lines.insert(lines.begin(), "zzzz\n");
    writefile(dir + "/in", join(lines));
    writefile(dir + "/out", "precious\n");
    RunResult r = tarvo({"-B", "-E", "@\\n[a-m]", "in", "out"}, "", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(endswithfatal(
        r.err, std::string("Records split differently when read back : ") + intermediateone));
    EXPECT_EQ(readfile(dir + "/out"), "precious\n");
    expectnointermediates(dir);
}

TEST(Safety, InputTooLargeForTheRunQueueIsRefusedAtOnce) {
    std::string dir = makescratchdir();
    const off_t limit = off_t(9999) * 20 * 32000;
    int fd = open((dir + "/huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, limit + 1), 0);  // sparse: takes no space
    close(fd);
    RunResult r = tarvo({"-B", "huge", "out"}, "", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Input file too big to sort in 9999 runs : huge" + usagetext);
    EXPECT_FALSE(exists(dir + "/out"));
}

TEST(Safety, WriteErrorOnAnyOutputIsStatusOne) {
    struct Case {
        std::string command;
        const char *message;
    } cases[] = {
        {std::string(TARVO_BIN) + " -H", "Write error, probably disk full"},
        {std::string(TARVO_BIN) + " in", "Write error, probably disk full"},
        {CHARLIST_BIN, "Write error, probably disk full"},
        {std::string("echo a | ") + PATTERNPROBE_BIN, "Write error, probably disk full"},
        {std::string("echo Q | ") + QUEUEPROBE_BIN, "Write error, probably disk full"},
    };
    std::string dir = makescratchdir();
    writefile(dir + "/in", "b\na\n");
    for (const Case &c : cases) {
        RunResult r = runprogram("/bin/bash", {"-c", c.command + " >/dev/full"}, "", dir);
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.command;
    }
}

// Collating weights: a-z weigh as A-Z, the accented letters as their base.
unsigned char weight(unsigned char c) {
    static const char accents[] = "CUEAAAACEEEIIIAAEAAOOOUUYOU";  // 128 to 154
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if (c >= 128 && c <= 154) return accents[c - 128];
    if (c >= 160 && c <= 165) return "AIOUNN"[c - 160];
    return c;
}

bool collatingless(const std::string &a, const std::string &b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) {
        unsigned char x = weight(a[i]), y = weight(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

TEST(Safety, CollatingTiesKeepInputOrderOnBothRoads) {
    // Few distinct words in many spellings: ties everywhere, across buffers
    // and across runs (a few runs under ThreadSanitizer, whose programs run
    // ten times slower: the runs' threads are what it looks at).
#if defined(__SANITIZE_THREAD__)
    const size_t bytes = 1500000;
#else
    const size_t bytes = 4000000;
#endif
    Lines lines = randomlines(12, bytes, 6, 'A', 'D');
    for (size_t i = 0; i < lines.size(); i++)
        for (char &ch : lines[i])
            if (ch != '\n' && (i * 7 + (&ch - &lines[i][0])) % 3 == 0) ch = char(ch - 'A' + 'a');
    // Reversed, the whole order turns round, ties included: later lines first.
    for (bool reversed : {false, true}) {
        for (size_t count : {size_t(20000), lines.size()}) {
            Lines input(lines.begin(), lines.begin() + count);
            Lines expected = splitlines(sorted(input, collatingless));
            if (reversed) std::reverse(expected.begin(), expected.end());
            std::string dir = makescratchdir();
            writefile(dir + "/in", join(input));
            std::vector<std::string> args = {"-L", "-B", "in", "out"};
            if (reversed) args.insert(args.begin(), "-R");
            RunResult r = tarvo(args, "", dir);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(readfile(dir + "/out") == join(expected))
                << count << " lines" << (reversed ? ", reversed" : "");
        }
    }
}

}  // namespace
