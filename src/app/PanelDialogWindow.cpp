#include "app/PanelDialogWindow.h"

namespace
{
/** Whether a window of the program stays above the others: a new dialog does then too, or
    it would open behind it.
*/
bool anyWindowOnTop()
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* component = desktop.getComponent (i); component != nullptr && desktop::isKeptOnTop (*component))
            return true;

    return false;
}
} // namespace

PanelDialogWindow::PanelDialogWindow (juce::DialogWindow::LaunchOptions& options, const juce::String& title,
                                      juce::Component* content, bool resizable)
    : juce::DialogWindow (title, options.dialogBackgroundColour, true, false,
                          options.componentToCentreAround != nullptr
                              ? juce::Component::getApproximateScaleFactorForComponent (options.componentToCentreAround)
                              : 1.0f)
{
    options.dialogTitle = title;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = resizable;

    setContentOwned (content, true);

    // JUCE centres on its primary display, which it lacks when the X server went away or
    // refused its connection; the dialog then stays where it is.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        centreAroundComponent (options.componentToCentreAround, getWidth(), getHeight());

    setResizable (resizable, options.useBottomRightCornerResizer);
    setUsingNativeTitleBar (true);
    setAlwaysOnTop (anyWindowOnTop());
}
