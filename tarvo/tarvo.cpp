// tarvo: sorts the records of one input into one output.
#include <iostream>

#include "compare/compare.h"
#include "lib/lib.h"
#include "platform/stream.h"
#include "search/search.h"
#include "tarvo/options.h"
#include "tarvo/runflow.h"

using std::cerr;

extern const char usage[];
const char usage[] =
    "\nUsage:\n TARVO [-{H|?|R|B}] [-{I|L|N|S}] [-{C|F|E} SEP] [-O COL] [-M SPEC] [IN [OUT]]\n";

int main(int argc, char **argv) {
    initstandardstreams();
    installdefaultcomparator();
    const char *inname;
    const char *outname;
    readcommandline(argc, argv, &inname, &outname);
    checkkeyfields(nfields);

    InStream infile;
    OutStream outfile;
    std::istream *in = &std::cin;
    std::ostream *out = &std::cout;
    if (inname) {
        if (!infile.open(inname, binaryfile)) cerr << "Could not open input file : " << inname << amen;
        in = &infile;
    }
    if (outname) {
        if (!outfile.open(outname, binaryfile))
            cerr << "Could not create output file : " << outname << amen;
        out = &outfile;
    }
    runsort(in, out, inname ? &infile : nullptr, outname ? &outfile : nullptr, outname,
            binaryfile);
}
