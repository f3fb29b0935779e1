// A crew of threads that work for the main thread (the loaders of run
// generation, the workers of a pass, the helpers of a group's merge), and
// how it stops: told to, and every thread joined, when its owner is done
// with it and, first thing, when the program ends while it runs
// (beforeend). A crew that starts while another runs (a group's helpers
// beside the workers of its pass) stops before that one; what the end did
// before any crew ran comes last.
#ifndef TARVO_TARVO_THREADS_CREW_H
#define TARVO_TARVO_THREADS_CREW_H

#include <pthread.h>

#include <cstddef>
#include <vector>

// The main thread's; halt and owner are set before the first thread starts.
struct Crew {
    std::vector<pthread_t> threads;
    // Tells the threads that they are to end (and whatever waits beside them
    // that the crew stops); called with owner when the crew stops.
    void (*halt)(void *owner) = nullptr;
    void *owner = nullptr;
    Crew *outer = nullptr;  // the crew that ran when this one was watched
};

// Starts one more thread of crew, as startthread does (platform/threads.h);
// false, with nothing started, when the system refuses it.
bool addthread(Crew &crew, void *(*run)(void *), void *arg, size_t stackbytes);

// From now until stopcrew, the end of the program stops crew first.
void watchcrew(Crew &crew);

// Halts crew, when it has threads, and joins them; the end of the program
// no longer stops it. More calls do nothing.
void stopcrew(Crew &crew);

#endif
