/*
 * Keeps a deep copy of a picture and shows one region of it, chosen by wheel and drag, through the
 * ImageComponent base. The wheel sets zoom and recomputes cropArea, a drag moves cropArea, and
 * both pass it to applyZoomCrop; paint draws whatever image the base holds. mouseUp and mouseExit
 * set needsAnchor, so the next drag only records where the pointer is.
 */
#include "editor/ZoomedImageComponent.h"

#include <algorithm>
#include <cmath>

ZoomedImageComponent::ZoomedImageComponent()
    : juce::ImageComponent (juce::String())
{
}

ZoomedImageComponent::~ZoomedImageComponent() = default;

void ZoomedImageComponent::setOriginalImage (const juce::Image& picture)
{
    originalImage = picture.createCopy();

    // The new picture is shown whole, but the zoom, the crop region and the
    // anchor stay: the next wheel step crops the new picture from the old zoom.
    setImage (picture);
}

void ZoomedImageComponent::applyZoomCrop (juce::Rectangle<int> area)
{
    setImage (originalImage.getClippedImage (area));
}

void ZoomedImageComponent::mouseExit (const juce::MouseEvent&)
{
    needsAnchor = true;
}

void ZoomedImageComponent::mouseDown (const juce::MouseEvent& event)
{
    needsAnchor = false;
    lastMousePosition = event.getPosition();
}

void ZoomedImageComponent::mouseDrag (const juce::MouseEvent& event)
{
    if (zoom == 0.0f)
        return;

    const auto position = event.getPosition();

    // Without this, the first drag event after a release or an exit would jump the region by
    // however far the pointer moved in the meantime.
    if (needsAnchor)
    {
        needsAnchor = false;
        lastMousePosition = position;
        return;
    }

    const auto imageWidth = (float) originalImage.getWidth();
    const auto imageHeight = (float) originalImage.getHeight();

    // The region moves against the mouse so the picture follows the pointer.
    auto x = std::max (0.0f, (float) cropArea.getX() - ((float) position.x - (float) lastMousePosition.x));
    auto y = std::max (0.0f, (float) cropArea.getY() - ((float) position.y - (float) lastMousePosition.y));

    // Clamped before the conversion to int, so a wild position cannot overflow it.
    if (x + (float) cropArea.getWidth() > imageWidth)
        x = imageWidth - (float) cropArea.getWidth();

    if (y + (float) cropArea.getHeight() > imageHeight)
        y = imageHeight - (float) cropArea.getHeight();

    // Example: cropArea at x 56 and width 875 on a 1000-wide picture. Moving the mouse 10 pixels
    // right gives x 46. Moving it 200 pixels left would give 256, which is clamped to 1000 − 875 =
    // 125.
    cropArea.setPosition ((int) x, (int) y);
    lastMousePosition = position;
    applyZoomCrop (cropArea);
}

void ZoomedImageComponent::mouseUp (const juce::MouseEvent&)
{
    needsAnchor = true;
}

void ZoomedImageComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const float proposed = zoom + wheel.deltaY * zoomPerWheelUnit;

    // A NaN would fail both comparisons below and become the zoom, spoiling every later step, so
    // such an event is ignored.
    if (std::isnan (proposed))
        return;

    zoom = proposed < 0.0f ? 0.0f : (proposed > maxZoom ? maxZoom : proposed);

    const auto imageWidth = originalImage.getWidth();
    const auto imageHeight = originalImage.getHeight();

    if (zoom > 0.0f)
    {
        const auto z = (double) zoom;
        // Example: a 1000 × 800 picture at zoom 0.125 gives x 56, y 45 and a size of 875 × 700.
        // The right margin is 0.55·z, so 69 pixels are left on the right.
        cropArea = { (int) (imageWidth * (z * 0.45)),
                     (int) (imageHeight * (z * 0.45)),
                     (int) (imageWidth * (1.0 - z)),
                     (int) (imageHeight * (1.0 - z)) };
        applyZoomCrop (cropArea);
    }
    else
    {
        // cropArea keeps its last zoomed value here; drags are its only reader, and they return
        // early at zoom 0.
        applyZoomCrop ({ 0, 0, imageWidth, imageHeight });
    }
}

void ZoomedImageComponent::paint (juce::Graphics& g)
{
    const auto& shown = getImage();

    if (! shown.isValid())
        return;

    g.setOpacity (1.0f);
    g.drawImage (shown, getLocalBounds().toFloat(), getImagePlacement());
}
