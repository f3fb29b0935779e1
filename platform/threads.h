// Threads that work for the main thread: started with a stack of a stated
// size and with no signal ever delivered to them.
#ifndef TARVO_PLATFORM_THREADS_H
#define TARVO_PLATFORM_THREADS_H

#include <pthread.h>

#include <cstddef>

// Starts a thread that runs run(arg) on a stack of stackbytes, every signal
// blocked on it from its first instruction: the calling thread blocks them
// all around the creation and then has its own mask back, so a handler only
// ever runs on it. False, with nothing started, when the system refuses the
// thread or its stack.
bool startthread(pthread_t *thread, void *(*run)(void *), void *arg, size_t stackbytes);

// Waits for a thread that startthread started to end.
void jointhread(pthread_t thread);

// Lets a thread that startthread started end on its own: nothing waits for
// it, and what it holds goes when it ends (or with the process).
void detachthread(pthread_t thread);

#endif
