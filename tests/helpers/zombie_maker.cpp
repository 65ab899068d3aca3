// Child for quit tests: starts a child that exits at once and is never
// reaped, then prints the zombie's pid once it has exited.
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

int main()
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    siginfo_t info{};
    // Wait for the exit without reaping it.
    waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT);
    std::printf("%d\n", int(child));
    std::fflush(stdout);
    for (;;)
        pause();
}
