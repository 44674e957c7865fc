#pragma once

#include <juce_core/juce_core.h>

// Track titles, picture ids and folder names enter paths only through these,
// so a file always lands directly inside the instance's folder and the folder
// directly inside the pictures root.

// Removes path separators and the characters Windows refuses in file names
// (< > : " | ? * and control characters).
juce::String cleanNameForDisk (const juce::String& name);

// True when a picture id can be used in file names as it stands: not empty and
// unchanged by cleaning. Other ids are refused, so that two different ids can
// never end up naming the same files.
bool isUsablePictureId (const juce::String& id);

// The file name a received picture is saved under:
// "<local date>_<local time>_<title>_<id>.<extension>".
juce::String makePictureFileName (const juce::Time& localTime, const juce::String& trackTitle,
                                  const juce::String& pictureId, const juce::String& extension);

// True when `fileName` is one of the picture's own files: made by
// makePictureFileName for this id (any date, time and title, one of the
// extensions png, jpeg, gif, jpg).
bool isFileOfPicture (const juce::String& fileName, const juce::String& pictureId);

// The picture's own files directly inside `folder` (hidden ones included,
// sub-folders not searched), in directory order.
juce::Array<juce::File> findFilesOfPicture (const juce::File& folder, const juce::String& pictureId);

// The files directly inside `folder` (hidden ones included, sub-folders not
// searched), in directory order: listed once for a look-up of many pictures.
juce::Array<juce::File> listFilesIn (const juce::File& folder);

// The first of `files` that is one of the picture's own files, or File() when
// none is.
juce::File firstFileOfPicture (const juce::Array<juce::File>& files, const juce::String& pictureId);
