// The panel's windows on an X11 desktop with a window manager.

#include "desktop/DesktopWindows.h"

#include "controls/VYRBorderBoundsConstrainer.h"
#include "desktop/x11/DialogStacking.h"
#include "desktop/x11/EndMaximised.h"
#include "desktop/x11/FramePlacement.h"
#include "desktop/x11/NativeWindowState.h"
#include "desktop/x11/ReachableBounds.h"
#include "desktop/x11/ScreenChanges.h"
#include "desktop/x11/UnmaximisedBounds.h"
#include "desktop/x11/WindowFitting.h"
#include "desktop/x11/WindowNames.h"

#include <optional>
#include <utility>

namespace desktop
{
namespace
{
ClientSizeRule mainWindowRule (const BorderBoundsConstrainer& limits)
{
    const int strip = limits.extraTop;
    return { { limits.getMinimumWidth(), limits.getMinimumHeight() + strip },
             { limits.getMaximumWidth(), limits.getMaximumHeight() + strip },
             strip };
}

/** The window state without the " frame t l b r" that JUCE appends on Linux. Restoring with it,
    JUCE asks for the client one frame up and left of where it was, expecting the window manager
    to put the frame there; the window manager puts the client there (as it does for the centred
    default window), and the window came back shifted by its title bar.
*/
juce::String withoutFrame (const juce::String& windowState)
{
    const auto frame = windowState.indexOf (" frame ");
    return frame < 0 ? windowState : windowState.substring (0, frame);
}

/** The work areas of the screens, as JUCE knows them now. */
juce::Array<juce::Rectangle<int>> workAreas()
{
    juce::Array<juce::Rectangle<int>> areas;

    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        areas.add (display.userArea);

    return areas;
}

/** A stored window state's parts, read as JUCE reads them: "[fs ]x y w h[ frame t l b r]",
    anything after the bounds but such a frame left aside.
*/
struct StoredState
{
    bool fullScreen = false;
    juce::Rectangle<int> bounds;
    std::optional<juce::BorderSize<int>> frame;
};

/** Nothing when the text holds no bounds, or a number too large for the sums on it (such a
    state is refused when restored).
*/
std::optional<StoredState> parseState (const juce::String& windowState)
{
    // Any run of digits counts, as where the state is restored.
    juce::int64 run = 0;

    for (auto p = windowState.getCharPointer(); ! p.isEmpty(); ++p)
    {
        run = juce::CharacterFunctions::isDigit (*p) ? juce::jmin (run * 10 + (*p - '0'), (juce::int64) 1 << 40) : 0;

        if (run > (1 << 20))
            return std::nullopt;
    }

    auto tokens = juce::StringArray::fromTokens (windowState, false);
    tokens.removeEmptyStrings();

    StoredState state;
    state.fullScreen = tokens[0].startsWithIgnoreCase ("fs");
    const int first = state.fullScreen ? 1 : 0;
    const bool withFrame = tokens[first + 4] == "frame" && tokens.size() == first + 9;

    if (tokens.size() < first + 4)
        return std::nullopt;

    int numbers[8] {};

    for (int i = 0; i < (withFrame ? 8 : 4); ++i)
        numbers[i] = tokens[first + i + (i >= 4 ? 1 : 0)].getIntValue();

    state.bounds = { numbers[0], numbers[1], numbers[2], numbers[3] };

    if (withFrame)
        state.frame = juce::BorderSize<int> (numbers[4], numbers[5], numbers[6], numbers[7]);

    return state;
}

/** The window state with other bounds, in the form JUCE writes it (the frame kept). */
juce::String withBounds (const juce::String& windowState, juce::Rectangle<int> bounds)
{
    const auto frame = windowState.indexOf (" frame ");
    return bounds.toString() + (frame < 0 ? juce::String() : windowState.substring (frame));
}
} // namespace

//==============================================================================
struct MainWindowKeeper::Impl : private x11::NativeWindowState::Listener
{
    Impl (juce::DocumentWindow& w, BorderBoundsConstrainer& l, std::function<void()> syncFrameBorder)
        : window (w),
          limits (l),
          state (window),
          fitting (window, state, limits, limits.extraTop, std::move (syncFrameBorder)),
          unmaximised (state),
          names (window, state)
    {
        // The window manager may maximise the main window: no largest size in its hints
        // (xfwm4 refuses to maximise a window that has one below the screen's size).
        state.keepSizeRule (mainWindowRule (limits), x11::LargestSize::keptByProgram);
        state.addListener (*this);
    }

    ~Impl() override { state.removeListener (*this); }

    /** Brings a window that stands partly off its screen back on it whole, shrunk if need be. */
    void keepReachable()
    {
        // A maximised or full-screen window is the window manager's to fit to its screen.
        if (window.getPeer() == nullptr || window.isFullScreen() || window.isMinimised() || state.isMaximised())
            return;

        const auto frame = state.frame().value_or (juce::BorderSize<int>());
        const auto bounds = window.getBounds();
        const auto reachable = x11::reachableClientBounds (bounds, frame, workAreas(), limits, limits.extraTop);

        if (reachable != bounds)
        {
            window.setBounds (reachable);

            // The start placement, should it still wait for the frame, goes there instead.
            fitting.updatePendingPlacement();
        }
    }

    /** The start placement, still to be made, brought whole on the screen with the frame now known. */
    void keepPlacementReachable()
    {
        const auto pending = fitting.pendingPlacement();

        if (! pending)
        {
            keepReachable();
            return;
        }

        const auto frame = state.frame().value_or (juce::BorderSize<int>());
        fitting.movePendingPlacement (x11::reachableClientBounds (*pending, frame, workAreas(), limits, limits.extraTop));
    }

    // A window restored before its frame was known (a stored state without one) is checked
    // again once the window manager first says how large the frame is. Not at later frames: one
    // that comes as the window leaves its maximised state comes before JUCE has heard of the
    // bounds from before, and JUCE's maximised bounds were taken for a window off the screen.
    void nativeStateChanged (x11::NativeWindowState::Change change) override
    {
        using Change = x11::NativeWindowState::Change;

        if (change == Change::window)
            framed = false;
        else if (change == Change::frame && state.frame() && ! state.frame()->isEmpty() && ! std::exchange (framed, true))
            keepPlacementReachable();
    }

    bool framed = false;

    juce::DocumentWindow& window;
    const BorderBoundsConstrainer& limits;
    x11::NativeWindowState state;
    x11::WindowFitting fitting;
    x11::UnmaximisedBounds unmaximised;
    x11::WindowNames names;
    x11::ScreenChanges screenChanges;
};

MainWindowKeeper::MainWindowKeeper (juce::DocumentWindow& window, BorderBoundsConstrainer& limits,
                                    std::function<void()> syncFrameBorder)
    : impl (std::make_unique<Impl> (window, limits, std::move (syncFrameBorder)))
{
}

MainWindowKeeper::~MainWindowKeeper() = default;

juce::String MainWindowKeeper::stateToRestore (const juce::String& stored) const
{
    const auto state = parseState (stored);

    if (! state || state->bounds.isEmpty())
        return withoutFrame (stored);

    // The window is restored in a frame; where JUCE knows none yet, the stored one stands for it.
    auto frame = state->frame.value_or (juce::BorderSize<int>());

    if (const auto known = impl->state.frame())
        frame = *known;

    const auto reachable = x11::reachableClientBounds (state->bounds, frame, workAreas(), impl->limits, impl->limits.extraTop);
    return (state->fullScreen ? "fs " : "") + reachable.toString();
}

void MainWindowKeeper::keepReachable() { impl->keepReachable(); }

juce::String MainWindowKeeper::stateToStore (const juce::String& windowState) const
{
    return stateToStoreFromWhatIsKnown (windowState);
}

juce::String MainWindowKeeper::stateToStoreFromWhatIsKnown (const juce::String& windowState) const
{
    const auto before = impl->unmaximised.whileMaximised();
    return before ? withBounds (windowState, *before) : windowState;
}

void MainWindowKeeper::windowResized() { impl->fitting.fitContent(); }
bool MainWindowKeeper::contentMaySizeWindow() const { return impl->fitting.contentMaySizeWindow(); }
void MainWindowKeeper::placeOnceFramed() { impl->fitting.placeOnceFramed(); }
void MainWindowKeeper::updatePendingPlacement() { impl->fitting.updatePendingPlacement(); }
void MainWindowKeeper::matchServerBounds() { impl->fitting.matchServerBounds(); }

//==============================================================================
struct DialogWindowKeeper::Impl : private juce::ComponentListener
{
    explicit Impl (juce::DialogWindow& w) : window (w), state (w), placement (w, state) { window.addComponentListener (this); }
    ~Impl() override { window.removeComponentListener (this); }

    // After the window's own resized(), which gives the content the whole window.
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized && fitting)
            fitting->fitContent();
    }

    juce::DialogWindow& window;
    x11::NativeWindowState state;
    x11::FramePlacement placement;
    x11::WindowNames names { window, state };
    x11::DialogStacking stacking { window };
    std::optional<x11::WindowFitting> fitting;
};

DialogWindowKeeper::DialogWindowKeeper (juce::DialogWindow& window)
    : impl (std::make_unique<Impl> (window))
{
}

DialogWindowKeeper::~DialogWindowKeeper() = default;

void DialogWindowKeeper::keepSizeRule (ClientSizeRule rule)
{
    // A dialog is not maximised: its hints keep its largest size.
    impl->state.keepSizeRule (rule, x11::LargestSize::inHints);

    // The window manager may leave the aspect while the frame is dragged: brought back once it is let go.
    impl->fitting.reset();

    if (auto* limits = impl->window.getConstrainer())
        impl->fitting.emplace (impl->window, impl->state, *limits, rule.topStrip, nullptr);
}

void DialogWindowKeeper::showAt (ClientForFrame clientFor)
{
    auto& window = impl->window;
    impl->state.followPeer();

    // Placed while still hidden, so that the window manager frames it there from the start.
    // X11 has no on-top switch for a mapped window: the framework would make the native
    // window afresh twice, and the window manager frames each new one at another size.
    impl->placement.place (std::move (clientFor), [&window] {
        window.setVisible (true);
        window.toFront (true);
    });
}

void DialogWindowKeeper::placeThenShow (juce::Rectangle<int> clientBounds, std::function<void()> show)
{
    impl->state.followPeer();
    impl->placement.place (clientBounds, std::move (show));
}

void DialogWindowKeeper::keepAbove (juce::Component& owner) { impl->stacking.keepAbove (owner); }

//==============================================================================
juce::Rectangle<int> frameBounds (const juce::Component& component)
{
    const auto* window = component.getTopLevelComponent();
    auto* state = x11::NativeWindowState::of (*window);
    const auto frame = state != nullptr && state->frame() ? *state->frame() : juce::BorderSize<int>();
    return frame.addedTo (component.getScreenBounds());
}

bool isKeptOnTop (const juce::Component& window)
{
    if (auto* state = x11::NativeWindowState::of (window); state != nullptr && window.getPeer() != nullptr)
        return state->isAbove();

    return window.isAlwaysOnTop();
}

void setKeptOnTop (juce::Component& window, bool onTop)
{
    auto* state = x11::NativeWindowState::of (window);

    // Without a native window there is nothing to make afresh: JUCE's own switch serves.
    if (window.getPeer() == nullptr || state == nullptr)
    {
        window.setAlwaysOnTop (onTop);
        return;
    }

    // JUCE's peer refuses the change, and JUCE then makes the native window afresh, which the
    // window manager places again (a frame lower each time): ask the window manager instead.
    state->setAbove (onTop);
}

void centreUnmaximised (juce::Component& window, int width, int height)
{
    x11::endMaximisedThen (window, [safe = juce::Component::SafePointer<juce::Component> (&window), width, height] {
        if (safe != nullptr)
            safe->centreWithSize (width, height);
    });
}

void bringToFront (juce::DocumentWindow& window)
{
    // Coming forward must not change the window's always-on-top state.
    const bool wasOnTop = isKeptOnTop (window);
    window.toFront (true);

    if (isKeptOnTop (window) != wasOnTop)
        setKeptOnTop (window, wasOnTop);
}

int placeMenus (juce::MenuBarComponent& bar, juce::MenuBarModel&, juce::LookAndFeel& stripLook)
{
    // No global menu bar here: the menus live in the window, above the face.
    bar.setLookAndFeel (&stripLook);
    return bar.getLookAndFeel().getDefaultMenuBarHeight();
}

void removeMenus (juce::MenuBarComponent&) {}
} // namespace desktop
