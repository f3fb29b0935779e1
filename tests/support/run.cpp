/*
 * Runs a program as a child with its standard streams on pipes, and handles the files, scratch
 * directories and CPU mask that tests use. runprogram serves the three pipes from one poll loop
 * until both outputs end or the time is up, then collects the child's status. Scratch directories
 * are listed as they are made, and an exit handler removes them in the process that made them.
 */
#include "tests/support/run.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>


namespace {

long long nowms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

RunResult runprogram(const std::string &program, const std::vector<std::string> &args,
                     const std::string &input, const std::string &cwd, int timeoutseconds) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // If the child kept a write end of its own input, it would never read end of file there.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        // The program starts with the signal actions a shell would give it.
        signal(SIGPIPE, SIG_DFL);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // A relative program path is looked up from cwd, as chdir came first. execv returns only
        // when it fails, and _exit then skips the exit handlers copied from the parent.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held the write ends, it would never see the outputs end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Writing to a child that has ended then fails instead of killing this process. The signal
    // stays ignored here after the call.
    signal(SIGPIPE, SIG_IGN);
    // A blocking write of a large input could wait for a child that itself waits for its full
    // output pipe to be read.
    fcntl(in[1], F_SETFL, O_NONBLOCK);

    RunResult r;
    size_t written = 0;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    long long deadline = nowms() + timeoutseconds * 1000LL;
    bool outopen = true, erropen = true;
    char chunk[65536];
    while (outopen || erropen) {
        struct pollfd p[3];
        int n = 0;
        int iout = -1, ierr = -1, iin = -1;
        if (outopen) {
            p[n] = {out[0], POLLIN, 0};
            iout = n++;
        }
        if (erropen) {
            p[n] = {err[0], POLLIN, 0};
            ierr = n++;
        }
        if (in[1] >= 0) {
            p[n] = {in[1], POLLOUT, 0};
            iin = n++;
        }
        long long left = deadline - nowms();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // An interrupted poll leaves revents at the 0 set above, so the pass does nothing and the
        // time left is computed again.
        if (poll(p, n, (int)left) < 0 && errno != EINTR) break;
        if (iin >= 0 && (p[iin].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(in[1], input.data() + written, input.size() - written);
            if (w > 0) written += w;
            // A full pipe is tried again later; another error, such as the reader being gone,
            // drops the rest of the input.
            if (w < 0 && errno != EAGAIN) written = input.size();
            if (written == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
        // A hangup alone does not end the stream: bytes may still be in the pipe, so reading goes
        // on until read gives none.
        if (iout >= 0 && (p[iout].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t k = read(out[0], chunk, sizeof chunk);
            if (k > 0)
                r.out.append(chunk, k);
            else
                outopen = false;
        }
        if (ierr >= 0 && (p[ierr].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t k = read(err[0], chunk, sizeof chunk);
            if (k > 0)
                r.err.append(chunk, k);
            else
                erropen = false;
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

const std::string usagetext =
    "\r\nUsage:\r\n TARVO [-{H|?|R|B}] [-{I|L|N|S}] [-{C|F|E} SEP] [-O COL] [-M SPEC] [IN [OUT]]"
    "\r\n\r\n";

const char intermediateone[] = "1$$$$$$$.$$$";
const char intermediatetwo[] = "2$$$$$$$.$$$";

RunResult tarvo(const std::vector<std::string> &args, const std::string &input,
                const std::string &cwd) {
    return runprogram(TARVO_BIN, args, input, cwd);
}

extern const char usage[];

std::string fatalerror(const std::string &message) { return message + usage + "\n"; }

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readfile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void writefile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), bytes.size());
}

namespace {

// The scratch directories this process made; a forked child (a death test)
// must not remove its parent's.
std::vector<std::string> scratchdirs;
pid_t scratchowner = 0;

int removeentry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

void removescratchdirs() {
    if (getpid() != scratchowner) return;
    for (const std::string &dir : scratchdirs) {
        chmod(dir.c_str(), 0700);  // a test may have taken its write permission
        // Contents go before their directory, which remove takes only when empty. Symbolic links
        // are not followed, so what they point to stays.
        nftw(dir.c_str(), removeentry, 16, FTW_DEPTH | FTW_PHYS);
    }
    scratchdirs.clear();
}

}  // namespace

std::string makescratchdir() {
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tarvo-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) abort();
    // True at the first call in a process, also in a forked child, which drops the list it
    // inherited. If the child also inherited the handler, it runs twice there, and the second run
    // finds the list empty.
    if (scratchowner != getpid()) {
        scratchowner = getpid();
        scratchdirs.clear();
        atexit(removescratchdirs);
    }
    scratchdirs.push_back(buf.data());
    return std::string(buf.data());
}

std::string crlf(const std::string &s) {
    std::string r;
    r.reserve(s.size() + s.size() / 8);
    for (char c : s) {
        if (c == '\n') r += '\r';
        r += c;
    }
    return r;
}

std::string regexliteral(const std::string &text) {
    std::string re;
    for (char c : text) {
        if (strchr("\\^$.|?*+()[]{}", c)) re += '\\';
        re += c;
    }
    return re;
}

// Takes the lowest CPUs of the mask: from 2, 3 and 5, n = 2 leaves 2 and 3, and an n beyond the
// mask's count leaves all. n must be at least 1, since the system refuses an empty mask.
OnCpus::OnCpus(int n) {
    sched_getaffinity(0, sizeof saved, &saved);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < n; c++)
        if (CPU_ISSET(c, &saved)) {
            CPU_SET(c, &set);
            taken++;
        }
    sched_setaffinity(0, sizeof set, &set);
}

OnCpus::~OnCpus() { sched_setaffinity(0, sizeof saved, &saved); }

int cpusofmask() {
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    return CPU_COUNT(&set);
}
