#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace desktop::x11
{
/** Ends the window manager's maximised state of a top-level window, then calls then: at once
    when the window is not maximised, else once the window manager has let it go (or, should it
    not answer, after a second), and not at all should the window go first.

    A window manager keeps a maximised window's size and place whatever the program asks for,
    and on leaving the state puts back the bounds from before: bounds asked for while maximised
    are lost. So whatever is to be done with the window's bounds waits until it is let go.
*/
void endMaximisedThen (juce::Component& window, std::function<void()> then);
} // namespace desktop::x11
