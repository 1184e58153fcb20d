#include "app/RIdavezu.h"

#include "core/TextConversion.h"
#include "library/DatabaseManager.h"

#include <filesystem>
#include <system_error>

void RIdavezu::OnFilesDropped(const std::vector<std::u16string>& paths)
{
    CDatabaseManager* manager = GetDatabaseManager();
    if (!manager || m_exiting)
        return;
    for (const std::u16string& path : paths) {
        std::error_code error;
        // A link to a folder is not followed: only a real folder is walked.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(WideToUtf8(path), error)) && !error)
            manager->ImportFolder(path, std::u16string(), true);
    }
}
