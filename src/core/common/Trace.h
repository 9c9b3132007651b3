// Diagnostic trace lines, written to stderr only when the environment has MIRELUNE_TRACE=1.
#pragma once

namespace mirelune {

// Reads MIRELUNE_TRACE once, on first use.
bool TraceEnabled();

// Writes one formatted line (a newline is appended) in one piece, so lines of different threads
// never interleave. Does nothing when tracing is off.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mirelune
