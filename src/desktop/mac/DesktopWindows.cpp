// The panel's windows on macOS, where JUCE's own behaviour serves.

#include "desktop/DesktopWindows.h"

namespace desktop
{
// Empty: the main window keeps no state of its own here.
struct MainWindowKeeper::Impl
{
};

// The window, constrainer and callback go unused; each main-window method below returns the given
// state unchanged, returns true, or does nothing.
MainWindowKeeper::MainWindowKeeper (juce::DocumentWindow&, BorderBoundsConstrainer&, std::function<void()>) {}
MainWindowKeeper::~MainWindowKeeper() = default;

// macOS keeps a window's title bar on a screen by itself.
juce::String MainWindowKeeper::stateToRestore (const juce::String& stored) const { return stored; }
void MainWindowKeeper::keepReachable() {}
juce::String MainWindowKeeper::stateToStore (const juce::String& windowState) const { return windowState; }
juce::String MainWindowKeeper::stateToStoreFromWhatIsKnown (const juce::String& windowState) const { return windowState; }
void MainWindowKeeper::windowResized() {}
// Always true, so the content's size may set the window's size.
bool MainWindowKeeper::contentMaySizeWindow() const { return true; }
void MainWindowKeeper::placeOnceFramed() {}
void MainWindowKeeper::updatePendingPlacement() {}
void MainWindowKeeper::matchServerBounds() {}

struct DialogWindowKeeper::Impl
{
    explicit Impl (juce::DialogWindow& w) : window (w) {}
    juce::DialogWindow& window;
};

DialogWindowKeeper::DialogWindowKeeper (juce::DialogWindow& window) : impl (std::make_unique<Impl> (window)) {}
DialogWindowKeeper::~DialogWindowKeeper() = default;

void DialogWindowKeeper::keepSizeRule (ClientSizeRule) {}

void DialogWindowKeeper::showAt (ClientForFrame clientFor)
{
    auto& window = impl->window;
    // The frame size is taken before the window is shown; with no peer yet, clientFor gets an
    // empty border.
    const auto clientBounds = clientFor (window.getPeer() != nullptr ? window.getPeer()->getFrameSize() : juce::BorderSize<int>());
    window.setVisible (true);

    // Going on top for a moment brings the window up without changing what the user chose.
    const bool wasOnTop = window.isAlwaysOnTop();
    window.setAlwaysOnTop (true);
    window.setBounds (clientBounds);
    window.setAlwaysOnTop (wasOnTop);
}

void DialogWindowKeeper::placeThenShow (juce::Rectangle<int> clientBounds, std::function<void()> show)
{
    // Bounds come before show, so the window first appears already in place.
    impl->window.setBounds (clientBounds);
    show();
}

// JUCE's dialogs stay above the program's other windows here.
void DialogWindowKeeper::keepAbove (juce::Component&) {}

// Adds the top-level peer's frame border to the screen bounds: a component at (100, 100, 400x300)
// with a 28-pixel top frame gives (100, 72, 400x328). With no peer, the screen bounds come back as
// they are.
juce::Rectangle<int> frameBounds (const juce::Component& component)
{
    const auto* peer = component.getTopLevelComponent()->getPeer();
    const auto frame = peer != nullptr ? peer->getFrameSize() : juce::BorderSize<int>();
    return frame.addedTo (component.getScreenBounds());
}

bool isKeptOnTop (const juce::Component& window) { return window.isAlwaysOnTop(); }
void setKeptOnTop (juce::Component& window, bool onTop) { window.setAlwaysOnTop (onTop); }

void centreUnmaximised (juce::Component& window, int width, int height) { window.centreWithSize (width, height); }

void bringToFront (juce::DocumentWindow&)
{
    // Inside an app-extension sandbox the process is not brought forward; the window argument is
    // never used.
    if (! juce::SystemStats::isRunningInAppExtensionSandbox())
        juce::Process::makeForegroundProcess();
}

int placeMenus (juce::MenuBarComponent& bar, juce::MenuBarModel& model, juce::LookAndFeel&)
{
    // The in-window bar loses its model so the menus show only in the macOS main menu bar; every
    // call returns 0.
    bar.setModel (nullptr);
    juce::MenuBarModel::setMacMainMenu (&model, nullptr, {});
    return 0;
}

void removeMenus (juce::MenuBarComponent&)
{
    // Only the main menu is cleared; the bar is left as it is.
    juce::MenuBarModel::setMacMainMenu (nullptr);
}
} // namespace desktop
