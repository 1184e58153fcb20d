#pragma once

// Test diagnostics: with TARVEX_TRACE_MESSAGES=path every delivered bus
// message and every UserIO hub delivery is written to the path, one line
// each:
//   bus <name> data <integer>
//   userio <name> deck <deck> property <property> value <value>
// Deliveries on the audio thread are not written (it must not block).
// Returns whether the trace is on.
bool InstallMessageTrace();
void RemoveMessageTrace();
