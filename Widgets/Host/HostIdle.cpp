#include "HostIdle.h"

#include "ProcessMemory.h"

#include <QFont>

namespace HostIdle {

void giveBack()
{
    // Drops this thread's font cache; fonts in use find their engines again
    // on their next use. First, so that the trim below returns their heap.
    QFont::cleanup();
    // Reading the mapping list allocates; the trim comes after it.
    ProcessMemory::dropCleanFilePages();
    ProcessMemory::returnFreeHeap();
    ProcessMemory::dropUnusedStack();
}

} // namespace HostIdle
