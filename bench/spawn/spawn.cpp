// mosaika_bench_spawn PROGRAM [ARG...]: runs PROGRAM with standard input,
// output and error on /dev/null (the exit status tells how it ended; its notes
// would land in the benchmark's table) and prints "STATUS NANOSECONDS MAXRSS_KIB" of it.
// The benchmark starts every timed process through this small program: a
// child's peak resident memory counts the anonymous pages of the process it
// was forked from, and this one has next to none, unlike the benchmark.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: mosaika_bench_spawn PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) < 0) return 1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    long long ns = (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
    std::printf("%d %lld %ld\n", status, ns, usage.ru_maxrss);
    return 0;
}
