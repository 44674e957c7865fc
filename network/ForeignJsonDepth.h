#pragma once

// The deepest nesting of arrays and objects accepted in JSON text that comes
// from outside (web-service answers, LAN uploads): deeper than anything the
// web service or the mobile app sends, shallow enough for the recursive
// parser and the code walking its result. Text is checked against it before
// it is parsed (see JsonNesting.h), so a refused text is never turned into a
// parse tree.
constexpr int maxForeignJsonDepth = 512;
