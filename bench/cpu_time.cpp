// Runs a command (output discarded) and prints its CPU time, user + system, in milliseconds as
// the kernel accounted the finished process, then its exit status, its user and system parts
// and its minor page faults. A small parent, so that nothing of its own lands in the child's
// account. With --netns FILE the parent joins that network namespace before it starts the
// child: the command is then timed alone, without nsenter's own start.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--netns") == 0) {
        const int ns = open(argv[2], O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
            std::perror(argv[2]);
            return 1;
        }
        close(ns);
        first = 3;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: %s [--netns FILE] COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[first], argv + first);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        std::perror("cpu_time");
        return 1;
    }
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    std::printf("%.3f %d %.3f %.3f %ld\n", ms(usage.ru_utime) + ms(usage.ru_stime),
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                ms(usage.ru_utime), ms(usage.ru_stime), usage.ru_minflt);
    return 0;
}
