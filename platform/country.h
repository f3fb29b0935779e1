// Emulation of the host request for the collating sequence table.
//
// The answer has the host's form: 5 bytes, byte 0 the information ID (6), bytes
// 1 to 4 a locator of the table. The table starts with a 16-bit length word
// (256) followed by 256 one-byte weights. The weights are fixed: every byte
// weighs itself, except that a to z weigh as A to Z and the accented letters of
// code page 437 weigh as their base capital letter.
#ifndef TARVO_PLATFORM_COUNTRY_H
#define TARVO_PLATFORM_COUNTRY_H

#include "platform/widths.h"

// Fills answer; returns false when the request fails (never, here).
bool requestcollatingtable(CHAR answer[5]);
// Resolves the locator of bytes 1 to 4 of an answer to the table's length word.
const CHAR *locatetable(const CHAR *locator);

#endif
