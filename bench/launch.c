/* Starts a program as an orphan, for bench/run: forks, the child becomes
 * the program (argv[1] on), and this process ends at once, so that the
 * program's parent becomes bench/run (a subreaper), which then holds it as a
 * zombie to read its main thread's CPU time. The program's peak memory
 * starts from this small process's, not from bench/run's. Statically linked,
 * it starts in a fraction of the time setsid -f takes, time that counts on
 * every tool's wall time alike. */
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) return 127;
    pid_t child = fork();
    if (child < 0) return 127;
    if (child == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    return 0;
}
