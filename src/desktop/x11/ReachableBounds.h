#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace desktop::x11
{
/** Where a window's client goes so that the whole window, title bar and frame included, lies
    in one screen's work area: the one the framed window covers most, or the nearest when it
    covers none. A window larger than that area is first shrunk, its face in the limits' aspect
    (never below their smallest size), with the strip above the face left out of the aspect.
    Where even the smallest window does not fit, its top-left corner stays on the screen, so that
    the title bar can be taken hold of.

    X11 leaves a window where it was asked to go, and JUCE moves one only when less than 32 x 32
    pixels of it would show: a place stored on a larger screen, or before the screen was made
    smaller, would leave the window out of the user's reach.
*/
inline juce::Rectangle<int> reachableClientBounds (juce::Rectangle<int> client, juce::BorderSize<int> frame,
                                                   const juce::Array<juce::Rectangle<int>>& workAreas,
                                                   const juce::ComponentBoundsConstrainer& limits, int strip)
{
    if (workAreas.isEmpty())
        return client;

    const auto framed = frame.addedTo (client);
    const auto distanceSquared = [&framed] (juce::Rectangle<int> area) {
        const auto dx = (juce::int64) juce::jmax (0, area.getX() - framed.getRight(), framed.getX() - area.getRight());
        const auto dy = (juce::int64) juce::jmax (0, area.getY() - framed.getBottom(), framed.getY() - area.getBottom());
        return dx * dx + dy * dy;
    };

    auto area = workAreas.getFirst();
    juce::int64 bestCover = -1, bestDistance = 0;

    for (const auto& candidate : workAreas)
    {
        const auto overlap = candidate.getIntersection (framed);
        const auto cover = (juce::int64) overlap.getWidth() * overlap.getHeight();
        const auto distance = distanceSquared (candidate);

        if (cover > bestCover || (cover == 0 && bestCover == 0 && distance < bestDistance))
        {
            area = candidate;
            bestCover = cover;
            bestDistance = distance;
        }
    }

    const int roomWidth = area.getWidth() - frame.getLeftAndRight();
    const int roomHeight = area.getHeight() - frame.getTopAndBottom();
    int width = client.getWidth();
    int height = client.getHeight();

    if (width > roomWidth || height > roomHeight)
    {
        const auto aspect = limits.getFixedAspectRatio();
        const int faceRoomHeight = roomHeight - strip;

        if (aspect > 0.0)
        {
            // The height follows from the width, as everywhere else the face is sized.
            const auto faceHeightOf = [aspect] (int w) { return juce::roundToInt (w / aspect); };
            width = juce::jmin (width, roomWidth, juce::roundToInt (faceRoomHeight * aspect));

            while (width > limits.getMinimumWidth() && faceHeightOf (width) > faceRoomHeight)
                --width;

            width = juce::jlimit (limits.getMinimumWidth(), limits.getMaximumWidth(), width);
            height = faceHeightOf (width) + strip;
        }
        else
        {
            width = juce::jlimit (limits.getMinimumWidth(), limits.getMaximumWidth(), juce::jmin (width, roomWidth));
            height = juce::jlimit (limits.getMinimumHeight(), limits.getMaximumHeight(), juce::jmin (height - strip, faceRoomHeight)) + strip;
        }
    }

    // The far edges first, then the near ones: a window that cannot fit keeps its title bar.
    const int x = juce::jmax (area.getX() + frame.getLeft(), juce::jmin (client.getX(), area.getRight() - frame.getRight() - width));
    const int y = juce::jmax (area.getY() + frame.getTop(), juce::jmin (client.getY(), area.getBottom() - frame.getBottom() - height));

    return { x, y, width, height };
}
} // namespace desktop::x11
