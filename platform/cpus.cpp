// The processors of the affinity mask.
#include "platform/cpus.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Nice values run from -20 to 19, the least priority.
const int leastpriority = 19;
const int yieldsteps = 5;

}  // namespace

int usablecpus(int most) {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (n < 1) n = 1;
    return n < most ? n : most;
}

void yieldtoothers() {
    // On Linux the nice value belongs to the thread, and a new thread starts
    // with its creator's: steps from there keep the user's nice in force.
    id_t self = id_t(syscall(SYS_gettid));
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, self);
    if (nice == -1 && errno != 0) return;
    int lower = nice + yieldsteps;
    setpriority(PRIO_PROCESS, self, lower < leastpriority ? lower : leastpriority);
}
