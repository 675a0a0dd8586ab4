#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace desktop::x11
{
/** Keeps a dialog above the window it belongs to, with or without a window manager.

    The dialog is marked transient for its owner (WM_TRANSIENT_FOR), so that a window manager
    stacks it above the owner and keeps it there. Without a window manager nothing restacks a
    window, and JUCE 7.0.5 brings a window forward only by asking the window manager
    (_NET_ACTIVE_WINDOW): a dialog whose native window was made before the owner's opened behind
    it (the modal About window then held the program until Escape). So the dialog is also raised
    each time it is shown.

    A member of the dialog's keeper; does nothing where there is no X display.
*/
class DialogStacking final : private juce::ComponentListener
{
public:
    explicit DialogStacking (juce::Component& dialog);
    ~DialogStacking() override;

    /** The window the dialog belongs to; marked so at once, and each time the dialog shows. */
    void keepAbove (juce::Component& owner);

private:
    void componentVisibilityChanged (juce::Component&) override;

    /** Marks the dialog's native window transient for the owner's; false when either is missing. */
    bool markTransient();

    juce::Component& dialog;
    juce::Component::SafePointer<juce::Component> owner;

    JUCE_DECLARE_NON_COPYABLE (DialogStacking)
};
} // namespace desktop::x11
