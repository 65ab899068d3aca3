// Prints one line, then ignores SIGTERM and sleeps: stands in for a tool that
// hangs on a dead mount.
#include <csignal>
#include <cstdio>
#include <unistd.h>

int main()
{
    std::signal(SIGTERM, SIG_IGN);
    std::printf("p%d\ncstubborn\n", int(getpid()));
    std::fflush(stdout);
    for (int i = 0; i < 300; ++i)
        ::usleep(100000);
    return 0;
}
