// Reading the hand-backs of a group, piece after piece.
#include "tarvo/threads/handback.h"

#include <algorithm>
#include <mutex>

HandBacks::HandBacks(Pass &pass, size_t first, size_t end, Int nruns)
    : first(first), end(end), pass(pass), nruns(nruns), freed(first), waited(end - first) {}

namespace {

const size_t block = 32;

}  // namespace

Load HandBacks::load(LoadCursor &c, Int i, size_t room, Int eun, bool atend) {
    Load took{0, 0, 0};
    while (size_t(took.records) < room && c.piece != end) {
        if (emptypart(c.piece, i)) {
            c.piece++;
            continue;
        }
        const RunHandBack &h = part(c.piece, i);
        const uint8_t *lengths = h.lengths.data();
        size_t k = c.record, n = h.lengths.size();
        if (k >= n) {
            c.piece++;
            c.record = c.longpos = 0;
            continue;
        }
        if (n - k > room - size_t(took.records)) n = k + room - size_t(took.records);
        size_t longpos = c.longpos;
        Int bytes = took.bytes, last = took.lastlength;
        // Whole blocks of short records that leave room after them, summed
        // at once; the record that fills the load is found one by one.
        for (; n - k >= block; k += block) {
            unsigned sum = 0, longs = 0;
            for (size_t j = k; j < k + block; j++) {
                sum += lengths[j];
                longs += lengths[j] == longmark;
            }
            if (longs != 0 || bytes + Int(sum) >= eun) break;
            bytes = Int(bytes + Int(sum));
            last = lengths[k + block - 1];
        }
        bool full = false;
        for (; k < n; k++) {
            Int m = lengths[k];
            if (m == longmark) {
                if (longpos >= h.longlengths.size()) throw Mismatch();
                m = h.longlengths[longpos];
            }
            if (bytes + m > eun || (bytes + m == eun && !atend)) {
                full = true;
                break;
            }
            bytes = Int(bytes + m);
            last = m;
            longpos += lengths[k] == longmark;
        }
        took.records = Int(took.records + Int(k - c.record));
        took.bytes = bytes;
        took.lastlength = last;
        c.record = k;
        c.longpos = longpos;
        if (full) break;
    }
    return took;
}

// A part not waited for was not loaded.
bool HandBacks::loadedall(LoadCursor &c, Int i) {
    for (; c.piece != end; c.piece++, c.record = c.longpos = 0)
        if (!emptypart(c.piece, i) &&
            (!waited[c.piece - first] || c.record < part(c.piece, i).lengths.size()))
            return false;
    return true;
}

const std::vector<uint8_t> &HandBacks::tags(size_t p) {
    static const std::vector<uint8_t> none;
    if (pass.order && !pass.order->known(p)) throw Mismatch();
    // No worker takes it (the plan marks it merged): nothing of it is read.
    if (emptygroup(pass.groups[p])) return none;
    ready(p);
    return pass.groups[p].tags;
}

const RunHandBack &HandBacks::part(size_t p, Int i) {
    ready(p);
    return pass.groups[p].runs[size_t(i)];
}

void HandBacks::ready(size_t p) {
    if (waited[p - first]) return;
    // A worker found that the group will not be taken.
    if (pass.lost.load(std::memory_order_relaxed)) throw Mismatch();
    // A load may reach pieces far ahead of the least record left where the
    // records of one run lie far apart in the others': the workers go that
    // far while the bound has room, and the replay gives up when it has not.
    if (p >= pass.replayed + pass.ahead) widen(pass, p);
    if (!waitfor(pass, p)) throw Mismatch();
    if (pass.groups[p].runs.size() != size_t(nruns)) throw Mismatch();
    waited[p - first] = true;
}

void HandBacks::freebefore(size_t least) {
    for (; freed < least; freed++) release(pass, freed);
}

PieceOrder::PieceOrder(Pass &pass, Int nruns)
    : pass(pass),
      end(pass.groups.size()),
      heap(nruns, true),
      heads(size_t(nruns)),
      seen(pass.groups.size()) {}

void PieceOrder::carryon() {
    std::unique_lock<std::mutex> locked(pass.lock);
    // The check and the giving up of the work under one lock: the worker
    // that merges the piece it waits for then finds it free.
    while (!busy && !broken && ordered < end && !pass.stop && pass.groups[need].state == merged) {
        busy = true;
        locked.unlock();
        Step s = work(false, end);
        locked.lock();
        busy = false;
        broken = broken || s == wrong;
        pass.changed.notify_all();
    }
}

bool PieceOrder::known(size_t p) {
    std::unique_lock<std::mutex> locked(pass.lock);
    for (;;) {
        if (ordered > p) return true;
        if (broken || pass.lost || pass.stop) return false;
        if (!busy) {
            GroupState state = pass.groups[need].state;
            if (state == failed) return false;
            // No worker came by since the piece was merged: the main thread
            // carries on itself.
            if (state == merged) {
                busy = true;
                locked.unlock();
                Step s = work(true, p);
                locked.lock();
                busy = false;
                if (s == wrong) broken = true;
                continue;
            }
            // The piece will not be merged before the main thread frees some.
            if (state == planned && pass.starved == pass.running) return false;
            if (need >= pass.replayed + pass.ahead) {
                pass.ahead = need + 1 - pass.replayed;
                pass.changed.notify_all();
            }
        }
        pass.changed.wait(locked);
    }
}

// The heap takes the heads of the runs in run order, as one thread's
// gathering does, then one record a step; a run's next head goes in after
// the step that took the one before.
PieceOrder::Step PieceOrder::work(bool mainthread, size_t upto) {
    for (; started < Int(heads.size()); started++) {
        HeadCursor &c = heads[size_t(started)];
        Step s = nextpart(c, started, 0, mainthread);
        if (s != done) return s;
        if (c.piece == end) return wrong;
        heap.insert(RankEntry{c.rank, started});
    }
    for (;;) {
        if (pending) {
            HeadCursor &c = heads[size_t(pend.run)];
            if (c.left > 1) {
                c.left--;
                if (!readrank(c)) return wrong;
            } else {
                Step s = nextpart(c, pend.run, c.piece + 1, mainthread);
                if (s != done) return s;
            }
            pending = false;
            if (c.piece != end) {
                pend.rank = c.rank;
                heap.insert(pend);
            }
        }
        size_t p = heap.isempty() ? end : size_t(heap.lines[0].rank >> 32);
        if (p != current) {
            // Every record of the pieces before p has left, and their ranks
            // are not needed any more.
            for (; current < p; current++, pos = 0) {
                if (!seen[current]) {
                    if (!emptygroup(pass.groups[current])) return wrong;
                    continue;
                }
                if (pos != pass.groups[current].tags.size()) return wrong;
                forgetranks(pass.groups[current]);
            }
            std::lock_guard<std::mutex> locked(pass.lock);
            ordered = current;
            pass.changed.notify_all();
            if (current == end) return done;
            // The main thread goes no further than its replay needs: the
            // pieces it would wait for beyond would fill the bound ahead of
            // the replay, and the workers carry on from here.
            if (current > upto) return stuck;
        }
        std::vector<uint8_t> &tags = pass.groups[p].tags;
        RankEntry e = heap.extract();
        if (pos >= tags.size()) return wrong;
        tags[pos++] = uint8_t(e.run);
        pending = true;
        pend = e;
        // A long run of steps that take equal ranks: the steps may go round
        // in a circle, which is then gone round as often as the runs' equal
        // ranks allow, at once.
        if (e.rank != streakrank) {
            streakrank = e.rank;
            streak = 0;
            gap = nexttry = firsttry;
        } else if (++streak == nexttry) {
            // Where no circle shows, the next look comes twice as far on.
            gap = repeat(tags) ? firsttry : 2 * gap;
            nexttry = streak + gap;
        }
    }
}

// At a step that took rank R: with the run's next head (of rank R, as the
// circle needs) put in the heap, the steps are simulated on a copy until the
// heap stands as it stands now, every record inserted of rank R, within
// mostcircle steps. A record of rank R stays the least, so each step takes
// one of rank R; the circle's steps depend on the heap alone, and the heap
// comes back to where it was after each turn: m turns give the circle's
// tags m times over, where every run that the circle takes k times has m * k
// more records of rank R after its head in its part of the piece. Returns
// the turns taken.
size_t PieceOrder::repeat(std::vector<uint8_t> &tags) {
    HeadCursor &c = heads[size_t(pend.run)];
    // The head that follows must be of the same rank, in the same part.
    if (c.left < 2 || c.next == c.end || *c.next != 0) return 0;
    c.left--;
    c.next++;
    pending = false;
    heap.insert(pend);
    Int n = heap.nlines;
    RankEntry start[mostruns], sim[mostruns];
    std::copy(heap.lines, heap.lines + n, start);
    std::copy(heap.lines, heap.lines + n, sim);
    Heap<RankEntry> copy(sim, heap.heapsize);
    copy.nlines = n;
    uint8_t turn[mostcircle];
    size_t length = 0;
    auto same = [&] {
        for (Int i = 0; i < n; i++)
            if (sim[i].run != start[i].run || sim[i].rank != start[i].rank) return false;
        return true;
    };
    do {
        RankEntry x = copy.extract();
        turn[length++] = uint8_t(x.run);
        copy.insert(x);
    } while (length < mostcircle && !same());
    if (!same()) return 0;
    size_t takes[mostruns] = {};
    for (size_t i = 0; i < length; i++) takes[turn[i]]++;
    size_t turns = (tags.size() - pos) / length;
    for (Int r = 0; r < Int(heads.size()) && turns > 0; r++) {
        if (takes[r] == 0) continue;
        const HeadCursor &h = heads[size_t(r)];
        size_t equal = 0, most = h.left - 1;
        while (equal < most && h.next + equal != h.end && h.next[equal] == 0) equal++;
        if (equal / takes[r] < turns) turns = equal / takes[r];
    }
    for (size_t t = 0; t < turns; t++, pos += length) std::copy(turn, turn + length, &tags[pos]);
    for (Int r = 0; r < Int(heads.size()); r++) {
        heads[size_t(r)].left -= turns * takes[r];
        heads[size_t(r)].next += turns * takes[r];
    }
    return turns;
}

// The pieces where the run has nothing are passed without a look at them.
PieceOrder::Step PieceOrder::nextpart(HeadCursor &c, Int i, size_t from, bool mainthread) {
    for (size_t p = from; p != end; p++) {
        if (emptypart(p, i)) continue;
        Step s = reach(p, mainthread);
        if (s != done) return s;
        const RunHandBack &h = pass.groups[p].runs[size_t(i)];
        if (h.lengths.empty()) return wrong;
        c.piece = p;
        c.left = h.lengths.size();
        c.next = h.ranks.data();
        c.end = h.ranks.data() + h.ranks.size();
        c.rank = uint64_t(p) << 32;
        return readrank(c) ? done : wrong;
    }
    c.piece = end;
    c.left = 0;
    return done;
}

// A worker goes on with merged pieces only; the main thread waits for the
// workers as its replay does.
PieceOrder::Step PieceOrder::reach(size_t p, bool mainthread) {
    if (seen[p]) return done;
    if (mainthread) {
        if (p >= pass.replayed + pass.ahead) widen(pass, p);
        if (!waitfor(pass, p)) return wrong;
    } else {
        std::lock_guard<std::mutex> locked(pass.lock);
        if (pass.groups[p].state == failed) return wrong;
        if (pass.groups[p].state != merged) {
            need = p;
            return stuck;
        }
    }
    if (pass.groups[p].runs.size() != heads.size()) return wrong;
    seen[p] = true;
    return done;
}

// Before the main thread can take the piece (ordered passes it), so that
// the piece's share of the bound is the order's alone to change.
void PieceOrder::forgetranks(Group &g) {
    long bytes = 0;
    for (RunHandBack &h : g.runs) {
        bytes += long(h.ranks.capacity());
        h.ranks = std::vector<uint8_t>();
    }
    g.held -= bytes;
    letgo(pass, bytes);
}

bool PieceOrder::readrank(HeadCursor &c) {
    uint32_t d = 0;
    for (int shift = 0;; shift += 7) {
        if (c.next == c.end || shift > 28) return false;
        uint8_t b = *c.next++;
        d |= uint32_t(b & 127) << shift;
        if (b < 128) break;
    }
    c.rank += d;
    return true;
}
