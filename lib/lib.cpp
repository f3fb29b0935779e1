// The services every program shares: the string copy, the fatal-error
// manipulator and its two transfer messages, and the change of a file's size.
#include "lib/lib.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "platform/files.h"
#include "platform/stream.h"
#include "platform/tassert.h"

// Ends the program on fatal errors and routes trace text. A fatal message goes to standard error
// and finishes with amen, which writes the usage text and leaves through endprogram. On a worker
// thread errs and outofmemory throw instead. A main-thread trace line first uses up toskip, then
// capture decides between a string and standard error.
STRING heapc(const char *s) {
    size_t n = strlen(s) + 1;
    STRING temp = new (std::nothrow) char[n];
    tassert(temp);
    memcpy(temp, s, n);
    return temp;
}

void (*endhook)(int status) = nullptr;
void (*beforeend)() = nullptr;

void endprogram(int status) {
    // endhook may leave by throwing, so beforeend has to come first or the other threads would go
    // on running.
    if (beforeend) beforeend();
    if (endhook) endhook(status);
    exit(status);
}

std::ostream &errs() {
    if (onworker) throw WorkerFailure();
    return std::cerr;
}

std::ostream &amen(std::ostream &outchan) {
    outchan << usage << std::endl;
    endprogram(1);
}

namespace {

// Nothing is allocated on the way out: standard error's buffers exist from
// the start, and a second failure would end the program by an exception.
void outofmemory() {
    if (onworker) throw std::bad_alloc();
    std::set_new_handler(nullptr);
    std::cerr << "Not enough memory for the program to go on" << amen;
}

}  // namespace

void catchmemoryfailure() { std::set_new_handler(outofmemory); }

void writeerror() { errs() << "Write error, probably disk full" << amen; }

void readerror() { errs() << "Read error, cause unknown" << amen; }

void writefailed(const std::ostream &stream) {
    if (pipeclosed(stream)) std::cerr << "Write error, pipe closed by its reader" << amen;
    writeerror();
}

void checkwritten(std::ostream &stream) {
    stream.flush();
    if (!stream.good()) writefailed(stream);
}

namespace {

std::string *capture = nullptr;
size_t capturemost = 0;
size_t spilled = 0;
size_t toskip = 0;

}  // namespace

size_t capturetrace(std::string *into, size_t most) {
    size_t written = spilled;
    // Only the start of a capture clears the count, so the call with null can still return it.
    if (into) spilled = 0;
    capture = into;
    capturemost = most;
    return written;
}

void skiptrace(size_t bytes) {
    toskip = bytes;
}

void trace(const char *format, ...) {
    if (onworker) return;
    char text[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the whole line needed, say 300, while text holds 255 bytes and
    // a zero; unclamped, the writes below would read past the array.
    if (n >= int(sizeof text)) n = sizeof text - 1;
    if (toskip > 0) {
        // With toskip 10 and a line of 25 bytes, k is 10 and the last 15 are written.
        size_t k = size_t(n) < toskip ? size_t(n) : toskip;
        toskip -= k;
        if (k < size_t(n)) std::cerr.write(text + k, std::streamsize(size_t(n) - k));
        return;
    }
    if (capture) {
        capture->append(text, n);
        if (capturemost > 0 && capture->size() >= capturemost) {
            std::cerr.write(capture->data(), std::streamsize(capture->size()));
            spilled += capture->size();
            capture->clear();
        }
    } else {
        std::cerr.write(text, n);
    }
}

bool changefilesize(const char *name, Int correction) {
    std::cerr << "Changing file size of " << name << " by " << correction << "\n";
    int handle = openreadwrite(name);
    if (handle < 0) return false;
    Offset size = filelength(handle);
    int result = size < 0 ? -1 : setfilelength(handle, size + correction);
    // The close follows a failed resize too, so the descriptor is not leaked.
    if (closefile(handle) != 0) result = -1;
    return result == 0;
}
