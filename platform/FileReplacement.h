#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// CFileReplacement: the one way a file the user owns gets new contents.
// Begin makes a temporary file beside the target; the new contents are
// written to it; Commit flushes it, gives it the target's mode and owner,
// syncs it to disk, renames it over the target and syncs the folder. A
// replacement that is not committed (failed, discarded or destroyed)
// removes its temporary file and leaves the target as it was. Whenever the
// process dies, the target is the old or the new whole file.
//
//   CFileReplacement out;
//   if (!out.Begin(path) || !out.Write(data, size) || !out.Commit())
//       report(out.Error());              // the old file is still there
//
// - A target that is a symbolic link stays a link: the file it points to is
//   replaced (and its folder gets the temporary file), unless the options
//   say links are not followed: the link is then refused and left alone.
// - A target that exists and is not a regular file (a directory, device,
//   FIFO or socket) is refused by Begin, and never replaced.
// - The temporary file is the target's name followed by ".tmp". It is
//   created with O_EXCL and holds an flock while it lives, so a temporary
//   left by a killed writer (no lock) is told from one a live writer holds:
//   Begin removes the stale one and reuses the name, and refuses (EBUSY)
//   while another writer holds it. At most one temporary file per target
//   exists at any time. Only when the name is taken by something that is
//   not such a file (a link, a folder, another user's file) is a unique name
//   beside it used instead; that thing is left alone.
// - Every failure is kept: ErrorNumber() (an errno value) and Error() (a
//   sentence naming the file and the system's reason).
//
// Threads: one object is used by one thread at a time. Replacements of the
// same target from several threads or processes exclude each other through
// the temporary file's lock (the later Begin fails with EBUSY).
class CFileReplacement {
public:
    struct Options {
        // The permission bits (less the umask) a target that does not exist
        // yet is created with; an existing target keeps its own mode.
        unsigned newFileMode = 0666;
        // False: a target that is a symbolic link is refused (ELOOP) like a
        // folder, and nothing is written through it (files that must stay
        // inside their folder, such as the library's).
        bool followLinks = true;
        // The options of a file that must stay inside its folder: links
        // refused, everything else as by default.
        static Options LinksRefused()
        {
            Options options;
            options.followLinks = false;
            return options;
        }
    };

    CFileReplacement() = default;
    // Discards a replacement that was not committed.
    ~CFileReplacement();
    CFileReplacement(const CFileReplacement&) = delete;
    CFileReplacement& operator=(const CFileReplacement&) = delete;

    // Starts a replacement of `target` (a path in the file system's bytes).
    // False, with the reason kept and nothing created, when the target is
    // not a regular file, its link cannot be followed or the temporary file
    // cannot be made. A replacement still open is discarded first.
    bool Begin(const std::string& target);
    bool Begin(const std::string& target, const Options& options);

    // Appends bytes to the new contents. False (and every later write and
    // the commit refuse) when a write fails.
    bool Write(const void* bytes, size_t length);
    bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
    // Appends `length` bytes of the file `source` from `offset` (a path in
    // the file system's bytes; the target itself may be given): copied in
    // the kernel where the file system offers that, else read and written
    // in large pieces. False (as a failed write) when the source does not
    // open or holds fewer bytes.
    bool AppendFileRange(const std::string& source, int64_t offset, int64_t length);
    // Writes bytes at an offset of the new contents (a header completed at
    // the end); later appends continue where they left off.
    bool WriteAt(uint64_t offset, const void* bytes, size_t length);
    // The temporary file as a stdio stream, for writers that take one (null
    // when no replacement is open). Its errors are seen by Commit. The
    // stream belongs to this object: never close it.
    std::FILE* Stream() const { return m_stream; }

    // Puts the new contents in place (see above). False, with the target
    // untouched and the temporary file gone, when anything fails before the
    // rename. A failure to sync the folder after the rename still answers
    // true (the target holds the new contents) and keeps the reason in
    // Error().
    bool Commit();
    // Drops the new contents: the temporary file is removed, the target is
    // untouched. Nothing happens when no replacement is open.
    void Discard();

    bool IsOpen() const { return m_stream != nullptr; }
    bool IsCommitted() const { return m_committed; }
    // The file the rename replaces (a symbolic link resolved), and the
    // temporary file (empty when none is open).
    const std::string& TargetPath() const { return m_target; }
    const std::string& TemporaryPath() const { return m_temporary; }
    // 0 and empty when nothing failed.
    int ErrorNumber() const { return m_errorNumber; }
    const std::string& Error() const { return m_error; }

private:
    // Keeps the failure: the sentence, followed by the system's reason for
    // the error number when asked.
    bool Fail(int errorNumber, const std::string& what, bool withReason = true);
    bool CreateTemporary(const std::string& name, unsigned mode);

    std::FILE* m_stream = nullptr;
    std::string m_target;
    std::string m_temporary;
    std::string m_error;
    int m_errorNumber = 0;
    bool m_failed = false;
    bool m_committed = false;
};

// Writes `contents` as the whole new contents of `target` through a
// CFileReplacement. False with the reason in *error (when given).
bool ReplaceFileContents(const std::string& target, const void* contents, size_t length,
                         std::string* error = nullptr, const CFileReplacement::Options& options = {});
bool ReplaceFileContents(const std::string& target, const std::string& contents, std::string* error = nullptr,
                         const CFileReplacement::Options& options = {});

// Copies the regular file `source` as the new contents of `target` through a
// CFileReplacement (a new target gets the source's permission bits). A
// source that is not a regular file is refused. False with the reason in
// *error (when given); the target is then as it was.
bool ReplaceWithCopy(const std::string& target, const std::string& source, std::string* error = nullptr);

// An in-place change of a file the caller holds open as a stdio stream
// (opened for writing): the bytes are written at `offset` with one
// positioned write (a short write is continued) and synced to disk. The
// stream's buffered data is flushed first and its read buffer dropped
// afterwards; its position is unchanged. A process killed before the write
// leaves the old bytes, after it the new ones. False with the reason in
// *error (when given).
bool OverwriteFileRegion(std::FILE* file, int64_t offset, const void* bytes, size_t length,
                         std::string* error = nullptr);

} // namespace platform
