#pragma once

#include <cstddef>
#include <string_view>

// The index of the '>' that closes the HTML or XML tag whose '<' is at
// tagStart, passing over quoted attribute values (single or double quotes),
// which may hold '>'; std::string_view::npos when the tag never closes.
std::size_t findMarkupTagEnd (std::string_view text, std::size_t tagStart) noexcept;
