#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The picture inside the full-screen window: drawn scaled to fit and centred,
// zoomed with the mouse wheel and panned by dragging.
//
// The component keeps its own deep copy of the picture (originalImage); every
// zoomed view is a region of that copy, shown through the ImageComponent base
// without copying pixels. Zoom runs from 0 (the whole picture) to maxZoom; a
// zoom z shows the region whose left and top edges lie at 0.45·z of the
// picture and whose size is (1 − z) of it. Dragging moves that region against
// the mouse, one picture pixel per pixel of mouse movement, and never beyond
// the picture's edges.
class ZoomedImageComponent : public juce::ImageComponent
{
public:
    static constexpr float zoomPerWheelUnit = 0.125f;
    static constexpr float maxZoom = 0.8f;

    ZoomedImageComponent();
    ~ZoomedImageComponent() override;

    // Makes a deep copy of the picture the source of every crop and shows the
    // picture whole. The zoom, the crop region and the drag anchor start
    // afresh, so a new picture never inherits the view of the previous one.
    void setOriginalImage (const juce::Image& picture);

    // Shows the part of the copied picture inside the area (the whole copy
    // when the area covers it, nothing when they do not overlap).
    void applyZoomCrop (juce::Rectangle<int> area);

    float getZoom() const noexcept                       { return zoom; }
    juce::Rectangle<int> getCropArea() const noexcept    { return cropArea; }
    bool isWaitingForAnchor() const noexcept             { return needsAnchor; }
    juce::Point<int> getLastMousePosition() const noexcept { return lastMousePosition; }
    const juce::Image& getOriginalImage() const noexcept { return originalImage; }

    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

private:
    juce::Image originalImage;
    bool needsAnchor = true;          // the next drag only records the mouse position
    float zoom = 0.0f;                // 0 .. maxZoom
    juce::Point<int> lastMousePosition;
    juce::Rectangle<int> cropArea;    // region of originalImage shown while zoom > 0

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZoomedImageComponent)
};
