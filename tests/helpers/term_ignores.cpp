// Child for quit tests: ignores SIGTERM, so only a forced quit ends it.
// Prints "ready" once the signal is ignored.
#include <csignal>
#include <cstdio>
#include <unistd.h>

int main()
{
    std::signal(SIGTERM, SIG_IGN);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
