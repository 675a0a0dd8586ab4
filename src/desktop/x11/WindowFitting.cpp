#include "desktop/x11/WindowFitting.h"

#include "desktop/x11/PanelArea.h"

#include <utility>

namespace desktop::x11
{
namespace
{
// How long each state waits. A window manager busy with its own resize drops requests: the
// pointer let go is given a moment, and an answer a little longer.
constexpr int pointerPollMs = 250;
constexpr int settleMs = 250;
constexpr int answerMs = 400;
constexpr int placementAnswerMs = 300;
constexpr int frameWaitMs = 4000;

// The first placement is asked for again this often at most: a window manager that keeps the
// window elsewhere has it there.
constexpr int placementAsksAtMost = 3;
} // namespace

WindowFitting::WindowFitting (juce::ResizableWindow& w, NativeWindowState& s, const juce::ComponentBoundsConstrainer& l,
                              int strip_, std::function<void()> sync)
    : window (w), state (s), limits (l), strip (strip_), syncFrameBorder (std::move (sync))
{
    state.addListener (*this);
}

WindowFitting::~WindowFitting()
{
    stopTimer();
    state.removeListener (*this);
}

void WindowFitting::fitContent()
{
    if (auto* content = window.getContentComponent())
    {
        if (const auto area = panelAreaInWindow (window.getLocalBounds(), limits, strip))
        {
            const juce::ScopedValueSetter<bool> fitting (fittingContent, true);
            content->setBounds (*area);
        }
    }
}

void WindowFitting::enter (State next, int milliseconds)
{
    stateNow = next;

    if (next == State::idle)
        stopTimer();
    else
        startTimer (milliseconds);
}

bool WindowFitting::canFit() const
{
    return window.getPeer() != nullptr && window.isShowing() && ! window.isFullScreen() && ! window.isMinimised()
        && ! state.isMaximised() && state.isFramed() && state.serverBounds().has_value();
}

//==============================================================================
void WindowFitting::placeOnceFramed()
{
    placement = window.getBounds();
    placementAsks = 0;

    if (state.isFramed())
        startPlacing();
    else
        enter (State::waitingForFrame, frameWaitMs);
}

void WindowFitting::updatePendingPlacement()
{
    if (stateNow == State::waitingForFrame || stateNow == State::placing)
        placement = window.getBounds();
}

std::optional<juce::Rectangle<int>> WindowFitting::pendingPlacement() const
{
    if (stateNow == State::waitingForFrame || stateNow == State::placing)
        return placement;

    return std::nullopt;
}

void WindowFitting::movePendingPlacement (juce::Rectangle<int> bounds)
{
    if (stateNow == State::waitingForFrame || stateNow == State::placing)
        placement = bounds;
}

void WindowFitting::startPlacing()
{
    stateNow = State::placing;
    placeStep();
}

void WindowFitting::placeStep()
{
    // A maximised window is the window manager's to place and size.
    if (state.isMaximised())
    {
        enter (State::idle, 0);
        return;
    }

    if (syncFrameBorder != nullptr)
        syncFrameBorder();

    // The server's answer, not JUCE's idea: JUCE takes its last request as done, and the
    // window manager may have put the frame, not the client, where that request said.
    const auto actual = state.serverBounds().value_or (window.getBounds());

    if (actual == placement || placementAsks++ >= placementAsksAtMost)
    {
        enter (State::idle, 0);
        matchServerBounds();
        return;
    }

    // JUCE skips a request for the bounds it believes the window has already. Not through the
    // constrainer: the placement was constrained when it was made, and the constrainer would
    // take the frame of this moment off it a second time.
    if (window.getBounds() != actual)
        window.setBounds (actual);

    window.setBounds (placement);
    enter (State::placing, placementAnswerMs);
}

void WindowFitting::matchServerBounds()
{
    if (window.isFullScreen() || window.isMinimised() || state.isMaximised())
        return;

    if (const auto actual = state.serverBounds(); actual && *actual != window.getBounds())
        window.setBounds (*actual);
}

//==============================================================================
void WindowFitting::nativeStateChanged (NativeWindowState::Change change)
{
    using Change = NativeWindowState::Change;

    if (change == Change::maximised && state.isMaximised())
    {
        // The face is fitted inside whatever the window manager gives a maximised window.
        enter (State::idle, 0);
        return;
    }

    if (stateNow == State::waitingForFrame)
    {
        if (state.isFramed())
            startPlacing();

        return;
    }

    if (change != Change::bounds)
        return;

    const auto actual = state.serverBounds();

    switch (stateNow)
    {
        case State::placing:
            if (actual == placement)
            {
                enter (State::idle, 0);
                matchServerBounds();
            }
            else if (actual && actual->getWidth() != placement.getWidth() && actual->getHeight() != placement.getHeight())
            {
                // Resized from outside while the placement was pending: the user's size, not
                // the placement's, is the one to fit.
                enter (State::idle, 0);
                boundsChangedFromOutside();
            }
            break;

        case State::correcting:
            if (actual == asked)
                enter (State::idle, 0);
            break;

        case State::idle:
            boundsChangedFromOutside();
            break;

        case State::waitingForFrame:
        case State::awaitingRelease:
        case State::settling:
            break;
    }
}

void WindowFitting::boundsChangedFromOutside()
{
    if (! canFit())
        return;

    const auto actual = *state.serverBounds();

    if (isExactClient ({ actual.getWidth(), actual.getHeight() }, limits, strip))
    {
        kept.reset();
        return;
    }

    // Moved, at the size the window manager kept last time: no new disagreement.
    if (kept && kept->getWidth() == actual.getWidth() && kept->getHeight() == actual.getHeight())
        return;

    kept.reset();
    asks = 0;
    enter (State::awaitingRelease, pointerPollMs);
}

void WindowFitting::timerCallback()
{
    switch (stateNow)
    {
        case State::idle:
            stopTimer();
            break;

        case State::waitingForFrame:
            // Never framed: nothing to place against.
            enter (State::idle, 0);
            break;

        case State::placing:
            placeStep();
            break;

        case State::awaitingRelease:
            // While a button is held the frame may still be in the user's hand, and a window
            // manager busy with its own resize drops requests.
            if (! juce::ComponentPeer::getCurrentModifiersRealtime().isAnyMouseButtonDown())
                enter (State::settling, settleMs);
            break;

        case State::settling:
            correct();
            break;

        case State::correcting:
            // A new drag is a new disagreement.
            if (juce::ComponentPeer::getCurrentModifiersRealtime().isAnyMouseButtonDown())
            {
                asks = 0;
                enter (State::awaitingRelease, pointerPollMs);
            }
            else
            {
                correct();
            }
            break;
    }
}

juce::Rectangle<int> WindowFitting::exactFrom (juce::Rectangle<int> current) const
{
    // Shrink the side that is too long for the face's aspect; the height always follows from
    // the width, as the constrainer makes it when the window is restored, so that a size
    // stored from here comes back exactly.
    const auto aspect = limits.getFixedAspectRatio();
    int width = current.getWidth();
    const int faceHeight = current.getHeight() - strip;

    if (aspect <= 0.0 || faceHeight <= 0)
        return current.withWidth (juce::jlimit (limits.getMinimumWidth(), limits.getMaximumWidth(), width))
            .withHeight (juce::jlimit (limits.getMinimumHeight(), limits.getMaximumHeight(), juce::jmax (0, faceHeight)) + strip);

    width = juce::jmin (width, juce::roundToInt (faceHeight * aspect));
    width = juce::jlimit (limits.getMinimumWidth(), limits.getMaximumWidth(), width);
    return current.withSize (width, faceHeightFor (width, aspect) + strip);
}

void WindowFitting::correct()
{
    if (! canFit())
    {
        enter (State::idle, 0);
        return;
    }

    if (syncFrameBorder != nullptr)
        syncFrameBorder();

    const auto actual = *state.serverBounds();
    const auto wanted = exactFrom (actual);

    if (wanted == actual)
    {
        enter (State::idle, 0);
        return;
    }

    if (asks >= asksPerDisagreement)
    {
        // The window manager keeps its size: take it, and have JUCE know it (the face is
        // then fitted inside as the window is resized).
        kept = actual;
        enter (State::idle, 0);

        if (window.getBounds() != actual && ! state.makeJuceReadBounds())
            window.setBounds (actual);

        fitContent();
        return;
    }

    ++asks;
    asked = wanted;

    // JUCE skips a request for the bounds it believes the window has already. Not through the
    // window's constrainer: a dialog's would hold the frame, not the client, to the limits and
    // the aspect; what is asked for here keeps to both already.
    if (window.getBounds() == wanted)
        window.setBounds (actual);

    window.setBounds (wanted);
    enter (State::correcting, answerMs);
}
} // namespace desktop::x11
