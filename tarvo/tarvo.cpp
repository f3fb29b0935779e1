// tarvo: sorts the records of one input into one output. main reads the
// command line, opens and checks the files, sorts (runflow.h) and closes.
#include <iostream>

#include "compare/compare.h"
#include "lib/lib.h"
#include "platform/stream.h"
#include "search/search.h"
#include "platform/files.h"
#include "tarvo/intermediate.h"
#include "tarvo/options.h"
#include "tarvo/runflow.h"
#include "tarvo/userfiles.h"

using std::cerr;

extern const char usage[];
const char usage[] =
    "\nUsage:\n TARVO [-{H|?|R|B}] [-{I|L|N|S}] [-{C|F|E} SEP] [-O COL] [-M SPEC] [IN [OUT]]\n";

namespace {

// A run holds at most heapsize buffers of normalbufsize bytes, and one file
// at most fifosize - 1 runs.
const Offset largestinput = Offset(fifosize - 1) * heapsize * normalbufsize;

// An input whose size alone needs more runs than one file can hold would
// fail only after minutes of work.
void refusetoolarge(const InStream &in, const char *name) {
    if (regularsize(in.fd()) > largestinput)
        cerr << "Input file too big to sort in " << fifosize - 1 << " runs : " << name << amen;
}

}  // namespace

int main(int argc, char **argv) {
    catchmemoryfailure();
    initstandardstreams();
    catchsignals();
    installdefaultcomparator();
    const char *inname;
    const char *outname;
    readcommandline(argc, argv, &inname, &outname);
    checkcommandline(inname, outname);

    InStream infile;
    OutStream outfile;
    std::istream *in = &std::cin;
    std::ostream *out = &std::cout;
    if (inname) {
        if (!infile.open(inname, binaryfile)) cerr << "Could not open input file : " << inname << amen;
        if (isintermediate(infile.fd()))
            cerr << "Input file is an intermediate file : " << inname << amen;
        refusetoolarge(infile, inname);
        in = &infile;
    } else if (isintermediate(0)) {
        cerr << "Input file is an intermediate file : " << "standard input" << amen;
    }
    if (outname) {
        if (isintermediatename(outname))
            cerr << "Output file is an intermediate file : " << outname << amen;
        bool existed = namekind(outname) != NAME_MISSING;
        if (!outfile.open(outname, binaryfile))
            cerr << "Could not create output file : " << outname << amen;
        if (isintermediate(outfile.fd())) {
            if (!existed) deletefile(outname);  // the open just made it
            cerr << "Output file is an intermediate file : " << outname << amen;
        }
        out = &outfile;
    } else if (isintermediate(1)) {
        cerr << "Output file is an intermediate file : " << "standard output" << amen;
    }
    if (outname) nameoutput(outname);
    lockinput(inname ? infile.fd() : 0, inname ? inname : "standard input");
    runsort(in, out);
    if (inname) infile.close();
    if (outname) {
        outfile.close();
        if (!outfile.good()) writefailed(outfile);
        fixoutputsize(outname, binaryfile);
    }
    endfinalwrite();
    exit(0);
}
