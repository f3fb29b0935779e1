// The processors of the affinity mask.
#include "platform/cpus.h"

#include <sched.h>

int usablecpus(int most) {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (n < 1) n = 1;
    return n < most ? n : most;
}
