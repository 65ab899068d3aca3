// Child for quit tests: keeps the default SIGTERM action, so a polite quit
// ends it. Prints "ready" once running.
#include <cstdio>
#include <unistd.h>

int main()
{
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
