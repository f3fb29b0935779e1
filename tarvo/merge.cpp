// Records out of heaps of sort buffers, and the sizing of the buffers.
#include "tarvo/merge.h"

#include <iostream>

#include "compare/compare.h"
#include "lib/lib.h"
#include "platform/stream.h"
#include "search/search.h"
#include "tarvo/userfiles.h"

using std::cerr;

namespace {

// The buffers of a heap as players of a tournament: the players are the
// leaves of a binary tree (node n has the children 2n and 2n + 1, the players
// the nodes from size on), each internal node keeps the player that lost
// there, and the winner of the whole, whose least record comes first, stands
// above the root. A player that won plays again with its next record only
// against the losers on its way up, one comparison a level, which the key
// prefixes settle in most steps without a branch. A player that ran dry
// loses to every other. For an in-memory merge where tiesarealike(): where
// they are not, only the heap's own rules give the order of ties.
class Tournament {
  public:
    static const int most = heapsize;  // players
    // Takes every buffer out of heap, which holds at most most.
    explicit Tournament(InputHeap &heap);
    bool isover() const { return dry[tree[0]]; }
    // Writes the least record of all to stream (block and lines as for
    // writerecord) and plays the next round. Requires !isover().
    void writeleast(std::ostream &stream, FdBuf *block, bool lines);

  private:
    // Whether player p's least record comes before player q's.
    bool beats(int p, int q) const {
        if (key[p] != key[q]) return key[p] < key[q];
        if (dry[p] || dry[q]) return dry[q] && !dry[p];
        return lessthan(buffers[p]->line(buffers[p]->least()),
                        buffers[q]->line(buffers[q]->least()));
    }
    void settle(int p);

    std::unique_ptr<InputBuffer> buffers[most];
    uint64_t key[most];  // the prefix of each player's least record
    bool dry[most];
    int tree[most];  // tree[0] the winner, tree[1] the root
    int size;
};

Tournament::Tournament(InputHeap &heap) {
    size = heap.size();
    for (int p = 0; p < size; p++) {
        buffers[p] = heap.take();
        key[p] = buffers[p]->least().key;
        dry[p] = false;
    }
    // The first rounds, from the leaves up: winner[n] won below node n.
    int winner[2 * most];
    for (int p = 0; p < size; p++) winner[size + p] = p;
    for (int n = size - 1; n >= 1; n--) {
        int a = winner[2 * n], b = winner[2 * n + 1];
        bool bwins = beats(b, a);
        winner[n] = bwins ? b : a;
        tree[n] = bwins ? a : b;
    }
    tree[0] = winner[1];
}

void Tournament::writeleast(std::ostream &stream, FdBuf *block, bool lines) {
    int p = tree[0];
    writerecord(stream, block, takeleast(*buffers[p]), lines);
    settle(p);
}

// Player p has given up its least record: it runs dry (its buffer destroyed
// at once) or plays on with the next, up to the root.
void Tournament::settle(int p) {
    if (buffers[p]->isempty()) {
        buffers[p].reset();
        dry[p] = true;
        key[p] = ~uint64_t(0);
    } else {
        key[p] = buffers[p]->least().key;
    }
    // The loser and the winner change places by masks rather than branches:
    // which of the two wins is as likely as not.
    int winner = p;
    uint64_t wkey = key[p];
    for (int n = (size + p) / 2; n >= 1; n /= 2) {
        int loser = tree[n];
        uint64_t lkey = key[loser];
        bool lwins = lkey != wkey ? lkey < wkey : beats(loser, winner);
        int swap = (winner ^ loser) & -int(lwins);
        tree[n] = loser ^ swap;
        winner ^= swap;
        wkey ^= (wkey ^ lkey) & -uint64_t(lwins);
    }
    tree[0] = winner;
}

// The bytes of the whole output: in text mode each byte 10 takes two.
Offset outputlength(const InputHeap &heap, const std::ostream &stream) {
    Offset bytes = 0;
    Offset linefeeds = 0;
    heap.measure(&bytes, &linefeeds);
    return translateslinefeeds(stream) ? bytes + linefeeds : bytes;
}

}  // namespace

void mergetooutput(InputHeap &heap, std::ostream &stream) {
    lockoutput(stream);
    if (wouldcut(stream)) protectoutput(stream, outputlength(heap, stream));
    // A buffer that runs dry is destroyed at once.
    FdBuf *block = fdbufof(stream);
    bool lines = recordsarelines();
    if (tiesarealike() && heap.size() >= 2 && heap.size() <= Tournament::most) {
        Tournament buffers(heap);
        while (!buffers.isover()) buffers.writeleast(stream, block, lines);
    }
    while (!heap.isempty()) writeleast(heap, stream, block, nullptr, lines);
    checkwritten(stream);
}

Int choosebuffersize(Int nbuffers, const char *failure) {
    Int capacity = normalbufsize;
    while (!enoughmemory(capacity, nbuffers)) {
        capacity = Int(Long(3) * capacity / 4);
        if (capacity == 0) cerr << failure << amen;
    }
    return capacity;
}
