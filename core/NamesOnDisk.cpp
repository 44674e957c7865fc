/*
 * Builds and recognises the names under which pictures are saved on disk. cleanNameForDisk strips
 * what a file name cannot hold, makePictureFileName joins local time, cleaned title and cleaned
 * id, and isFileOfPicture checks a name against that shape for one id. isUsablePictureId and
 * pictureIdFileNameFault accept only ids that cleaning leaves unchanged and that fit the byte
 * limit. listFilesIn lists a folder once so that firstFileOfPicture can check many pictures
 * without listing it again.
 */
#include "core/NamesOnDisk.h"

juce::String cleanNameForDisk (const juce::String& name)
{
    juce::String result;
    // The cleaned name is never longer than the input, so one allocation of the input's size is
    // enough.
    result.preallocateBytes (name.getNumBytesAsUTF8());

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Code points 0 to 31, 127 and the nine listed characters are dropped, so "a/b:c" becomes
        // "abc".
        if (c < 32 || c == 127 || juce::String ("/\\<>:\"|?*").containsChar (c))
            continue;
        result << juce::String::charToString (c);
    }

    return result;
}

bool isUsablePictureId (const juce::String& id)
{
    // Requiring the cleaned id to equal the id refuses "a/b", which would otherwise name the same
    // files as "ab".
    return id.isNotEmpty() && (int) id.getNumBytesAsUTF8() <= maxPictureIdBytes && cleanNameForDisk (id) == id;
}

juce::String pictureIdFileNameFault (const std::string& utf8Id, const juce::String& trackTitle)
{
    const juce::String tooLong ("picture id is too long for a file name");

    // The byte limit is checked on the raw bytes, before any conversion.
    if (utf8Id.size() > (std::size_t) maxPictureIdBytes)
        return tooLong;

    // A NUL or invalid UTF-8 is refused before conversion, so the converted id stands for exactly
    // the bytes received.
    if (utf8Id.find ('\0') != std::string::npos
        || ! juce::CharPointer_UTF8::isValidString (utf8Id.data(), (int) utf8Id.size()))
        return "picture id holds a character that cannot be in a file name";

    const auto id = juce::String::fromUTF8 (utf8Id.data(), (int) utf8Id.size());

    if (cleanNameForDisk (id) != id)
        return "picture id holds a character that cannot be in a file name";

    // Every time formats to a date part of the same width, so the default time stands for any
    // save; "jpeg" is the longest extension accepted.
    if (makePictureFileName (juce::Time(), trackTitle, id, "jpeg").getNumBytesAsUTF8() > 255)
        return tooLong;

    return {};
}

juce::String makePictureFileName (const juce::Time& localTime, const juce::String& trackTitle,
                                  const juce::String& pictureId, const juce::String& extension)
{
    return localTime.formatted ("%Y-%m-%d_%H-%M-%S") + "_" + cleanNameForDisk (trackTitle) + "_"
         + cleanNameForDisk (pictureId) + "." + extension;
}

bool isFileOfPicture (const juce::String& fileName, const juce::String& pictureId)
{
    const auto id = cleanNameForDisk (pictureId);
    if (id.isEmpty())
        return false;

    // "YYYY-MM-DD_HH-MM-SS_" then the title, "_", the id and the extension.
    static const juce::String datePattern ("dddd-dd-dd_dd-dd-dd_");
    if (fileName.length() < datePattern.length())
        return false;

    for (int i = 0; i < datePattern.length(); ++i)
    {
        const auto c = fileName[i];
        // A 'd' in the pattern needs a digit there; every other position must match the pattern
        // character exactly.
        if (datePattern[i] == 'd' ? ! juce::CharacterFunctions::isDigit (c) : c != datePattern[i])
            return false;
    }

    for (const auto* extension : { "png", "jpeg", "gif", "jpg" })
    {
        const auto suffix = "_" + id + "." + extension;
        // The length check keeps the suffix from overlapping the date prefix: with an empty title
        // the name is exactly prefix plus suffix.
        if (fileName.endsWith (suffix) && fileName.length() >= datePattern.length() + suffix.length())
            return true;
    }

    return false;
}

juce::Array<juce::File> findFilesOfPicture (const juce::File& folder, const juce::String& pictureId)
{
    juce::Array<juce::File> result;
    for (const auto& file : listFilesIn (folder))
        if (isFileOfPicture (file.getFileName(), pictureId))
            result.add (file);

    return result;
}

juce::Array<juce::File> listFilesIn (const juce::File& folder)
{
    juce::Array<juce::File> result;
    // A path that is missing or is a file gives an empty list.
    if (! folder.isDirectory())
        return result;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*",
                                                            juce::File::findFiles))
        result.add (entry.getFile());

    return result;
}

juce::File firstFileOfPicture (const juce::Array<juce::File>& files, const juce::String& pictureId)
{
    for (const auto& file : files)
        if (isFileOfPicture (file.getFileName(), pictureId))
            return file;

    // A default File when no file matches.
    return {};
}
