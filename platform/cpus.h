// How many processors the sort may run on.
#ifndef TARVO_PLATFORM_CPUS_H
#define TARVO_PLATFORM_CPUS_H

// The number of CPUs in this process's affinity mask (taskset narrows it),
// at least 1 and at most most.
int usablecpus(int most);

// Lowers the scheduling priority of the calling thread a few steps below
// what it has (the nice value it took from its creator, five steps more, at
// most the least priority): a thread that works ahead for another yields the
// processor to it when there are fewer processors than threads, and never
// runs above what the user asked of the process.
void yieldtoothers();

#endif
