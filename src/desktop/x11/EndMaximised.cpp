#include "desktop/x11/EndMaximised.h"

#include "desktop/x11/NativeWindowState.h"

#include <memory>
#include <utility>

namespace desktop::x11
{
namespace
{
/** One ending under way: owns itself until the window manager answers or time is up. */
class Unmaximising final : private NativeWindowState::Listener,
                           private juce::Timer,
                           public juce::DeletedAtShutdown
{
public:
    Unmaximising (NativeWindowState& s, std::function<void()> t) : state (&s), then (std::move (t))
    {
        // Once the window manager has let the window go it has put back the bounds from before
        // too, and a request from here comes after them.
        s.addListener (*this);
        s.requestUnmaximised();
        startTimer (1000);
    }

    ~Unmaximising() override
    {
        if (state != nullptr)
            state->removeListener (*this);
    }

private:
    void nativeStateChanged (NativeWindowState::Change change) override
    {
        if (change == NativeWindowState::Change::maximised && state != nullptr && ! state->isMaximised())
            finish();
    }

    // A window manager that does not answer leaves the window as it is.
    void timerCallback() override { finish(); }

    void finish()
    {
        stopTimer();
        const std::unique_ptr<Unmaximising> deleteAtTheEnd (this);

        if (state != nullptr && then != nullptr)
            std::exchange (then, nullptr)();
    }

    // The window (and with it its state) may go first.
    juce::WeakReference<NativeWindowState> state;
    std::function<void()> then;

    JUCE_DECLARE_NON_COPYABLE (Unmaximising)
};
} // namespace

void endMaximisedThen (juce::Component& window, std::function<void()> then)
{
    auto* state = NativeWindowState::of (window);

    if (state == nullptr || window.getPeer() == nullptr || ! state->isMaximised())
    {
        then();
        return;
    }

    new Unmaximising (*state, std::move (then));
}
} // namespace desktop::x11
