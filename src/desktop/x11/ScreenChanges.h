#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace desktop::x11
{
/** Makes JUCE read the screens again when the X server's screen or work area changes.

    JUCE 7.0.5 on X11 reads its Displays at start and again only when the XSettings scale
    changes: a screen resized with xrandr, or a panel that takes another part of it, goes
    unseen, and top-level windows never hear of it. This watches the root window for both and
    has JUCE refresh its Displays, which tells every window whose screen changed
    (Component::parentSizeChanged). One change brings several events, and JUCE's reading may
    start helper programs (gsettings) and wait for them: the events of a quarter second are
    taken together. A member of the main window's keeper; nothing where there is no X display.
*/
class ScreenChanges final : private juce::Timer
{
public:
    ScreenChanges();
    ~ScreenChanges() override;

private:
    void timerCallback() override;

    int subscription = 0;

    JUCE_DECLARE_NON_COPYABLE (ScreenChanges)
};
} // namespace desktop::x11
