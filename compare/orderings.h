// The five orderings of one record field, and the tables two of them use.
//
// Every ordering compares field n of records a and b and returns a value whose
// sign alone matters: negative when a's field sorts first, 0 on a tie, positive
// when b's sorts first.
#ifndef TARVO_COMPARE_ORDERINGS_H
#define TARVO_COMPARE_ORDERINGS_H

#include "lib/defs.h"
#include "sbuffer/line.h"

typedef Int (*Ordering)(const Line *a, const Line *b, Int n);

// Leading bytes of a field that the offset-aware orderings skip (-O COL sets COL-1).
extern Int columnoffset;
// Identity except 'A'..'Z' -> 'a'..'z'.
extern CHAR ignorecasetable[256];
// The 256 collating weights where the host keeps them; null until fetched.
extern const CHAR *collatingtable;

Int compareascii(const Line *a, const Line *b, Int n);      // bytes, whole field
Int compareasciifrom(const Line *a, const Line *b, Int n);  // bytes from columnoffset
Int compareignorecase(const Line *a, const Line *b, Int n);
Int comparecollating(const Line *a, const Line *b, Int n);  // never 0
Int comparenumeric(const Line *a, const Line *b, Int n);    // digits only

void buildignorecasetable();
// Returns the 256 weights, or ends the program with " geen goede return code\n"
// or " wat moeten we nu weer\n" when the host's answer is unusable.
const CHAR *getcollatingtable();

#endif
