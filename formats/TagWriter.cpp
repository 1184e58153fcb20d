#include "formats/TagWriter.h"

#include "core/TextConversion.h"
#include "library/songs/SongInfo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool CheckSongWritable(CSongInfo* song)
{
    if (song == nullptr)
        return false;
    bool readOnly = true;
    if (song->HasPath()) {
        struct stat info {};
        // stat follows a symlinked song to its file.
        if (::stat(WideToUtf8(song->GetPath()).c_str(), &info) == 0)
            readOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    }
    if (readOnly != song->IsReadOnly())
        song->SetReadOnly(readOnly);
    return !readOnly;
}

CTagWriter::CTagWriter(CSongInfo* song)
    : CThreadedTask(u"CTagWriter", song != nullptr ? &CTagWriter::TagWriterThreadProc : nullptr), m_song(song)
{
}

CTagWriter::~CTagWriter()
{
    StopThread();
    CloseSource();
    DiscardTemp();
}

void CTagWriter::TagWriterThreadProc(CThreadedTask& task)
{
    task.OnThreadStart();
    while (!task.IsStopped()) {
        task.Sync().Wait(0);
        if (!task.IsStopped())
            static_cast<CTagWriter&>(task).ThreadStep();
    }
    task.OnThreadEnd();
}

bool CTagWriter::OpenSource()
{
    CloseSource();
    if (m_song == nullptr || !CheckSongWritable(m_song) || !m_song->HasPath())
        return false;
    m_source = std::fopen(WideToUtf8(m_song->GetPath()).c_str(), "rb");
    return m_source != nullptr;
}

bool CTagWriter::CreateTemp()
{
    if (m_song == nullptr || !m_song->HasPath())
        return false;
    // A symlinked song: the file behind the link is the one replaced, and
    // its folder gets the temporary file.
    const std::string path = WideToUtf8(m_song->GetPath());
    char resolved[PATH_MAX];
    m_targetPath = ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;

    const std::string name = m_targetPath + ".tmp";
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    std::string made = name;
    if (fd < 0 && errno == EEXIST) {
        // A leftover (or something planted) holds the name: leave it alone
        // and make a unique name.
        std::vector<char> pattern(name.begin(), name.end());
        for (char c : std::string(".XXXXXX"))
            pattern.push_back(c);
        pattern.push_back('\0');
        fd = ::mkstemp(pattern.data());
        made = pattern.data();
    }
    if (fd < 0)
        return false;
    m_temp = ::fdopen(fd, "wb");
    if (m_temp == nullptr) {
        ::close(fd);
        ::unlink(made.c_str());
        return false;
    }
    m_tempPath = made;
    return true;
}

bool CTagWriter::WriteTemp(const void* bytes, size_t length)
{
    if (m_temp == nullptr || (length > 0 && std::fwrite(bytes, 1, length, m_temp) != length)) {
        m_error = true;
        return false;
    }
    return true;
}

void CTagWriter::CloseSource()
{
    if (m_source != nullptr) {
        std::fclose(m_source);
        m_source = nullptr;
    }
}

void CTagWriter::CloseTemp()
{
    if (m_temp != nullptr) {
        if (std::fclose(m_temp) != 0)
            m_error = true;
        m_temp = nullptr;
    }
}

void CTagWriter::DiscardTemp()
{
    CloseTemp();
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

bool CTagWriter::CheckFileErrors()
{
    if (m_temp != nullptr && std::ferror(m_temp))
        m_error = true;
    const bool sourceError = m_source != nullptr && std::ferror(m_source);
    if (sourceError)
        m_error = true;
    return sourceError;
}

bool CTagWriter::ReplaceOriginal()
{
    if (m_tempPath.empty() || m_song == nullptr || !m_song->HasPath() || m_temp == nullptr) {
        DiscardTemp();
        return false;
    }
    bool ok = std::fflush(m_temp) == 0 && !std::ferror(m_temp);
    const int fd = ::fileno(m_temp);
    struct stat original {};
    if (ok)
        ok = ::stat(m_targetPath.c_str(), &original) == 0;
    if (ok) {
        ok = ::fchmod(fd, original.st_mode & 07777) == 0;
        // Only a privileged writer can give the file to another owner; when
        // the owner is already ours this changes nothing.
        if (ok && (original.st_uid != ::geteuid() || original.st_gid != ::getegid()))
            (void)!::fchown(fd, original.st_uid, original.st_gid);
    }
    if (ok)
        ok = ::fsync(fd) == 0;
    CloseSource();
    if (std::fclose(m_temp) != 0)
        ok = false;
    m_temp = nullptr;
    m_song->CloseFile();
    if (ok)
        ok = ::rename(m_tempPath.c_str(), m_targetPath.c_str()) == 0;
    if (ok) {
        m_tempPath.clear();
        // Make the rename itself durable.
        const std::string::size_type slash = m_targetPath.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : m_targetPath.substr(0, slash));
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    } else {
        m_error = true;
    }
    DiscardTemp();
    return ok;
}
