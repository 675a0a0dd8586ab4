#pragma once

#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "desktop/DesktopWindows.h"
#include "desktop/x11/SizeHints.h"

namespace desktop::x11
{
/** What the X server and the window manager say of one top-level window, kept in one place.

    The only subscriber to the window's events on the program's connection (configure, map,
    _NET_WM_STATE, _NET_FRAME_EXTENTS, WM_NORMAL_HINTS), following the peer's native window when
    JUCE makes it afresh. Keeps the client's bounds on the server, the frame, and whether the
    window is maximised, above the others and mapped, in JUCE's logical units: converted from
    the server's physical pixels here and nowhere else, with the peer's scale factor.

    The only writer of the window's size hints and the only one to give the peer its
    constrainer. JUCE 7.0.5 writes the hints from the constrainer less the frame, with no
    aspect: the window manager then holds the client a frame short of the largest size. So the
    peer gets limits that hold nothing back, and the rule's hints are written again each time
    JUCE has replaced them.

    Tells its listeners what changed; they ask the server nothing themselves. A member of the
    keeper of the window it serves. Without an X display it knows nothing and writes nothing.
*/
class NativeWindowState final : private juce::ComponentListener
{
public:
    enum class Change
    {
        bounds,    ///< the client's bounds on the server
        frame,     ///< the window manager's frame (_NET_FRAME_EXTENTS)
        maximised, ///< maximised or no longer
        above,     ///< kept above the others or no longer
        mapped,    ///< shown by the server or no longer
        names,     ///< someone (JUCE) wrote the window's ICCCM names
        window     ///< a new native window (JUCE made it afresh), read anew
    };

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void nativeStateChanged (Change) = 0;
    };

    explicit NativeWindowState (juce::ResizableWindow& window);
    ~NativeWindowState() override;

    /** Takes up the peer's native window, should JUCE have made one since. */
    void followPeer();

    /** Holds the window manager to the rule from now on. */
    void keepSizeRule (ClientSizeRule rule, LargestSize largest);

    void addListener (Listener& listener) { listeners.add (&listener); }
    void removeListener (Listener& listener) { listeners.remove (&listener); }

    /** The owner of a top-level window's state; nullptr for a window without one. */
    static NativeWindowState* of (const juce::Component& window);

    //==============================================================================
    /** Where the server has the client, in screen coordinates; nothing before the window is known. */
    std::optional<juce::Rectangle<int>> serverBounds() const { return bounds; }

    /** The frame the window manager says it puts around the window; nothing until it says one. */
    std::optional<juce::BorderSize<int>> frame() const { return frameSides; }

    bool isMaximised() const noexcept { return maximised; }
    bool isMapped() const noexcept { return mapped; }

    /** Kept above the others: as the window manager says, or as last asked where none answers. */
    bool isAbove() const noexcept { return above; }

    /** Shown with its frame known, or shown where no window manager frames windows. */
    bool isFramed() const;

    /** Whether a window manager that follows the EWMH runs on the display. */
    bool hasWindowManager() const;

    //==============================================================================
    /** Until let go, the peer goes without limits: JUCE rewrites the hints of a constrained
        window at every configure event, dropping the position its last move put there, and a
        manager that reads them before placing the window then places it where it likes.
    */
    void holdPeerLimits (bool hold);

    /** Asks the window manager for the frame it will put around the window (EWMH); the answer
        comes as Change::frame. False when it does not answer such requests.
    */
    bool requestFrame();

    /** Asks the window manager to keep the window above the others, or not. */
    void setAbove (bool keepAbove);

    /** Asks the window manager to let the window out of its maximised state; the answer comes
        as Change::maximised.
    */
    void requestUnmaximised();

    /** The native window followed now (0 for none). */
    unsigned long nativeWindow() const noexcept { return watched; }

    /** Has JUCE read the window's bounds from the server again: JUCE takes a request as done
        when it sends it, and a window manager that dropped or altered it leaves JUCE's idea
        different from the server's. False where there is no window to ask about.
    */
    bool makeJuceReadBounds();

private:
    void componentMovedOrResized (juce::Component&, bool, bool) override { followPeer(); }
    void componentVisibilityChanged (juce::Component&) override { followPeer(); }
    void componentParentHierarchyChanged (juce::Component&) override { followPeer(); }
    void watch (unsigned long nativeWindow);
    void handle (const XEvent& event);
    void readAll();
    void readBounds();
    void readFrame();
    void readState();
    void writeHints();
    void applyPeerLimits();
    void tell (Change change);

    double scale() const;
    juce::Rectangle<int> toLogical (juce::Rectangle<int> physical) const;

    juce::ResizableWindow& window;
    std::optional<SizeRuleHints> sizeRule;
    juce::ComponentBoundsConstrainer peerLimits;
    bool peerLimitsHeld = false;

    unsigned long watched = 0;
    int subscription = 0;

    std::optional<juce::Rectangle<int>> bounds;
    std::optional<juce::BorderSize<int>> frameSides;
    bool maximised = false, above = false, mapped = false;

    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_WEAK_REFERENCEABLE (NativeWindowState)
    JUCE_DECLARE_NON_COPYABLE (NativeWindowState)
};
} // namespace desktop::x11
