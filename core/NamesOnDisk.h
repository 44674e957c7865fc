#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Track titles, picture ids and folder names enter paths only through these,
// so a file always lands directly inside the instance's folder and the folder
// directly inside the pictures root.

// Removes path separators and the characters Windows refuses in file names
// (< > : " | ? * and control characters).
juce::String cleanNameForDisk (const juce::String& name);

// The most UTF-8 bytes of a picture id that still leave its file name within
// the 255 bytes a file name may have: the name's date, time, separators and
// longest extension take 26 (with an empty track title).
constexpr int maxPictureIdBytes = 255 - 26;

// True when a picture id can be used in file names as it stands: not empty,
// unchanged by cleaning and at most maxPictureIdBytes long. Other ids are
// refused, so that two different ids can never end up naming the same files
// and no picture is kept whose file cannot be written.
bool isUsablePictureId (const juce::String& id);

// Why a picture id received as UTF-8 text cannot be part of the picture's file
// name under this track title (a character no file name of the store may
// hold, NUL included, or a file name longer than 255 bytes), or an empty
// string when nothing stops it.
juce::String pictureIdFileNameFault (const std::string& utf8Id, const juce::String& trackTitle);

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
