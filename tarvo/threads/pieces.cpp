// The cut of the last pass into pieces.
#include "tarvo/threads/pieces.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "compare/compare.h"
#include "search/search.h"

namespace {

// The records of the read side, read where a search asks for them, block
// bytes at a time.
class RecordReader {
  public:
    RecordReader(int fd, Offset block) : fd(fd), block(block), chunk(block / 4), bytes(block) {}

    // The start of the record that holds the byte at, in a run part that
    // starts with a record at lo; -1 when reading fails.
    Offset startof(Offset lo, Offset at) {
        while (at > lo) {
            Offset from = at - chunk < lo ? lo : at - chunk;
            if (!read(from, at - from)) return -1;
            const void *p = memrchr(data, separator, size_t(at - from));
            if (p) return from + (static_cast<const CHAR *>(p) - data) + 1;
            at = from;
        }
        return lo;
    }
    // Reads the record at start, which ends before hi, into record; false
    // when it cannot be read or is no record.
    bool recordat(Offset start, Offset hi, std::string *record) {
        record->clear();
        for (Offset at = start; at < hi && record->size() <= 32768;) {
            Offset n = hi - at < chunk ? hi - at : chunk;
            if (!read(at, n)) return false;
            const void *p = memchr(data, separator, size_t(n));
            size_t take = p ? size_t(static_cast<const CHAR *>(p) - data) + 1 : size_t(n);
            record->append(reinterpret_cast<const char *>(data), take);
            if (p) return true;
            at += n;
        }
        return false;
    }

  private:
    // Points data at the n bytes at at (n at most chunk).
    bool read(Offset at, Offset n) {
        if (at < from || at + n > to) {
            Offset start = at + n / 2 - block / 2;
            if (start < 0) start = 0;
            ssize_t got = pread(fd, bytes.data(), size_t(block), start);
            from = start;
            to = got < 0 ? start : start + got;
            if (at + n > to) return false;
        }
        data = bytes.data() + (at - from);
        return true;
    }
    int fd;
    const Offset block;
    const Offset chunk;  // the most a step reads: a quarter of the block
    std::vector<CHAR> bytes;
    Offset from = 0, to = 0;  // the block bytes holds
    const CHAR *data = nullptr;
};

// lessthan on records held as strings of one field (the key table may name
// no other: checkkeyfields).
bool recordless(const std::string &a, const std::string &b) {
    Int pa[fieldsinrecordsize + 1], pb[fieldsinrecordsize + 1];
    pa[0] = pb[0] = 0;
    for (Int k = 1; k <= fieldsinrecordsize; k++) {
        pa[k] = Int(a.size());
        pb[k] = Int(b.size());
    }
    Line x(reinterpret_cast<CHAR *>(const_cast<char *>(a.data())), pa);
    Line y(reinterpret_cast<CHAR *>(const_cast<char *>(b.data())), pb);
    return lessthan(x, y);
}

}  // namespace

bool splittable() {
    if (finder != findchar || nfields != 1 || ncomparators == 0) return false;
    for (Int k = 0; k < ncomparators; k++)
        if (installedcomparators[k].compare == comparecollating) return false;
    return true;
}

namespace {

// The first record of the sorted run part [lo, hi) that is not less than
// key; -1 when the records cannot be read.
Offset lowerbound(RecordReader &reader, Offset lo, Offset hi, const std::string &key) {
    std::string record;
    while (lo < hi) {
        Offset start = reader.startof(lo, lo + (hi - lo) / 2);
        if (start < 0 || !reader.recordat(start, hi, &record)) return -1;
        if (recordless(record, key))
            lo = start + Offset(record.size());
        else
            hi = start;
    }
    return lo;
}

struct Sample {
    std::string record;
    Offset weight;  // the bytes of its run it stands for
    Offset start;   // where it stands in its run
    Int run;
};

}  // namespace

namespace {

// Samples a run may give within samplebytes, judged by the record in the
// middle of each run (they are whole records, and records may be long);
// 0 when the runs cannot be read.
long samplesperrun(RecordReader &reader, const Offset *points, Int nruns, long samplebytes) {
    long seen = 0;
    std::string record;
    for (Int r = 0; r < nruns; r++) {
        Offset lo = points[r], hi = points[r + 1];
        Offset start = reader.startof(lo, lo + (hi - lo) / 2);
        if (start < 0 || !reader.recordat(start, hi, &record)) return 0;
        seen += long(record.size() + sizeof(Sample));
    }
    // Twice the room, for records longer than the ones seen.
    return samplebytes / (2 * (seen + 1));
}

// The bytes a record of a piece of bytes bytes whose samples are [from,
// to) holds, where they show records shorter than estimate; else 0. A run
// is sorted, so the records a sample stands for are of its kind: a piece of
// the empty lines of real text holds a record a byte, and its hand-back is
// planned for them from the start instead of outgrowing the bound.
Offset perrecord(const std::vector<Sample> &samples, size_t from, size_t to, Offset bytes,
                 Int estimate) {
    double records = 0;
    for (size_t k = from; k < to; k++)
        records += double(samples[k].weight) / double(samples[k].record.size());
    if (records < 1) return 0;
    Offset per = Offset(double(bytes) / records);
    if (per < 1) per = 1;
    return per < estimate ? per : 0;
}

// The steps of a search come closer and closer: the bytes around each are
// read in one block, which serves the steps that follow while they fall
// inside it (a read of the system each costs more than its bytes). A sample
// stands alone, and most records are short: its block is small.
const Offset searchblock = 16 * 1024;
const Offset sampleblock = 1024;

}  // namespace

bool planpieces(Pass &pass, const Offset *points, Int nruns, int npieces, int fd,
                long samplebytes) {
    RecordReader reader(fd, sampleblock), searcher(fd, searchblock);
    long perrun = samplesperrun(reader, points, nruns, samplebytes);
    if (perrun > 4 * npieces) perrun = 4 * npieces;
    // Four samples a piece at least, over all runs.
    if (perrun * nruns < 4L * npieces) npieces = int(perrun * nruns / 4);
    if (npieces < 2) return false;
    std::vector<Sample> samples;
    long held = 0;
    for (Int r = 0; r < nruns; r++) {
        Offset lo = points[r], hi = points[r + 1];
        for (long j = 0; j < perrun; j++) {
            Sample s;
            s.weight = (hi - lo) / perrun;
            s.run = r;
            s.start = reader.startof(lo, lo + (hi - lo) * (2 * j + 1) / (2 * perrun));
            if (s.start < 0 || !reader.recordat(s.start, hi, &s.record)) return false;
            held += long(s.record.capacity() + sizeof(Sample));
            if (held > samplebytes) return false;
            samples.push_back(std::move(s));
        }
    }
    std::stable_sort(samples.begin(), samples.end(), [](const Sample &a, const Sample &b) {
        return recordless(a.record, b.record);
    });
    // Samples that compare equal but differ: a piece will hold such a tie,
    // and the replay could not follow it.
    for (size_t k = 1; k < samples.size(); k++)
        if (samples[k].record != samples[k - 1].record &&
            !recordless(samples[k - 1].record, samples[k].record))
            return false;
    Offset total = 0;
    for (const Sample &s : samples) total += s.weight;
    // cut[r][t]: where piece t starts in run r.
    std::vector<std::vector<Offset> > cut(size_t(nruns), std::vector<Offset>(size_t(npieces) + 1));
    Offset sum = 0;
    size_t next = 0;
    // The samples before less are less than the key; after: the end of each
    // run's last sample among them. A run's samples stand in key order as in
    // the run, so its cut lies between that end and its next sample.
    size_t less = 0;
    std::vector<Offset> after(points, points + nruns);
    // The samples of piece t: from firstsample[t] on (the first that is not
    // less than its key).
    std::vector<size_t> firstsample(size_t(npieces) + 1, 0);
    firstsample[size_t(npieces)] = samples.size();
    for (int t = 1; t < npieces; t++) {
        while (next < samples.size() && sum + samples[next].weight < total * t / npieces)
            sum += samples[next++].weight;
        const std::string &key = samples[next < samples.size() ? next : samples.size() - 1].record;
        for (; less < samples.size() && recordless(samples[less].record, key); less++)
            after[size_t(samples[less].run)] =
                samples[less].start + Offset(samples[less].record.size());
        firstsample[size_t(t)] = less;
        for (Int r = 0; r < nruns; r++) {
            Offset lo = t == 1 ? points[r] : cut[size_t(r)][size_t(t) - 1];
            if (after[size_t(r)] > lo) lo = after[size_t(r)];
            size_t k = less;
            while (k < samples.size() && samples[k].run != r) k++;
            Offset hi = k < samples.size() ? samples[k].start : points[r + 1];
            Offset at = lowerbound(searcher, lo, hi, key);
            if (at < 0) return false;
            cut[size_t(r)][size_t(t)] = at;
        }
    }
    Offset out = points[0];
    for (int t = 0; t < npieces; t++) {
        Group g;
        g.nruns = nruns;
        g.begin = out;
        for (Int r = 0; r < nruns; r++) {
            Offset from = t == 0 ? points[r] : cut[size_t(r)][size_t(t)];
            Offset to = t == npieces - 1 ? points[r + 1] : cut[size_t(r)][size_t(t) + 1];
            g.bounds.push_back(from);
            g.bounds.push_back(to);
            out += to - from;
        }
        g.end = out;
        g.perrecord = perrecord(samples, firstsample[size_t(t)], firstsample[size_t(t) + 1],
                                g.end - g.begin, pass.estimate);
        // Nothing to merge: the replay passes it without waiting.
        if (emptygroup(g)) g.state = merged;
        pass.groups.push_back(std::move(g));
    }
    return true;
}
