#pragma once

#include <string>

struct _XDisplay;

namespace veltrix::test
{
// Input as a person gives it, through the X server's test extension: it goes
// to whatever window is under the pointer or has the focus, foreign windows
// (an embedded web view) included.
class SyntheticInput
{
public:
    SyntheticInput();
    ~SyntheticInput();

    bool isAvailable() const noexcept { return display != nullptr; }

    void click (int screenX, int screenY);
    void pressWithControl (char letter);
    void type (const std::string& lowerCaseLetters);

private:
    void key (unsigned long keysym, bool down);
    void flush();

    ::_XDisplay* display = nullptr;
};
} // namespace veltrix::test
