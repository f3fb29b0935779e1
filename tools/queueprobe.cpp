// Drives one run-boundary queue by hand, so that its traces can be watched.
#include <cctype>

#include "lib/lib.h"
#include "lib/read.h"
#include "mergep/mergep.h"
#include "platform/stream.h"

const char usage[] = "Fully interactive";

namespace {

FifoWithMark it;

// A command that would break the queue's protocol is refused here: the
// queue's own checks would end the program, which helps nobody at a keyboard.
// The value is asked for even when the put is refused: at the end of the input
// the command question keeps answering Put, and only this question, which has
// no default, ends the program.
void doput() {
    Int v = readi("put what", nullptr);
    if (!it.canput()) {
        fputs("Get before you put\n", termout);
        return;
    }
    it.put((Offset)v);
}

void doget() {
    if (!it.canget()) {
        fputs("Nothing to get\n", termout);
        return;
    }
    fprintf(termout, "Got: %ld\n", (long)it.get());
}

void docontent() {
    Int i = it.leftbeforemark();
    const Offset *pl = it.content();
    for (; i > 0; i--) fprintf(termout, " %ld", (long)*pl++);
    fputs("\n", termout);
}

void domark() {
    if (!it.canmark()) {
        fputs("Nothing to mark\n", termout);
        return;
    }
    it.mark();
}

}  // namespace

int main() {
    catchmemoryfailure();
    initstandardstreams();
    bool goon = true;
    while (goon) {
        STRING answer = reads("Put, Get, Content, Mark or Quit?", "Put");
        int c = toupper((unsigned char)answer[0]);
        delete[] answer;
        switch (c) {
            case 'P':
                doput();
                break;
            case 'G':
                doget();
                break;
            case 'C':
                docontent();
                break;
            case 'M':
                domark();
                break;
            case 'Q':
                goon = false;
                break;
            default:
                fputs("No hit, same players shoots again\n", termout);
                break;
        }
    }
    checktermout();
    return 0;
}
