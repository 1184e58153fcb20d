#pragma once

#include <string>

// The clipboard, owned by the main window. Failures show a message box
// ("Cannot open the Clipboard", "Unable to set Clipboard data").
//
// Threads: GUI thread only.
bool CopyTextToClipboard(const std::u16string& text);
// The clipboard's text, or an empty text.
std::u16string GetClipboardText();
