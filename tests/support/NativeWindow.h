#pragma once

#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace tarvik::test
{
/** Whether the X server shows the component's native window (mapped), whatever the
    component's own visibility flag says. */
bool isNativeWindowMapped (juce::Component& topLevel);

/** The size hints (WM_NORMAL_HINTS) of the component's native window as a window manager
    would read them now; "" when there are none. Written as
    "min WxH max WxH aspect x/y..x/y base WxH", each part only when its flag is set.
*/
juce::String nativeSizeHints (juce::Component& topLevel);

/** Whether the dialog's native window is marked transient for the owner's (WM_TRANSIENT_FOR). */
bool isNativeTransientFor (juce::Component& dialog, juce::Component& owner);

/** Whether the server stacks the upper component's native window (or its window manager's
    frame) above the lower one's.
*/
bool isNativeStackedAbove (juce::Component& upper, juce::Component& lower);

/** Whether, on the named display (nullptr: $DISPLAY), the server stacks the upper window (or
    its window manager's frame) above the lower one's. Asked on a connection of its own.
*/
bool isStackedAbove (const char* displayName, unsigned long upper, unsigned long lower);
/** Where the X server has the client of the component's native window, in the server's own
    (physical) pixels; nothing without a native window. Asked on a connection of its own.
*/
std::optional<juce::Rectangle<int>> nativeClientBounds (juce::Component& topLevel);
} // namespace tarvik::test
