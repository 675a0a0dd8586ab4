#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "desktop/x11/NativeWindowState.h"

namespace desktop::x11
{
/** Names a top-level window to the desktop as the EWMH and the ICCCM have it.

    JUCE 7.0.5 writes the title only as WM_NAME and WM_ICON_NAME typed UTF8_STRING, which the
    ICCCM does not allow, and no _NET_WM_NAME: tools and taskbars that read either standard's
    name find none ("N/A" in wmctrl). This writes _NET_WM_NAME and _NET_WM_ICON_NAME (UTF-8) and
    WM_NAME and WM_ICON_NAME as STRING or COMPOUND_TEXT, and writes them again whenever JUCE has
    put its own back (at every change of the window's name, and on a new native window). Our
    own writes have the ICCCM's types, so they are not taken for JUCE's: one rewrite for each
    of JUCE's writes.

    Hears of JUCE's writes and of new native windows from the window's state. A member of the
    window's keeper; does nothing where there is no X display.
*/
class WindowNames final : private juce::ComponentListener,
                          private NativeWindowState::Listener
{
public:
    WindowNames (juce::Component& window, NativeWindowState& state);
    ~WindowNames() override;

private:
    void componentNameChanged (juce::Component&) override { writeNetNames(); }
    void nativeStateChanged (NativeWindowState::Change change) override;

    void writeAll();
    void writeNetNames();
    void writeIccmName (unsigned long property);

    juce::Component& window;
    NativeWindowState& state;

    JUCE_DECLARE_NON_COPYABLE (WindowNames)
};
} // namespace desktop::x11
