/*
 * Moves text to and from the clipboard through the main frame's window, so both functions need a
 * current frame.
 */
#include "core/Clipboard.h"

#include "core/MainFrame.h"
#include "platform/Window.h"

bool CopyTextToClipboard(const std::u16string& text)
{
    CMainFrame* frame = CMainFrame::Current();
    if (!frame) {
        platform::ShowMessageBox("Tarvex DJ zarno", "Cannot open the Clipboard");
        return false;
    }
    if (!frame->Window().SetClipboardText(text)) {
        platform::ShowMessageBox("Tarvex DJ zarno", "Unable to set Clipboard data");
        return false;
    }
    return true;
}

std::u16string GetClipboardText()
{
    CMainFrame* frame = CMainFrame::Current();
    // The empty text returned here looks the same as an empty clipboard; only the message box
    // tells them apart.
    if (!frame) {
        platform::ShowMessageBox("Tarvex DJ zarno", "Cannot open the Clipboard");
        return std::u16string();
    }
    return frame->Window().GetClipboardText();
}
