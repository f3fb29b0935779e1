// The field lengths of -F: records cut by arithmetic alone.
#include <iostream>

#include "lib/lib.h"
#include "search/search.h"

void setfieldlengths(const char *arg) {
    finder = findbylengths;
    curfield = 0;
    nfields = 0;
    fieldsinrecord[0] = 0;
    // The sum is kept wider than a record length may be, so that a length or
    // a sum beyond 16 bits is refused rather than wrapped into a small one.
    Long sum = 0;
    const char *c = arg;
    while (*c) {
        if (!isdigitbyte(*c)) std::cerr << "No digit were expected in -F option: " << arg << amen;
        if (nfields == fieldsinrecordsize - 1)
            std::cerr << "Too many fields in -F option: " << arg << amen;
        Long length = 0;
        for (; isdigitbyte(*c); c++) {
            length = length * 10 + (*c - '0');
            if (length > 32767)
                std::cerr << "Record length of -F option too large: " << arg << amen;
        }
        sum += length;
        if (sum > 32767) std::cerr << "Record length of -F option too large: " << arg << amen;
        nfields++;
        fieldsinrecord[nfields] = static_cast<Int>(sum);
        if (*c) {
            if (*c != ':') std::cerr << "No colon were expected in -F option: " << arg << amen;
            c++;
        }
    }
    // Records of no bytes would never let the sort buffer advance.
    if (sum == 0) std::cerr << "Record length of -F option should be 1 or more: " << arg << amen;
    recordlengthestimate = static_cast<Int>(sum);
}

CHAR *findbylengths(CHAR *start, Int count) {
    if (curfield == nfields) curfield = 0;
    if (curfield == 0 && fieldsinrecord[nfields] > count) return nullptr;
    curfield++;
    return start + fieldsinrecord[curfield];
}
