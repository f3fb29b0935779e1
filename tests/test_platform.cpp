#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/country.h"
#include "platform/cpus.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "platform/tassert.h"
#include "platform/textmode.h"
#include "platform/threads.h"
#include "tests/support/run.h"

namespace {

// Bytes with 13s dropped and everything from the first 26 on cut off.
std::string textview(const std::string &raw) {
    std::string out;
    for (char c : raw) {
        if (c == 26) break;
        if (c != 13) out += c;
    }
    return out;
}

// Over 64 KiB of CR LF lines of varying length, so that 13s and 10s land on
// both sides of every internal block boundary.
std::string crlflines(size_t total) {
    std::string s;
    for (int i = 0; s.size() < total; i++) {
        s.append(i % 37, char('a' + i % 26));
        s += "\r\n";
        if (i % 11 == 0) s += "\r\r";
    }
    return s;
}

std::string readall(InStream &in, long chunk) {
    std::string got;
    std::string buf(chunk, '\0');
    while (in.read(&buf[0], chunk) || in.gcount() > 0) got.append(buf, 0, in.gcount());
    return got;
}

class StreamTest : public ::testing::Test {
  protected:
    void SetUp() override { dir = makescratchdir(); }
    std::string path(const char *name) { return dir + "/" + name; }
    std::string dir;
};

TEST_F(StreamTest, TextReadDropsCarriageReturnsAtEveryChunkSize) {
    std::string raw = crlflines(3 * 65536 + 123);
    std::string p = path("in");
    writefile(p, raw);
    for (long chunk : {1L, 100L, 8191L, 8192L, 65536L, 100000L, 1L << 20}) {
        InStream in;
        ASSERT_TRUE(in.open(p.c_str(), false));
        EXPECT_EQ(readall(in, chunk), textview(raw)) << "chunk " << chunk;
        EXPECT_TRUE(in.eof());
        EXPECT_FALSE(readfailed(in));
    }
    InStream in;
    ASSERT_TRUE(in.open(p.c_str(), false));
    std::string line, joined;
    while (std::getline(in, line)) joined += line + "\n";
    EXPECT_EQ(joined, textview(raw));
}

TEST_F(StreamTest, TextReadEndsForGoodAtByte26) {
    std::string raw = crlflines(70000);
    raw.insert(65537, "\x1a more after the end\r\n");
    std::string p = path("in");
    writefile(p, raw);
    for (long chunk : {1L, 5000L, 1L << 20}) {
        InStream in;
        ASSERT_TRUE(in.open(p.c_str(), false));
        EXPECT_EQ(readall(in, chunk), textview(raw)) << "chunk " << chunk;
        in.clear();
        char c;
        EXPECT_FALSE(in.get(c));
    }
    InStream bin;
    ASSERT_TRUE(bin.open(p.c_str(), true));
    EXPECT_EQ(readall(bin, 4096), raw);
}

TEST_F(StreamTest, ReadThatFillsTheRequestAtTheEndLeavesEofUnset) {
    std::string p = path("in");
    writefile(p, "0123456789");
    InStream in;
    ASSERT_TRUE(in.open(p.c_str(), true));
    char buf[20];
    EXPECT_TRUE(in.read(buf, 10));
    EXPECT_EQ(in.gcount(), 10);
    EXPECT_FALSE(in.eof());
    EXPECT_FALSE(in.read(buf, 10));
    EXPECT_EQ(in.gcount(), 0);
    EXPECT_TRUE(in.eof());
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.bad());

    InStream shortread;
    ASSERT_TRUE(shortread.open(p.c_str(), true));
    EXPECT_FALSE(shortread.read(buf, 20));
    EXPECT_EQ(shortread.gcount(), 10);
    EXPECT_TRUE(shortread.eof());
}

// A pipe hands data over in pieces; a read must still deliver the full count.
TEST_F(StreamTest, ReadCollectsShortPipeReads) {
    std::string raw = crlflines(200000);
    for (bool binary : {true, false}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            for (size_t at = 0; at < raw.size(); at += 777) {
                size_t n = raw.size() - at < 777 ? raw.size() - at : 777;
                if (write(fds[1], raw.data() + at, n) != ssize_t(n)) _exit(1);
                if (at % 7770 == 0) usleep(100);
            }
            _exit(0);
        }
        close(fds[1]);
        std::string want = binary ? raw : textview(raw);
        InStream in;
        in.attach(fds[0], binary);
        std::string buf(want.size() - 5, '\0');
        EXPECT_TRUE(in.read(&buf[0], buf.size()));
        EXPECT_EQ(size_t(in.gcount()), buf.size());
        EXPECT_EQ(buf, want.substr(0, buf.size()));
        EXPECT_FALSE(in.read(&buf[0], 10));
        EXPECT_EQ(in.gcount(), 5);
        in.close();
        close(fds[0]);
        int status;
        waitpid(pid, &status, 0);
        EXPECT_EQ(status, 0);
    }
}

TEST_F(StreamTest, TextWriteExpandsLineFeeds) {
    std::string text = textview(crlflines(3 * 65536 + 7));
    std::string p = path("out");
    OutStream out;
    ASSERT_TRUE(out.open(p.c_str(), false));
    out.write(text.data(), 100);
    for (size_t i = 100; i < 70000; i++) out.put(text[i]);
    out << text.substr(70000, 5);
    out.write(text.data() + 70005, text.size() - 70005);
    out.close();
    EXPECT_TRUE(out.good());
    EXPECT_EQ(readfile(p), crlf(text));
}

// Records go into a text-mode block as writerecord puts them: appended (as
// lines where their last byte is their only 10) while they fit, through the
// stream when not, so that blocks end inside records; the position counts the
// bytes as they land. Each comes from a buffer that has FdBuf::shortcopy
// bytes after it, as a sort buffer has, and the records are shorter and longer
// than that.
TEST_F(StreamTest, TextBlockTakesRecordsTranslated) {
    std::string p = path("out");
    OutStream out;
    ASSERT_TRUE(out.open(p.c_str(), false));
    FdBuf *block = fdbufof(out);
    ASSERT_TRUE(block);
    std::string text = "head\n";
    out << text;  // the first write makes the block
    for (int i = 0; text.size() < 3 * 65536; i++) {
        std::string r = std::string(i % 90, 'x') + std::to_string(i);
        if (i % 3 == 2) r.insert(1, "\n");
        if (i % 7 != 0) r += '\n';
        bool line = i % 2 == 0 && r.find('\n') + 1 == r.size();
        std::vector<char> from(r.begin(), r.end());
        from.resize(r.size() + FdBuf::shortcopy, '?');
        if (!(line ? block->appendline(from.data(), long(r.size()))
                   : block->append(from.data(), long(r.size()))))
            out.write(r.data(), std::streamsize(r.size()));
        text += r;
    }
    EXPECT_EQ(Offset(out.tellp()), Offset(crlf(text).size()));
    out.close();
    EXPECT_TRUE(out.good());
    EXPECT_TRUE(readfile(p) == crlf(text));
}

// Line feeds at every place of a word and of the tail, next to bytes one bit
// away from 10.
TEST(TextMode, TranslateOutAtEveryPlace) {
    for (int len = 0; len <= 20; len++) {
        for (int mask = 0; mask < 8; mask++) {
            std::string s;
            for (int i = 0; i < len; i++)
                s += (i * 5 + mask) % 7 < 2 ? '\n' : char(10 ^ (1 << ((i + mask) % 8)));
            std::vector<char> to(2 * s.size() + 1);
            long n = translateout(s.data(), long(s.size()), to.data());
            EXPECT_EQ(std::string(to.data(), n), crlf(s)) << len << " " << mask;
        }
    }
}

TEST_F(StreamTest, BinaryWriteAndTellp) {
    std::string p = path("out");
    OutStream out;
    ASSERT_TRUE(out.open(p.c_str(), true));
    std::string big(200000, '\n');
    out.write("abc\n", 4);
    EXPECT_EQ(Offset(out.tellp()), 4);
    out.write(big.data(), big.size());
    EXPECT_EQ(Offset(out.tellp()), 200004);
    out.seekp(2);
    out.write("XY", 2);
    EXPECT_EQ(Offset(out.tellp()), 4);
    out.close();
    EXPECT_TRUE(out.good());
    EXPECT_EQ(readfile(p), "abXY" + big);
}

// The kernel copy lands its bytes after what was pending and makes the cut
// the first write would make, over a reservation too; where it does not
// apply (text mode, bytes read ahead) it copies nothing and leaves both
// streams as they were, for the ordinary copy.
TEST_F(StreamTest, KernelCopyKeepsTheOutputsState) {
    std::string body(300000, '\n');
    for (size_t i = 0; i < body.size(); i += 7) body[i] = char('a' + i % 26);
    writefile(path("in"), body);
    struct Case {
        bool reserve;
        bool textout;
        bool readahead;
        Offset copied;
    } cases[] = {{false, false, false, 300000}, {true, false, false, 300000},
                 {false, true, false, 0}, {false, false, true, 0}};
    for (const Case &c : cases) {
        std::string p = path("out");
        writefile(p, std::string(400000, 'o'));
        OutStream out;
        ASSERT_TRUE(out.open(p.c_str(), !c.textout));
        if (c.reserve) {
            ASSERT_TRUE(reserveoutput(out, 4 + Offset(body.size())));
        }
        out.write("head", 4);
        InStream in;
        ASSERT_TRUE(in.open(path("in").c_str(), true));
        std::string got;
        if (c.readahead) got += char(in.get());
        EXPECT_EQ(copybykernel(in, out), c.copied) << c.reserve << c.textout << c.readahead;
        // The ordinary copy goes on from where the kernel stopped.
        got += readall(in, 50000);
        out.write(got.data(), got.size());
        out.close();
        EXPECT_TRUE(out.good());
        std::string want = "head" + body;
        EXPECT_TRUE((c.textout ? textview(readfile(p)) : readfile(p)) == want)
            << c.reserve << c.textout << c.readahead;
    }
}

TEST_F(StreamTest, SeekThenReadAndTellg) {
    std::string raw;
    for (int i = 0; i < 300000; i++) raw += char(i * 7 + i / 256);
    std::string p = path("in");
    writefile(p, raw);
    InStream in;
    ASSERT_TRUE(in.open(p.c_str(), true));
    char buf[40000];
    for (Offset at : {Offset(250000), Offset(5), Offset(65530), Offset(0), Offset(299990)}) {
        in.clear();
        in.seekg(at);
        in.read(buf, sizeof buf);
        size_t want = raw.size() - at < sizeof buf ? raw.size() - at : sizeof buf;
        ASSERT_EQ(size_t(in.gcount()), want) << "at " << at;
        EXPECT_EQ(std::string(buf, want), raw.substr(at, want)) << "at " << at;
    }
    in.clear();
    in.seekg(1000);
    in.read(buf, 10);
    EXPECT_EQ(Offset(in.tellg()), 1010);
    in.seekg(Offset(3), std::ios_base::cur);
    in.read(buf, 1);
    EXPECT_EQ(buf[0], raw[1013]);
}

TEST_F(StreamTest, WriteErrorMakesStreamBad) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    OutStream small;
    ASSERT_TRUE(small.open("/dev/full", true));
    small << "x\n";
    EXPECT_TRUE(small.good());
    small.flush();
    EXPECT_TRUE(small.bad());

    // The block takes records once the first write made it, and nothing
    // more once a write has failed. The records lie in a buffer with the
    // spare bytes of a sort buffer.
    OutStream appended;
    ASSERT_TRUE(appended.open("/dev/full", true));
    FdBuf *buf = fdbufof(appended);
    ASSERT_TRUE(buf);
    std::vector<char> x(2 + FdBuf::shortcopy, 'x'), y(2 + FdBuf::shortcopy, 'y');
    x[1] = y[1] = '\n';
    EXPECT_FALSE(buf->append(x.data(), 2));
    appended << "x\n";
    EXPECT_TRUE(buf->append(x.data(), 2));
    appended.flush();
    EXPECT_TRUE(appended.bad());
    EXPECT_FALSE(buf->append(y.data(), 2));

    OutStream big;
    ASSERT_TRUE(big.open("/dev/full", true));
    std::string block(100000, 'b');
    big.write(block.data(), block.size());
    EXPECT_TRUE(big.bad());

    // A failure that only shows at close is reported too.
    OutStream atclose;
    ASSERT_TRUE(atclose.open("/dev/full", false));
    atclose << "pending\n";
    atclose.close();
    EXPECT_TRUE(atclose.bad());
}

TEST_F(StreamTest, ClosedPipeIsAWriteErrorWhenTheSignalIsIgnored) {
    EXPECT_EXIT(
        {
            initstandardstreams();
            signal(SIGPIPE, SIG_IGN);
            int fds[2];
            if (pipe(fds) != 0) _exit(2);
            close(fds[0]);
            OutStream out;
            out.attach(fds[1], true);
            out << "lost" << std::flush;
            _exit(out.bad() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StreamTest, OpenFailures) {
    InStream in;
    EXPECT_FALSE(in.open(path("missing").c_str(), true));
    EXPECT_TRUE(in.fail());
    EXPECT_NE(access(path("missing").c_str(), F_OK), 0);
    OutStream out;
    EXPECT_FALSE(out.open(path("nodir/out").c_str(), true));
    EXPECT_TRUE(out.fail());
}

TEST_F(StreamTest, ReadErrorIsTellableFromTheEnd) {
    // A directory opens at the system level but cannot be read: open refuses
    // it, and an attached descriptor of one shows the failure.
    InStream refused;
    EXPECT_FALSE(refused.open(dir.c_str(), true));
    int fd = ::open(dir.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    InStream in;
    in.attach(fd, true);
    char buf[10];
    EXPECT_FALSE(in.read(buf, sizeof buf));
    EXPECT_TRUE(readfailed(in));
    ::close(fd);

    std::string p = path("in");
    writefile(p, "abc");
    InStream ok;
    ASSERT_TRUE(ok.open(p.c_str(), true));
    EXPECT_FALSE(ok.read(buf, sizeof buf));
    EXPECT_FALSE(readfailed(ok));
    std::istringstream other("x");
    EXPECT_FALSE(readfailed(other));
}

TEST(StandardStreams, ErrorStreamIsTextModeAndUnitBuffered) {
    // _exit flushes nothing, so only what each insertion flushed arrives.
    EXPECT_EXIT(
        {
            initstandardstreams();
            std::cerr << "one\n"
                      << "two\n";
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^one\r\ntwo\r\n$");
}

TEST(Assertion, WritesTheConditionAndEndsWithStatus3WithoutFlushing) {
    std::string dir = makescratchdir();
    std::string p = dir + "/pending";
    EXPECT_EXIT(
        {
            OutStream out;
            out.open(p.c_str(), true);
            out << "never written";
            tassert(1 + 1 == 3);
        },
        ::testing::ExitedWithCode(3),
        "^Assertion failed: 1 \\+ 1 == 3, file test_platform\\.cpp, line [0-9]+\r\n"
        "Abnormal program termination\r\n$");
    EXPECT_EQ(readfile(p), "");
    EXPECT_EXIT(tasserttext(false, "temp"), ::testing::ExitedWithCode(3),
                "^Assertion failed: temp, file test_platform\\.cpp, line [0-9]+\r\n");
}

// The fuzz targets' hook: the message first, then the hook instead of _exit(3).
TEST(Assertion, HookRunsAfterTheMessage) {
    EXPECT_EXIT(
        {
            asserthook = abort;
            tasserttext(false, "temp");
        },
        ::testing::KilledBySignal(SIGABRT), "^Assertion failed: temp, file test_platform\\.cpp");
}

TEST(MemoryBudget, TakesGivesAndNeverGoesNegative) {
    EXPECT_EQ(freememory(), defaultmemorybudget);
    setmemorybudget(1000);
    takememory(300);
    EXPECT_EQ(freememory(), 700);
    givememory(300);
    EXPECT_EQ(freememory(), 1000);
    takememory(5000);
    EXPECT_EQ(freememory(), 0);

    setmemorybudget(1000);
    EXPECT_EQ(budgetalloc(1001), nullptr);
    EXPECT_EQ(freememory(), 1000);
    void *p = budgetalloc(1000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(freememory(), 0);
    budgetfree(p, 1000);
    EXPECT_EQ(freememory(), 1000);

    setmemorybudget(INT32_MAX - 10);
    givememory(100);
    EXPECT_EQ(freememory(), INT32_MAX);
    setmemorybudget(defaultmemorybudget);
}

TEST(CollatingTable, AnswerLocatesTheWeights) {
    CHAR answer[5] = {0, 0, 0, 0, 0};
    ASSERT_TRUE(requestcollatingtable(answer));
    EXPECT_EQ(answer[0], 6);
    const CHAR *table = locatetable(answer + 1);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0] | (table[1] << 8), 256);
    const CHAR *w = table + 2;
    struct {
        int byte, weight;
    } cases[] = {{0, 0},     {'0', '0'}, {'A', 'A'}, {'a', 'A'}, {'z', 'Z'}, {'[', '['}, {128, 'C'},
                 {131, 'A'}, {134, 'A'}, {141, 'I'}, {144, 'E'}, {152, 'Y'}, {154, 'U'}, {155, 155},
                 {159, 159}, {160, 'A'}, {164, 'N'}, {165, 'N'}, {166, 166}, {255, 255}};
    for (auto c : cases) EXPECT_EQ(w[c.byte], c.weight) << "byte " << c.byte;
}

}  // namespace

namespace {

int ownnice() {
    return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
}

// What a thread that startthread began saw first: its signal mask; and the
// nice value it ended with after raising its own to start from, then
// yielding.
struct ThreadView {
    sigset_t mask;
    int start;
    int after;
};

void *lookaround(void *arg) {
    ThreadView *v = static_cast<ThreadView *>(arg);
    pthread_sigmask(SIG_BLOCK, nullptr, &v->mask);
    if (v->start > ownnice()) setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), v->start);
    yieldtoothers();
    v->after = ownnice();
    return nullptr;
}

}  // namespace

// A worker never runs a handler: every signal the system lets a thread block
// is blocked from the thread's first instruction, and its creator has its
// own mask back. A worker yields a few steps from the nice value it starts
// with (the process's, under nice -n 19 too), never above it.
TEST(Threads, StartBlockedAndYieldBelowTheProcesssNice) {
    sigset_t before, after;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    struct {
        int start, expected;
    } cases[] = {{ownnice(), std::min(ownnice() + 5, 19)}, {12, 17}, {17, 19}, {19, 19}};
    for (const auto &c : cases) {
        if (c.start < ownnice()) continue;
        ThreadView v{};
        v.start = c.start;
        pthread_t t;
        ASSERT_TRUE(startthread(&t, lookaround, &v, 256 * 1024));
        jointhread(t);
        EXPECT_EQ(v.after, c.expected) << "from nice " << c.start;
        for (int sig = 1; sig < SIGRTMAX; sig++) {
            // The C library keeps two real-time signals of its own unblockable.
            if (sig == SIGKILL || sig == SIGSTOP || (sig >= 32 && sig < SIGRTMIN)) continue;
            EXPECT_TRUE(sigismember(&v.mask, sig)) << "signal " << sig;
        }
    }
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    for (int sig = 1; sig < SIGRTMAX; sig++)
        EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << "signal " << sig;
}
