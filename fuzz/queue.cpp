// Fuzz target: a sequence of Put, Get, Mark and Content on a FifoWithMark, as
// queueprobe drives it. A command is carried out only when the queue's can*
// test allows it, as queueprobe does; a model of the design's queue decides
// independently whether the command keeps the protocol, and every answer,
// trace line and refusal of the queue must agree with it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "mergep/mergep.h"

extern const char usage[];
const char usage[] = "Fully interactive";

namespace {

// The design's queue, kept as lists: the points still to read, the size of
// the generation they belong to, and the points written since the last mark.
struct Model {
    std::deque<Offset> unread;
    long generation = fifosize;  // nothing readable, reader past the whole array
    std::vector<Offset> written;

    long readindex() const { return generation - long(unread.size()); }
    bool getkeeps() const { return !unread.empty(); }
    bool putfatal() const { return long(written.size()) >= fifosize; }
    bool putkeeps() const { return long(written.size()) < readindex(); }
    bool markkeeps() const { return generation != 0; }
};

std::string contentof(const Offset *p, Int n) {
    std::string s;
    for (Int i = 0; i < n; i++) s += " " + std::to_string(p[i]);
    return s;
}

std::string contentof(const std::deque<Offset> &d) {
    std::string s;
    for (Offset v : d) s += " " + std::to_string(v);
    return s;
}

void put(FifoWithMark &q, Model &m, Offset v, std::string &trace) {
    fuzzcheck(q.canput() == (m.putkeeps() || m.putfatal()), std::to_string(m.written.size()));
    if (!q.canput()) return;  // "Get before you put"
    if (m.putfatal()) {
        try {
            q.put(v);
        } catch (const ProgramEnd &e) {
            fuzzcheck(e.status == 1, "");
            trace += "Too many records for available memory" + std::string(usage) + "\n";
            throw;
        }
        fuzzfail("put beyond fifosize points went through");
    }
    trace += "new mergepoint " + std::to_string(m.written.size()) + " " + std::to_string(v) + "\n";
    m.written.push_back(v);
    q.put(v);
}

void get(FifoWithMark &q, Model &m, std::string &trace) {
    fuzzcheck(q.canget() == m.getkeeps(), "");
    if (!q.canget()) return;  // "Nothing to get"
    Offset want = m.unread.front();
    trace += "got mergepoint " + std::to_string(m.readindex()) + " : " + std::to_string(want) + "\n";
    m.unread.pop_front();
    Offset got = q.get();
    fuzzcheck(got == want, std::to_string(got) + " for " + std::to_string(want));
}

void mark(FifoWithMark &q, Model &m, std::string &trace) {
    fuzzcheck(q.canmark() == m.markkeeps(), "");
    if (!q.canmark()) return;  // "Nothing to mark"
    trace += "had " + std::to_string(m.generation) + " points, now " +
             std::to_string(m.written.size()) + "\n";
    m.generation = long(m.written.size());
    m.unread.assign(m.written.begin(), m.written.end());
    m.written.clear();
    q.mark();
}

void content(FifoWithMark &q, Model &m) {
    Int n = q.leftbeforemark();
    fuzzcheck(n == Int(m.unread.size()), std::to_string(n));
    fuzzcheck(contentof(q.content(), n) == contentof(m.unread), contentof(m.unread));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzhooks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    FifoWithMark q;
    Model m;
    std::string trace;
    Captured streams;
    try {
        while (in.remaining_bytes() > 0) {
            switch (in.ConsumeIntegralInRange<int>(0, 5)) {
                case 0: put(q, m, in.ConsumeIntegral<int32_t>(), trace); break;
                case 1: get(q, m, trace); break;
                case 2: content(q, m); break;
                case 3: mark(q, m, trace); break;
                case 4: {
                    // Many puts at once, to reach the end of the array.
                    int n = 1 + in.ConsumeIntegralInRange<int>(0, 255) * 41;
                    Offset v = in.ConsumeIntegral<int16_t>();
                    for (int i = 0; i < n && q.canput(); i++) put(q, m, v + i, trace);
                    break;
                }
                case 5:
                    while (q.canget()) get(q, m, trace);
                    break;
            }
        }
    } catch (const ProgramEnd &) {
    }
    fuzzcheck(streams.err() == trace, "");
    return 0;
}
