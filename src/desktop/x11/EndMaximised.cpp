#include "desktop/x11/EndMaximised.h"

#include "desktop/x11/ServerBounds.h"
#include "desktop/x11/XConnection.h"

#include <memory>
#include <utility>

namespace desktop::x11
{
namespace
{
/** One ending under way: owns itself until the window manager answers or time is up. */
class Unmaximising final : private juce::Timer,
                           public juce::DeletedAtShutdown
{
public:
    Unmaximising (juce::Component& w, std::function<void()> t) : window (&w), then (std::move (t))
    {
        auto* x = XConnection::get();
        const auto native = nativeWindowOf (*w.getPeer());

        // Once the window manager has let the window go it has put back the bounds from before
        // too, and a request from here comes after them.
        subscription = x->subscribe (native, PropertyChangeMask, [this, x] (const XEvent& event) {
            if (event.type == PropertyNotify && event.xproperty.atom == x->atom ("_NET_WM_STATE"))
                if (auto* peer = window != nullptr ? window->getPeer() : nullptr; peer == nullptr || ! isNativelyMaximised (*peer))
                    finish();
        });

        // _NET_WM_STATE_REMOVE of both directions, from a normal application.
        x->sendToWindowManager (native, "_NET_WM_STATE",
                                { 0, (long) x->atom ("_NET_WM_STATE_MAXIMIZED_VERT"),
                                  (long) x->atom ("_NET_WM_STATE_MAXIMIZED_HORZ"), 1, 0 });
        startTimer (1000);
    }

    ~Unmaximising() override
    {
        if (subscription != 0)
            if (auto* x = XConnection::get())
                x->unsubscribe (subscription);
    }

private:
    void timerCallback() override { finish(); }

    void finish()
    {
        stopTimer();
        const std::unique_ptr<Unmaximising> deleteAtTheEnd (this);

        if (window != nullptr && then != nullptr)
            std::exchange (then, nullptr)();
    }

    juce::Component::SafePointer<juce::Component> window;
    std::function<void()> then;
    int subscription = 0;

    JUCE_DECLARE_NON_COPYABLE (Unmaximising)
};
} // namespace

void endMaximisedThen (juce::Component& window, std::function<void()> then)
{
    auto* peer = window.getPeer();

    if (XConnection::get() == nullptr || peer == nullptr || ! isNativelyMaximised (*peer))
    {
        then();
        return;
    }

    new Unmaximising (window, std::move (then));
}
} // namespace desktop::x11
