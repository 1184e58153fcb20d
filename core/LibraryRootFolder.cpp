#include "core/LibraryRootFolder.h"

#include "core/TextConversion.h"
#include "platform/Shell.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

std::u16string GetLibraryRootFolder()
{
    const char* overridden = std::getenv("TARVEX_LIBRARY_ROOT");
    std::string root;
    if (overridden && overridden[0] == '/') {
        root = overridden;
    } else {
        const std::string music = platform::MusicFolder();
        if (music.empty())
            return std::u16string();
        root = music + "/_Tarvex_";
    }
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return Utf8ToWide(root);
}

bool PrepareLibraryRootFolderPath(std::u16string& root)
{
    const std::u16string path = GetLibraryRootFolder();
    if (path.size() < 2)
        return false;
    std::error_code error;
    std::filesystem::create_directories(WideToUtf8(path), error);
    root = path;
    return true;
}
