#pragma once

// What the widget host gives back while it waits for its widgets' next
// entries: the font engines Qt keeps for later use (each with its glyphs and
// shaping tables; the next repaint loads the few it draws with again), the
// free heap, the code pages start-up or a repaint touched, and the unused
// part of the main thread's stack. Main thread only, between paints.
namespace HostIdle {
void giveBack();
}
