#pragma once

#include <functional>

namespace desktop::x11
{
/** What the program does when its connection to the X server breaks (a logout, a crashed or
    restarted server), on any of its connections: JUCE's and ours.

    Xlib ends the process with status 1 as soon as its I/O error handler returns, before any
    of JUCE's shutdown runs; JUCE's own handler only asks the message loop to stop, which
    never happens. The callback runs first, synchronously, on the thread that met the broken
    connection; it must not touch X (every connection is dead, and a call would come back
    here). The process then ends with status 1, without running static destructors.

    Call on the message thread, once JUCE has opened its display (JUCE installs its handler
    then, over whatever was there); stopCallingOnServerLoss() puts JUCE's back.
*/
void callOnServerLoss (std::function<void()> onLost);
void stopCallingOnServerLoss();
} // namespace desktop::x11
