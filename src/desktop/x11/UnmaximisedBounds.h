#pragma once

#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "desktop/x11/NativeWindowState.h"

namespace desktop::x11
{
/** Where a top-level window stood while the window manager did not hold it maximised.

    JUCE 7.0.5 does not see a window manager's maximising on X11: the window state it writes
    names the maximised bounds, and the size and place from before are lost. This follows the
    bounds the server reports outside the maximised state and keeps the last of them.

    A window manager may give the window its maximised bounds a moment before it marks it
    maximised; bounds that turn out to be the maximised ones are passed over then, for the
    ones before them. A member of the window's keeper; asks the server nothing.
*/
class UnmaximisedBounds final : private NativeWindowState::Listener
{
public:
    explicit UnmaximisedBounds (NativeWindowState& s) : state (s) { state.addListener (*this); }
    ~UnmaximisedBounds() override { state.removeListener (*this); }

    /** The bounds from before maximising, while the window manager has the window maximised;
        nothing while it has not, or when the window never stood anywhere else.
    */
    std::optional<juce::Rectangle<int>> whileMaximised() const
    {
        if (! state.isMaximised())
            return std::nullopt;

        return latest == state.serverBounds() ? previous : latest;
    }

private:
    void nativeStateChanged (NativeWindowState::Change change) override
    {
        // Not only once shown: a window restored to its stored place before it is shown may
        // never move again before it is maximised.
        if (change != NativeWindowState::Change::bounds || state.isMaximised())
            return;

        if (const auto bounds = state.serverBounds(); bounds && bounds != latest)
        {
            previous = latest;
            latest = bounds;
        }
    }

    NativeWindowState& state;
    std::optional<juce::Rectangle<int>> latest, previous;

    JUCE_DECLARE_NON_COPYABLE (UnmaximisedBounds)
};
} // namespace desktop::x11
