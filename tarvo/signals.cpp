// The signal handler and the hold of the final write. Only async-signal-safe
// calls run in the handler.
#include "tarvo/signals.h"

#include <signal.h>
#include <unistd.h>

namespace {

// The signals of a fault of the program's own (when they are not sent by
// another process); the others are sent to the run by someone else, by a
// timer or by a closed pipe.
const int faults[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
const int sent[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM,
                    SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

void (*runcleanup)() = nullptr;
volatile sig_atomic_t holding = 0;
volatile sig_atomic_t held = 0;  // the first signal that came while holding

// A fault cannot wait: returning from its handler would only meet it again.
bool isfault(int sig, const siginfo_t *info) {
    if (info->si_code <= 0 && info->si_pid != getpid()) return false;  // sent: kill(2)
    for (int f : faults)
        if (f == sig) return true;
    return false;
}

// The clean-up, then the default action: the signal is raised again and let
// through. Inside the handler the handled signals stay blocked until then (a
// second Ctrl-C must not end the run half way through the clean-up); the
// handler stays in place meanwhile, since one reset on entry (SA_RESETHAND)
// would leave a moment, before the mask takes effect, in which a second
// signal ends the run with the files still there.
void endbysignal(int sig) {
    if (runcleanup) runcleanup();
    signal(sig, SIG_DFL);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &mask, nullptr);
}

void onsignal(int sig, siginfo_t *info, void *) {
    if (holding && !isfault(sig, info)) {
        if (!held) held = sig;
        return;
    }
    endbysignal(sig);
}

// The sanitizers report the program's faults through handlers of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool catchfaults = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
const bool catchfaults = false;
#else
const bool catchfaults = true;
#endif
#else
const bool catchfaults = true;
#endif

template <size_t N>
void addall(sigset_t *set, const int (&sigs)[N]) {
    for (int sig : sigs) sigaddset(set, sig);
}

void install(int sig, const struct sigaction &sa) {
    struct sigaction old;
    // A signal ignored by whoever started us (nohup, a background job) stays
    // ignored.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

void endrunonsignals(void (*cleanup)()) {
    runcleanup = cleanup;
    struct sigaction sa = {};
    sa.sa_sigaction = onsignal;
    sigemptyset(&sa.sa_mask);
    addall(&sa.sa_mask, sent);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) sigaddset(&sa.sa_mask, sig);
    if (catchfaults) addall(&sa.sa_mask, faults);
    sa.sa_flags = SA_SIGINFO;
    for (int sig : sent) install(sig, sa);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) install(sig, sa);
    if (catchfaults)
        for (int sig : faults) install(sig, sa);
    signal(SIGXFSZ, SIG_IGN);
}

void holdsignals() {
    holding = 1;
}

void releasesignals() {
    holding = 0;
    int sig = held;
    held = 0;
    if (sig) endbysignal(sig);
}

void resetsignals() {
    holding = held = 0;
}

bool catchesfaults() {
    return catchfaults;
}
