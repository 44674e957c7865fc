#pragma once

// Keeps the shared object that holds `address` (code or data inside it)
// loaded for as long as the process lives: closing it (dlclose, a host
// unloading the plug-in that uses it) no longer unmaps it. For a library whose
// threads may still run after its user is gone. True when the object is kept
// (or is the program itself, which is never unloaded).
bool keepLoadedForGood (const void* address);
