// The signals that end a run. Every signal whose default action ends the
// process and that a program may catch runs the run's clean-up and then ends
// the process by the same signal, as if it had not been caught. A file-size
// limit is no signal here: a write beyond it fails, as a full disk does.
#ifndef TARVO_TARVO_SIGNALS_H
#define TARVO_TARVO_SIGNALS_H

// Installs the handlers; cleanup (async-signal-safe) runs before the process
// ends. A signal ignored by whoever started the program stays ignored. Call
// once, early in main.
void endrunonsignals(void (*cleanup)());

// From holdsignals until releasesignals, a signal sent to the run (not a
// fault of the program's own) is noted, not acted on: the final write into
// a file that held the user's bytes is one copy, finished once begun.
// releasesignals ends the run by the first such signal, if one came; every
// later one was a repeat.
void holdsignals();
void releasesignals();

// Whether the program's own faults (SIGSEGV and the like) run the clean-up:
// not under a sanitizer, which reports them through handlers of its own.
bool catchesfaults();

// For unit tests and fuzz targets, which sort many times in one process:
// nothing held, nothing noted.
void resetsignals();

#endif
