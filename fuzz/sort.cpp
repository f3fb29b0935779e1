// Fuzz target: the sort itself, in-process, under a lowered memory budget so
// that the external road and several merge passes are reached.
//
// The input chooses a record description (lines, -C with any byte, -F with
// field lengths, or -E with a pattern of @x fields, anchored or not), keys
// (-S -I -L -N -R, -O with a column, -M with several keys), a memory budget
// and the records: its remaining bytes, optionally followed by rotated
// copies of them up to a few hundred kilobytes. The options go through the
// command line as tarvo reads it.
//
// A successful sort must write a permutation of the input's records, sorted
// under the installed keys: each pair of neighbours in order by the
// program's own comparison (where -L decides by place, in input order) and,
// where every key orders by byte values, by an independent one. The records are found by a splitter of this file, not
// the program's finders. A fatal error must have the system's form and be
// one the input can cause. No intermediate file may be left: the sorts run in
// a private directory made at start and removed at exit (or, after a
// sanitizer report, by the next run).
#include <errno.h>
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "compare/compare.h"
#include "fuzz/harness.h"
#include "platform/memory.h"
#include "search/search.h"
#include "tarvo/threads/loader.h"
#include "tarvo/threads/pass.h"
#include "tarvo/intermediate.h"
#include "tarvo/options.h"
#include "tests/support/state.h"
#include "tarvo/runflow.h"

extern const char usage[];
const char usage[] =
    "\nUsage:\n TARVO [-{H|?|R|B}] [-{I|L|N|S}] [-{C|F|E} SEP] [-O COL] [-M SPEC] [IN [OUT]]\n";

namespace {

const size_t largeinput = 300000;
const size_t smallinput = 40000;

std::string privatedir;
int homefd = -1;

void removeprivatedir() {
    if (privatedir.empty()) return;
    unlink((privatedir + "/" + intermediatewrite).c_str());
    unlink((privatedir + "/" + intermediateread).c_str());
    rmdir(privatedir.c_str());
    privatedir.clear();
}

// The names left in the private directory.
std::string leftovers() {
    std::string names;
    DIR *d = opendir(privatedir.c_str());
    if (!d) return "cannot read " + privatedir;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names += std::string(e->d_name) + " ";
    }
    closedir(d);
    return names;
}

// The record description the input chose, as this file understands it.
enum Kind { LINES, SEPARATOR, LENGTHS, PATTERN };

struct Description {
    Kind kind = LINES;
    CHAR separator = '\n';
    std::vector<Int> lengths;  // LENGTHS: boundaries, entry 0 is 0
    std::vector<CHAR> ends;    // PATTERN: the byte x of each @x
    bool anchored = false;
    Int fields() const {
        if (kind == LENGTHS) return Int(lengths.size() - 1);
        if (kind == PATTERN) return Int(ends.size());
        return 1;
    }
};

// A record found by the splitter: its bytes and its field boundaries.
struct Record {
    size_t offset;  // where it starts in the data split
    std::string bytes;
    std::vector<Int> plen;
};

std::string hexescape(CHAR c) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("\\") + digits[c >> 4] + digits[c & 15];
}

// The words of the command line, and the description they give.
std::vector<std::string> choosewords(FuzzedDataProvider &in, Description &d) {
    std::vector<std::string> words;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: break;
        case 1:
            d.kind = SEPARATOR;
            d.separator = in.ConsumeIntegral<uint8_t>();
            words = {"-C", hexescape(d.separator)};
            break;
        case 2: {
            d.kind = LENGTHS;
            d.lengths = {0};
            std::string spec;
            int n = in.ConsumeIntegralInRange<int>(1, 4);
            for (int i = 0; i < n; i++) {
                int len = in.ConsumeIntegralInRange<int>(i == 0 ? 1 : 0, 40);
                spec += (i ? ":" : "") + std::to_string(len);
                d.lengths.push_back(Int(d.lengths.back() + len));
            }
            words = {"-F", spec};
            break;
        }
        case 3: {
            d.kind = PATTERN;
            d.anchored = in.ConsumeBool();
            std::string pattern = d.anchored ? "^" : "";
            int n = in.ConsumeIntegralInRange<int>(1, 4);
            for (int i = 0; i < n; i++) {
                CHAR x = in.ConsumeIntegral<uint8_t>();
                d.ends.push_back(x);
                pattern += "@" + hexescape(x);
            }
            words = {"-E", pattern};
            break;
        }
    }
    // Keys: a few single-letter options, then maybe -O and -M, in any order
    // the bytes give.
    int nkeys = in.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < nkeys; i++) {
        switch (in.ConsumeIntegralInRange<int>(0, 6)) {
            case 0: words.push_back("-S"); break;
            case 1: words.push_back("-I"); break;
            case 2: words.push_back("-L"); break;
            case 3: words.push_back("-N"); break;
            case 4: words.push_back("-R"); break;
            case 5: words.push_back("-O" + std::to_string(in.ConsumeIntegralInRange<int>(1, 12))); break;
            case 6: {
                std::string spec;
                int k = in.ConsumeIntegralInRange<int>(1, 4);
                for (int j = 0; j < k; j++) {
                    spec += std::to_string(in.ConsumeIntegralInRange<int>(0, d.fields() - 1));
                    int letters = in.ConsumeIntegralInRange<int>(1, 2);
                    for (int l = 0; l < letters; l++) spec += "SILNRs"[in.ConsumeIntegralInRange<int>(0, 5)];
                }
                words.push_back("-M");
                words.push_back(spec);
                break;
            }
        }
    }
    words.push_back("in");
    words.push_back("out");
    return words;
}

Long choosebudget(FuzzedDataProvider &in) {
    static const Long budgets[] = {defaultmemorybudget, 200000, 100000, 60000, 40000, 25000};
    int pick = in.ConsumeIntegralInRange<int>(0, 7);
    if (pick < 6) return budgets[pick];
    return in.ConsumeIntegralInRange<Long>(10000, 150000);
}

// The input: the remaining bytes, then copies of them rotated by growing
// amounts, so that a short fuzz input makes a long sort input of distinct
// records.
std::string chooseinput(FuzzedDataProvider &in) {
    // Most inputs stay small, which keeps the fuzzer fast; a low budget takes
    // them through several merge passes all the same.
    size_t maxinput = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? largeinput : smallinput;
    int copies = in.ConsumeIntegralInRange<int>(0, 255);
    std::string body = in.ConsumeRemainingBytesAsString();
    std::string input = body;
    for (int i = 1; i <= copies && !body.empty() && input.size() + body.size() <= maxinput; i++) {
        size_t r = (size_t(i) * 7919) % body.size();
        input += body.substr(r) + body.substr(0, r);
    }
    return input;
}

// Splits data into records as the description defines them, appending to
// records; false when bytes remain at the end that make no record (the
// separator descriptions complete a last record instead, as the sort does).
// Pattern searches that cost more than budget steps make the result
// inconclusive (*conclusive false).
bool split(const Description &d, const std::string &data, std::vector<Record> &records,
           bool *conclusive) {
    size_t s = 0, n = data.size();
    long budget = 50000000;
    *conclusive = true;
    while (s < n) {
        Record r;
        r.plen.push_back(0);
        size_t end = 0;
        if (d.kind == LINES || d.kind == SEPARATOR) {
            CHAR sep = d.kind == LINES ? '\n' : d.separator;
            size_t hit = data.find(char(sep), s);
            r.bytes = hit == std::string::npos ? data.substr(s) + char(sep) : data.substr(s, hit + 1 - s);
            r.plen.push_back(Int(r.bytes.size()));
            end = hit == std::string::npos ? n : hit + 1;
        } else if (d.kind == LENGTHS) {
            if (n - s < size_t(d.lengths.back())) return false;
            end = s + d.lengths.back();
            r.bytes = data.substr(s, end - s);
            r.plen.assign(d.lengths.begin(), d.lengths.end());
        } else {
            // [^x]*x for each @x: a zero byte stops the run; the first
            // complete match from s on, or from s alone when anchored.
            // Where each field ends only grows with the start of the match,
            // so a search that met the end of the data fails from every later
            // start too, and one stopped by a zero at z fails from every
            // start up to z, unless an earlier field may run over zeros (its
            // x is zero itself).
            bool zeroend = std::find(d.ends.begin(), d.ends.end(), 0) != d.ends.end();
            bool found = false;
            std::vector<size_t> marks;
            for (size_t p = s; p < n && !found;) {
                if (d.anchored && p != s) break;
                size_t q = p;
                marks.clear();
                found = true;
                for (CHAR x : d.ends) {
                    size_t from = q;
                    while (q < n && data[q] != 0 && CHAR(data[q]) != x) q++;
                    budget -= long(q - from) + 1;
                    if (q < n && CHAR(data[q]) == x) {
                        marks.push_back(++q);
                    } else {
                        found = false;
                        break;
                    }
                }
                if (budget < 0) {
                    *conclusive = false;
                    return true;
                }
                if (found) break;
                if (q >= n) return false;
                p = zeroend ? p + 1 : q + 1;
            }
            if (!found) return false;
            end = marks.back();
            r.bytes = data.substr(s, end - s);
            for (size_t m : marks) r.plen.push_back(Int(m - s));
        }
        r.offset = s;
        records.push_back(r);
        s = end;
    }
    return true;
}

// Byte order of field n of two records from the column offset on (-O) or of
// the whole field, as the byte-value orderings are defined: when either
// field has nothing left after the offset, the lengths decide.
int byteorder(const Record &a, const Record &b, Int n, int offset) {
    int lena = a.plen[n + 1] - a.plen[n] - offset, lenb = b.plen[n + 1] - b.plen[n] - offset;
    if (lena <= 0 || lenb <= 0) return (lena > lenb) - (lena < lenb);
    std::string fa = a.bytes.substr(a.plen[n] + offset, lena);
    std::string fb = b.bytes.substr(b.plen[n] + offset, lenb);
    return fa.compare(fb) < 0 ? -1 : (fa == fb ? 0 : 1);
}

// The independent order when every key orders by byte values; 0 (no
// opinion) as soon as one key does not.
int independentorder(const Record &a, const Record &b) {
    for (Int i = 0; i < ncomparators; i++) {
        const InstalledComparator &key = installedcomparators[i];
        int r;
        if (key.compare == compareascii)
            r = byteorder(a, b, key.field, 0);
        else if (key.compare == compareasciifrom)
            r = byteorder(a, b, key.field, columnoffset);
        else
            return 0;
        if (r != 0) return key.reverse ? -r : r;
    }
    return 0;
}

std::string show(const Record &r) {
    std::string s;
    for (unsigned char c : r.bytes) {
        if (c >= 32 && c < 127) s += char(c);
        else s += hexescape(c);
    }
    return s;
}

void checkoutput(const Description &d, const std::string &input, const std::string &output) {
    std::vector<Record> in, out;
    bool conclusive, outconclusive;
    bool whole = split(d, input, in, &conclusive);
    fuzzcheck(whole, "the sort succeeded on an input with an incomplete last record");
    fuzzcheck(split(d, output, out, &outconclusive), "the output ends in an incomplete record");
    if (!conclusive || !outconclusive) {
        std::string a = input, b = output;
        if (d.kind == LINES || d.kind == SEPARATOR) {
            if (!a.empty() && CHAR(a.back()) != (d.kind == LINES ? '\n' : d.separator))
                a += char(d.kind == LINES ? '\n' : d.separator);
        }
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        fuzzcheck(a == b, "the output is not a permutation of the input's bytes");
        return;
    }
    std::vector<std::string> inbytes, outbytes;
    for (const Record &r : in) inbytes.push_back(r.bytes);
    for (const Record &r : out) outbytes.push_back(r.bytes);
    std::sort(inbytes.begin(), inbytes.end());
    std::sort(outbytes.begin(), outbytes.end());
    fuzzcheck(inbytes == outbytes, "the output is not a permutation of the input's records: " +
                                       std::to_string(in.size()) + " in, " +
                                       std::to_string(out.size()) + " out");
    // The tie rule of -L orders records by their places in the input (in
    // reverse under -R). Records of the same bytes cannot be told apart in
    // the output, so each bytes stands for the places of all its copies: a
    // pair that the places decide must be in an order that some copy of
    // each allows, and identical neighbours in either.
    struct Places {
        size_t first, last;
    };
    std::unordered_map<std::string, Places> places;
    for (size_t i = 0; i < in.size(); i++) {
        auto it = places.find(in[i].bytes);
        if (it == places.end()) places.emplace(in[i].bytes, Places{i, i});
        else it->second.last = i;
    }
    std::vector<CHAR> placed(output.begin(), output.end());
    // In this copy each record lies after its predecessor: places counted up
    // from its start ask for the pair in output order, counted down for the
    // other.
    const Placing forward = {placed.data(), 0, false};
    const Placing backward = {placed.data(), 0, true};
    for (size_t i = 1; i < out.size(); i++) {
        Record &a = out[i - 1], &b = out[i];
        Int inorder = compareinstalled(Line(&placed[a.offset], a.plen.data(), &forward),
                                       Line(&placed[b.offset], b.plen.data(), &forward));
        Int reversed = compareinstalled(Line(&placed[a.offset], a.plen.data(), &backward),
                                        Line(&placed[b.offset], b.plen.data(), &backward));
        Int r = inorder;
        if (inorder != reversed) {
            const Places &pa = places[a.bytes], &pb = places[b.bytes];
            bool aearlier = pa.first < pb.last, alater = pa.last > pb.first;
            r = (a.bytes == b.bytes || (inorder <= 0 && aearlier) || (reversed <= 0 && alater)) ? 0 : 1;
        }
        fuzzcheck(r <= 0,
                  "out of order by the program's comparison at record " + std::to_string(i) +
                      (inorder != reversed ? " (by places in the input)" : "") + ":\n" + show(a) +
                      "\n" + show(b));
        fuzzcheck(independentorder(a, b) <= 0,
                  "out of order by byte values at record " + std::to_string(i) + ":\n" + show(a) +
                      "\n" + show(b));
    }
}

// Fatal errors that an input of this target can cause, and whether this one
// could have. The rest (including "Records split differently when read
// back", which records of @x fields cannot cause) are faults.
void checkfatal(const Description &d, const std::string &input, const std::string &err, Long budget) {
    size_t end = err.size() - strlen(usage) - 1;
    size_t start = err.rfind('\n', end - 1);
    std::string message = err.substr(start == std::string::npos ? 0 : start + 1, end - start - 1);
    static const char *const memory[] = {"Not enough memory for a sort buffer",
                                         "not enough memory for merging",
                                         "Not enough memory for copying",
                                         "Too many records for available memory"};
    for (const char *m : memory)
        if (message == m) return;
    // Each @x is a closure, and each closure's memo takes 4 KB of the budget.
    if (message.compare(0, 35, "Not enough memory for expression : ") == 0) {
        fuzzcheck(d.kind == PATTERN && budget < 4096 * Long(d.ends.size()), message);
        return;
    }
    std::vector<Record> records;
    bool conclusive;
    bool whole = split(d, input, records, &conclusive);
    if (message == "Records do not correspond to description") {
        fuzzcheck(d.kind == LENGTHS || d.kind == PATTERN, message);
        fuzzcheck(!whole || !conclusive || d.kind == PATTERN, "every record is complete");
        return;
    }
    if (message == "Records too big (>32K) or not according to description") {
        if (d.kind == PATTERN) return;  // a search may exceed the matcher's bound
        // Some record must be as long as the smallest buffer made.
        size_t longest = 0;
        for (const Record &r : records) longest = std::max(longest, r.bytes.size());
        long smallest = 32000;
        const char tag[] = "lenght of charbuf :";
        for (size_t at = err.find(tag); at != std::string::npos; at = err.find(tag, at + 1))
            smallest = std::min(smallest, atol(err.c_str() + at + strlen(tag)));
        fuzzcheck(long(longest) >= smallest || !whole,
                  message + ": longest record " + std::to_string(longest) + ", smallest buffer " +
                      std::to_string(smallest));
        return;
    }
    fuzzfail("unexpected fatal error", message);
}

// A run that a sanitizer report ends never gets to its exit handlers, and
// its private directory stays behind. Each directory's name carries the
// process number of its run; those whose run is gone are removed here, with
// the intermediate files they may hold.
void removeorphans(const std::string &base) {
    DIR *d = opendir(base.c_str());
    if (!d) return;
    const char prefix[] = "tarvo-fuzz-";
    while (struct dirent *e = readdir(d)) {
        if (strncmp(e->d_name, prefix, strlen(prefix)) != 0) continue;
        long pid = atol(e->d_name + strlen(prefix));
        if (pid <= 0 || kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        std::string dir = base + "/" + e->d_name;
        unlink((dir + "/" + intermediatewrite).c_str());
        unlink((dir + "/" + intermediateread).c_str());
        rmdir(dir.c_str());
    }
    closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzhooks();
    const char *tmpdir = getenv("TMPDIR");
    std::string base = tmpdir && *tmpdir ? tmpdir : "/tmp";
    removeorphans(base);
    std::string templ = base + "/tarvo-fuzz-" + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) fuzzfail("mkdtemp", templ);
    privatedir = buf.data();
    homefd = open(".", O_RDONLY | O_DIRECTORY);
    // Taken here, in the private directory, so that the program's own exit
    // handler, which removes the intermediate files of the current directory,
    // is registered before ours and runs after it, in a directory that is
    // gone by then.
    if (homefd < 0 || chdir(privatedir.c_str()) != 0) fuzzfail("chdir", privatedir);
    {
        Captured streams;
        ownintermediates();
    }
    if (fchdir(homefd) != 0) fuzzfail("fchdir");
    atfuzzend(removeprivatedir);
    // Threads for the small sorts of the fuzzer too: any budget, and pieces
    // of the last pass from 16 KB.
    threadlimits.leastbudget = 0;
    threadlimits.workersmemory = 64L * 1024 * 1024;
    threadlimits.piecebytes = 16 * 1024;
    // And loaders enough to hand runs over, however few the CPUs.
    loaderlimits.threads = 3;
    return 0;
}

struct Sorted {
    int status = 0;
    std::string err;
    std::string out;
    bool stdoutwritten = false;
};

// One sort of input in the private directory, on one CPU when single, with
// what it leaves undone by an end of the program undone here. The sort's
// state (its keys) stays for the checks; resetsortstate ends it.
// (The words are its own: reading the command line may change them.)
Sorted sortonce(std::vector<std::string> words, const std::string &input, Long budget, bool single) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("tarvo"));
    for (std::string &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    cpu_set_t saved;
    sched_getaffinity(0, sizeof saved, &saved);
    if (single) {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &saved)) {
                CPU_SET(c, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
    }
    Sorted r;
    std::istringstream in(input);
    std::ostringstream out;
    if (chdir(privatedir.c_str()) != 0) fuzzfail("chdir", privatedir);
    {
        Captured streams;
        try {
            // The budget first, as if the machine had no more: the matcher
            // takes its memo from it while the options are read.
            setmemorybudget(budget);
            installdefaultcomparator();
            const char *inname, *outname;
            readcommandline(int(argv.size() - 1), argv.data(), &inname, &outname);
            checkcommandline(inname, outname);
            runsort(&in, &out);
        } catch (const ProgramEnd &e) {
            r.status = e.status;
        }
        r.err = streams.err();
        r.stdoutwritten = !streams.out().empty();
    }
    r.out = out.str();
    sched_setaffinity(0, sizeof saved, &saved);
    // Back home before any check: a failed check writes its input where the
    // fuzzer was told, which may be a path relative to the starting directory.
    if (fchdir(homefd) != 0) fuzzfail("fchdir");
    if (r.status == 0) {
        fuzzcheck(leftovers().empty(), leftovers());
    } else {
        // What the program's exit would have removed.
        unlink((privatedir + "/" + intermediatewrite).c_str());
        unlink((privatedir + "/" + intermediateread).c_str());
    }
    return r;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider provider(data, size);
    Description d;
    std::vector<std::string> words = choosewords(provider, d);
    Long budget = choosebudget(provider);
    std::string input = chooseinput(provider);

    fuzzcontext = "tarvo";
    for (const std::string &w : words) fuzzcontext += " " + w;
    fuzzcontext += ", budget " + std::to_string(budget) + ", input " + std::to_string(input.size());
    // On all the CPUs there are (merge passes on threads), then on one: the
    // same status, trace and records.
    Sorted single = sortonce(words, input, budget, true);
    resetsortstate();
    Sorted sorted = sortonce(words, input, budget, false);
    if (!(single.status == sorted.status && single.err == sorted.err && single.out == sorted.out)) {
        size_t at = 0;
        while (at < single.err.size() && at < sorted.err.size() && single.err[at] == sorted.err[at]) at++;
        size_t from = at > 300 ? at - 300 : 0;
        fuzzfail("threads changed the result",
                 "status " + std::to_string(sorted.status) + " against " + std::to_string(single.status) +
                     ", standard error from byte " + std::to_string(from) + ":\n--- on threads:\n" +
                     sorted.err.substr(from, 2500) + "\n--- on one:\n" + single.err.substr(from, 2500));
    }
    int status = sorted.status;
    const std::string &err = sorted.err;
    std::ostringstream out(sorted.out);
    fuzzcheck(!sorted.stdoutwritten, "standard output was written");
    if (status == 0) {
        checkoutput(d, input, out.str());
    } else {
        fuzzcheck(status == 1 && fatalform(err, usage), err.substr(err.size() > 2000 ? err.size() - 2000 : 0));
        checkfatal(d, input, err, budget);
        fuzzcheck(leftovers().empty(), leftovers());
    }
    resetsortstate();
    return 0;
}
