// Shared type names and constants of every program (the widths themselves are
// the platform layer's).
#ifndef TARVO_LIB_DEFS_H
#define TARVO_LIB_DEFS_H

#include "platform/widths.h"

typedef char *STRING;

const Int fieldsinrecordsize = 100;
const Int installedcomparatorssize = 50;
const Int fifosize = 10000;
const Int heapsize = 20;
const Int streamcopybufsize = 32000;
const Int normalbufsize = 32000;

// The decimal digits '0' to '9', whatever the locale says.
inline bool isdigitbyte(CHAR c) { return c >= '0' && c <= '9'; }

#endif
