// The processors of the affinity mask.
#include "platform/cpus.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

int usablecpus(int most) {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (n < 1) n = 1;
    return n < most ? n : most;
}

void yieldtoothers() {
    // On Linux the nice value belongs to the thread.
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 5);
}
