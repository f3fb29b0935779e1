// Internal consistency checks. Always on, whatever NDEBUG says.
//
// A failed check writes "Assertion failed: COND, file FILE, line N" and
// "Abnormal program termination" (each ending in 13 10) straight to file
// descriptor 2 and ends the process with _exit(3), so that no stream is flushed.
// FILE is the base name of the source file that holds the check.
#ifndef TARVO_PLATFORM_TASSERT_H
#define TARVO_PLATFORM_TASSERT_H

[[noreturn]] void assertfailed(const char *cond, const char *file, int line);

// True on the threads that merge for the main thread (tarvo/threads/pass.h). Such a
// thread never reports a failure nor ends the process: a failed check, a
// fatal error or a failed allocation there throws WorkerFailure, and the main
// thread does the work again itself, meeting the failure where one thread
// would have met it.
extern thread_local bool onworker;
struct WorkerFailure {};

// Null in the programs. A fuzz target sets it to abort, called after the
// message and before _exit(3), so that the fuzzer sees a crash and keeps the
// input that caused it.
extern void (*asserthook)();

#define tassert(cond) ((cond) ? (void)0 : assertfailed(#cond, __FILE__, __LINE__))

// For checks whose reported text differs from the expression tested.
#define tasserttext(cond, text) ((cond) ? (void)0 : assertfailed(text, __FILE__, __LINE__))

#endif
