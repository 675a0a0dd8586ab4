#pragma once

#include <functional>
#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "desktop/x11/NativeWindowState.h"

namespace desktop::x11
{
/** Keeps a resizable window's client where the program put it and its face in its aspect and
    limits, hearing of the window from its NativeWindowState.

    - The first placement is made again once the window manager has framed the window: before
      that, X11 may take a requested position for the frame or for the client.
    - A resize from outside (the window manager's frame, another program; with no window
      manager too) is brought back to the aspect and the limits once the pointer is let go,
      the top-left corner kept.
    - Never a fight: for one disagreement the exact size is asked for at most twice. A window
      manager that keeps another size has it; the face is then drawn at the largest size in
      its aspect that fits, centred (as in a maximised window).

    The face is the client less a strip at its top (the main window's menu bar), which the
    limits and the aspect leave out. No timer runs while nothing is pending. A member of the
    keeper of the window it serves.
*/
class WindowFitting final : private NativeWindowState::Listener,
                            private juce::Timer
{
public:
    /** syncFrameBorder, when given, makes the window's constrainer take the frame of the moment. */
    WindowFitting (juce::ResizableWindow& window, NativeWindowState& state,
                   const juce::ComponentBoundsConstrainer& limits, int strip,
                   std::function<void()> syncFrameBorder);
    ~WindowFitting() override;

    /** Call from the window's resized(): fits the content into a window of an inexact size. */
    void fitContent();

    bool contentMaySizeWindow() const noexcept { return ! fittingContent; }
    void placeOnceFramed();
    void updatePendingPlacement();

    /** Where the first placement is still to put the window, while it waits or is under way. */
    std::optional<juce::Rectangle<int>> pendingPlacement() const;

    /** Has the first placement, still pending, put the window there instead. */
    void movePendingPlacement (juce::Rectangle<int> bounds);

    /** Brings JUCE's idea of the window's bounds to what the server said last. */
    void matchServerBounds();

    /** The most a disagreement gets: the window manager is asked this often, then its size stands. */
    static constexpr int asksPerDisagreement = 2;

private:
    enum class State
    {
        idle,             ///< nothing pending; no timer runs
        waitingForFrame,  ///< the first placement waits for the window to stand framed
        placing,          ///< the first placement was asked for again; the server's answer is awaited
        awaitingRelease,  ///< resized from outside while a button is held: the frame may be in the user's hand
        settling,         ///< let go; the window manager is given a moment to end its own resize
        correcting        ///< the exact size was asked for; the answer is awaited
    };

    void nativeStateChanged (NativeWindowState::Change change) override;
    void timerCallback() override;

    void enter (State next, int milliseconds);
    bool canFit() const;
    void startPlacing();
    void placeStep();
    void boundsChangedFromOutside();
    void correct();
    juce::Rectangle<int> exactFrom (juce::Rectangle<int> current) const;

    juce::ResizableWindow& window;
    NativeWindowState& state;
    const juce::ComponentBoundsConstrainer& limits;
    const int strip;
    const std::function<void()> syncFrameBorder;

    State stateNow = State::idle;
    juce::Rectangle<int> placement;
    int placementAsks = 0;

    // The disagreement under way: what was asked for, how often; and the size the window
    // manager kept at the end of the last one.
    juce::Rectangle<int> asked;
    int asks = 0;
    std::optional<juce::Rectangle<int>> kept;

    bool fittingContent = false;

    JUCE_DECLARE_NON_COPYABLE (WindowFitting)
};
} // namespace desktop::x11
