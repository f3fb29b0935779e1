// Starting and joining the threads that work for the main thread.
#include "platform/threads.h"

#include <signal.h>

bool startthread(pthread_t *thread, void *(*run)(void *), void *arg, size_t stackbytes) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setstacksize(&attr, stackbytes) == 0;
    // The full set, not a list: whatever the program comes to handle stays
    // the main thread's, and a new thread takes the mask of its creator.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    ok = ok && pthread_create(thread, &attr, run, arg) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    return ok;
}

void jointhread(pthread_t thread) {
    pthread_join(thread, nullptr);
}

void detachthread(pthread_t thread) {
    pthread_detach(thread);
}
