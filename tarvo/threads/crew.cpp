// The crews of threads, stopped when their owner is done with them or when
// the program ends; see crew.h.
#include "tarvo/threads/crew.h"

#include "lib/lib.h"
#include "platform/threads.h"

namespace {

// The crews watched, the one watched last first, chained by outer.
Crew *innermost = nullptr;
// What the end of the program did before the first of them was watched.
void (*endbefore)() = nullptr;

void stopcrews() {
    while (innermost) stopcrew(*innermost);
    if (beforeend) beforeend();
}

// The end of the program no longer stops crew; once no crew is left, it
// does what it did before them.
void unwatch(Crew &crew) {
    for (Crew **at = &innermost; *at; at = &(*at)->outer)
        if (*at == &crew) {
            *at = crew.outer;
            if (!innermost) beforeend = endbefore;
            return;
        }
}

}  // namespace

bool addthread(Crew &crew, void *(*run)(void *), void *arg, size_t stackbytes) {
    pthread_t t;
    if (!startthread(&t, run, arg, stackbytes)) return false;
    crew.threads.push_back(t);
    return true;
}

void watchcrew(Crew &crew) {
    if (!innermost) {
        endbefore = beforeend;
        beforeend = stopcrews;
    }
    crew.outer = innermost;
    innermost = &crew;
}

void stopcrew(Crew &crew) {
    if (!crew.threads.empty()) {
        crew.halt(crew.owner);
        for (pthread_t t : crew.threads) jointhread(t);
        crew.threads.clear();
    }
    unwatch(crew);
}
