#include "app/MainComponent.h"

#include "app/DialogPlacement.h"
#include "app/PWLoopbackDialog.h"
#include "device/RawUSBDevice.h"

void MainComponent::showPatchWEAVEDialog (juce::DialogWindow* dialogWindow, int /*unused*/)
{
    if (dialogWindow == nullptr)
        return;

    // Frame to frame: the dialog's frame touches the panel's, level with its top. A desktop
    // that does not say the dialog's frame before showing it frames it as it frames the panel.
    const auto panel = getScreenBounds();
    const auto panelFrame = desktop::frameBounds (*this);
    const juce::BorderSize<int> panelSides (panel.getY() - panelFrame.getY(), panel.getX() - panelFrame.getX(),
                                            panelFrame.getBottom() - panel.getBottom(), panelFrame.getRight() - panel.getRight());
    const auto monitorWidth = getParentMonitorArea().getWidth();
    const auto width = dialogWindow->getWidth();
    const auto height = dialogWindow->getHeight();
    const auto clientFor = [panelFrame, panelSides, monitorWidth, width, height] (juce::BorderSize<int> frame) {
        const auto sides = frame.isEmpty() ? panelSides : frame;
        const auto x = dialogXBesidePanel (panelFrame.getX(), panelFrame.getWidth(), monitorWidth, width + sides.getLeftAndRight());
        return juce::Rectangle<int> (x + sides.getLeft(), panelFrame.getY() + sides.getTop(), width, height);
    };

    if (auto* panelDialog = dynamic_cast<PanelDialogWindow*> (dialogWindow))
    {
        panelDialog->keepAbove (*getTopLevelComponent());
        panelDialog->showAt (clientFor);
    }
    else
    {
        dialogWindow->setBounds (clientFor ({}));
        dialogWindow->setVisible (true);
    }
}

void MainComponent::actionListenerCallback (const juce::String& message)
{
    if (message == "loopback_update")
    {
        // The dialog's state now, which may be newer than the click that sent the message.
        const int state = loopbackDialog != nullptr ? loopbackDialog->getLoopbackState() : -1;

        // loopbackMode is what the device took; a refused switch leaves it alone.
        if ((state == 0 || state == 1) && ubs_hw_toggleLoopbackMode ((unsigned int) state) == kIOReturnSuccess)
            loopbackMode = state;

        settings->setValue ("loopback", loopbackMode);

        if (menuBar != nullptr)
            menuBar->sendLookAndFeelChange();
    }

    menuItemsChanged();
}
