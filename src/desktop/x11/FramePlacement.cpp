#include "desktop/x11/FramePlacement.h"

#include <utility>

namespace desktop::x11
{
namespace
{
bool frameIsKnown (juce::ComponentPeer& peer)
{
    const auto frame = peer.getFrameSizeIfPresent();
    return frame && ! frame->isEmpty();
}

std::optional<juce::BorderSize<int>> nonEmpty (std::optional<juce::BorderSize<int>> frame)
{
    return frame && ! frame->isEmpty() ? frame : std::nullopt;
}
} // namespace

FramePlacement::FramePlacement (juce::ResizableWindow& w, NativeWindowState& s) : window (w), state (s)
{
    state.addListener (*this);
}

FramePlacement::~FramePlacement()
{
    *alive = false;
    stopAsking();
    stopTimer (watchTimer);
    state.removeListener (*this);
}

void FramePlacement::place (juce::Rectangle<int> clientBounds, std::function<void()> showIt)
{
    place ([clientBounds] (juce::BorderSize<int>) { return clientBounds; }, std::move (showIt));
}

void FramePlacement::place (Where whereTo, std::function<void()> showIt)
{
    stopAsking();
    where = std::move (whereTo);
    show = std::move (showIt);

    auto* peer = window.getPeer();
    const auto known = nonEmpty (state.frame());

    if (peer == nullptr || window.isShowing())
    {
        finishPlacing (known, false);
        return;
    }

    // A later placing takes over the watch of one whose window has not stood framed yet.
    state.holdPeerLimits (true);
    watchedPosition = where (known.value_or (juce::BorderSize<int>())).getPosition();
    startWatch();

    if (frameIsKnown (*peer) || ! askForFrame())
        finishPlacing (known, false);
}

bool FramePlacement::askForFrame()
{
    if (const auto present = nonEmpty (state.frame()))
    {
        finishPlacing (present, false);
        return true;
    }

    // The answer comes as a change of the frame (nativeStateChanged).
    awaitingFrame = true;

    if (! state.requestFrame())
    {
        awaitingFrame = false;
        return false;
    }

    // The window manager answers at once when it is idle; a busy desktop may take longer, and
    // the dialog waits for no more than half a second.
    startTimer (answerTimer, 500);
    return true;
}

void FramePlacement::nativeStateChanged (NativeWindowState::Change change)
{
    if (change == NativeWindowState::Change::frame && awaitingFrame)
        if (const auto answered = state.frame())
            finishPlacing (answered, true);
}

void FramePlacement::stopAsking()
{
    stopTimer (answerTimer);
    awaitingFrame = false;
}

void FramePlacement::finishPlacing (std::optional<juce::BorderSize<int>> frame, bool showLater)
{
    stopAsking();

    wanted = where != nullptr ? where (frame.value_or (juce::BorderSize<int>())) : window.getBounds();
    watchedPosition = wanted.getPosition();
    auto showIt = std::exchange (show, nullptr);

    if (! showLater)
    {
        moveToWanted (frame);

        if (showIt != nullptr)
            showIt();

        return;
    }

    // Not from inside the connection's event handling: showing may run a modal loop. The
    // moves go with the showing, with no event handled in between: JUCE rewrites the size
    // hints at the configure event a move brings, which drops the position from them, and a
    // window mapped without one is placed by the window manager (openbox centres a dialog on
    // its parent).
    juce::MessageManager::callAsync ([this, weakAlive = std::weak_ptr<bool> (alive), frame, showIt] {
        if (const auto stillThere = weakAlive.lock(); stillThere == nullptr || ! *stillThere)
            return;

        moveToWanted (frame);

        if (showIt != nullptr)
            showIt();
    });
}

void FramePlacement::moveToWanted (std::optional<juce::BorderSize<int>> frame)
{
    auto* peer = window.getPeer();
    const bool knownFrame = frame && ! frame->isEmpty();

    // JUCE reads the frame from the server right after each move it sends: a first move
    // lets it learn the frame, and the move below then takes it into account.
    if (peer != nullptr && knownFrame && ! frameIsKnown (*peer))
    {
        window.setBounds (window.getBounds() == wanted.translated (0, 1) ? wanted.translated (0, 2)
                                                                         : wanted.translated (0, 1));

        if (! frameIsKnown (*peer))
            window.setBounds (wanted.translated (-frame->getLeft(), -frame->getTop()));
        else
            window.setBounds (wanted);
    }
    else
    {
        window.setBounds (wanted);
    }
}

void FramePlacement::startWatch()
{
    watch = Watch::untilFramed;
    watchTicks = 0;
    startTimer (watchTimer, 50);
}

void FramePlacement::watchStep()
{
    // Framed once the window manager has taken the window on and placed it: until it maps the
    // window, the server still has it where it was asked to go, and there is nothing to undo.
    auto* peer = window.getPeer();
    const bool framed = peer != nullptr && window.isShowing() && frameIsKnown (*peer) && state.isFramed();

    // Once JUCE has read the framed window's bounds again (asked for below).
    if (watch == Watch::confirming)
    {
        // On a busy machine JUCE may not have read them yet, and it moves nothing that it
        // believes is in place already: asked again, for two seconds at most.
        const auto actual = framed ? state.serverBounds() : std::nullopt;

        if (actual && actual->getPosition() != watchedPosition && window.getPosition() == watchedPosition
            && ++watchTicks < 10 && state.makeJuceReadBounds())
            return;

        watch = Watch::idle;
        stopTimer (watchTimer);

        if (framed && window.getPosition() != watchedPosition)
            window.setTopLeftPosition (watchedPosition);

        return;
    }

    // Four seconds at most, shown or not.
    if (! framed && ++watchTicks < 80)
        return;

    state.holdPeerLimits (false);

    if (framed && state.makeJuceReadBounds())
    {
        watch = Watch::confirming;
        watchTicks = 0;
        startTimer (watchTimer, 200);
        return;
    }

    watch = Watch::idle;
    stopTimer (watchTimer);
}

void FramePlacement::timerCallback (int timerId)
{
    if (timerId == watchTimer)
    {
        watchStep();
        return;
    }

    if (! awaitingFrame)
        return;

    // No answer seen in time. On a busy machine one may have come that the event loop has not
    // handed over yet; without one the window is placed as well as can be without the frame.
    finishPlacing (state.frame(), true);
}
} // namespace desktop::x11
