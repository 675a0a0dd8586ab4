#pragma once

#include <deque>
#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "desktop/x11/NativeWindowState.h"

namespace desktop::x11
{
/** Where a top-level window stood while the window manager did not hold it maximised.

    JUCE 7.0.5 does not see a window manager's maximising on X11: the window state it writes
    names the maximised bounds, and the size and place from before are lost. This follows the
    bounds the server reports outside the maximised state and keeps the last of them.

    A window manager may move and size the window before it marks it maximised, in one or
    more steps (icewm first gives it a size in its aspect at the maximised place, then the
    whole work area): bounds at the maximised window's place are passed over then, for the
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
        const auto maximised = state.serverBounds();

        if (! state.isMaximised() || ! maximised || recent.empty())
            return std::nullopt;

        for (auto b = recent.rbegin(); b != recent.rend(); ++b)
            if (b->getPosition() != maximised->getPosition())
                return *b;

        return recent.front();
    }

private:
    void nativeStateChanged (NativeWindowState::Change change) override
    {
        // Not only once shown: a window restored to its stored place before it is shown may
        // never move again before it is maximised.
        if (change != NativeWindowState::Change::bounds || state.isMaximised())
            return;

        if (const auto bounds = state.serverBounds(); bounds && (recent.empty() || *bounds != recent.back()))
        {
            recent.push_back (*bounds);

            if (recent.size() > 4)
                recent.pop_front();
        }
    }

    NativeWindowState& state;
    std::deque<juce::Rectangle<int>> recent; // oldest first

    JUCE_DECLARE_NON_COPYABLE (UnmaximisedBounds)
};
} // namespace desktop::x11
