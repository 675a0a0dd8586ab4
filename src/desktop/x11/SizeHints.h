#pragma once

#include <utility>

#include <juce_gui_basics/juce_gui_basics.h>

#include "desktop/DesktopWindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace desktop::x11
{
/** Whether the size hints carry the rule's largest size. xfwm4 does not maximise a window whose
    largest size is below the screen's, so a window that may be maximised leaves it out and the
    program brings a larger window back itself once a drag ends.
*/
enum class LargestSize
{
    inHints,
    keptByProgram
};

/** The sizes a window keeps to, as its size hints say them: the rule's client sizes on the
    server (scale is physical pixels per logical one), the largest only when asked for.
*/
struct SizeRuleHints
{
    ClientSizeRule rule;
    LargestSize largest = LargestSize::inHints;
    double scale = 1.0;
};

/** The narrowest and the widest aspect (width : height) among the client sizes the rule allows
    exactly, on the server: at each width the height that keeps the face below the strip in the
    aspect of the smallest size, rounded as the program rounds it.

    Both readings of the aspect hint take these sizes then. The ICCCM applies the aspect to the
    client less the base size, and the base size is written as 0 x 0 (without one it would be
    the minimum size); metacity and icewm apply it to the whole client whatever the base size.
*/
std::pair<juce::Point<int>, juce::Point<int>> aspectRange (const SizeRuleHints& wanted);

/** current with the rule's part replaced (limits, aspect, base size); JUCE's position and size
    requests in it stay.
*/
XSizeHints withRule (const XSizeHints& current, const SizeRuleHints& wanted);

/** Whether two hints say the same of everything the rule writes. */
bool sameRule (const XSizeHints& a, const XSizeHints& b);
} // namespace desktop::x11
