// Stored files are written whole or not at all. A writer puts the new bytes
// into a temporary file beside the target (named "<name>.ovtmp.<pid>.<n>" and
// locked while the writer has it, so that a later write of the same file can
// recognise and remove what a writer that was killed left behind), syncs it,
// renames it over the target and syncs the folder. A reader that finds a file
// it cannot use moves it aside under a name no later damage overwrites.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

struct AtomicWriteOptions {
    // Mode of the new file. -1 keeps the mode of the file being replaced; a
    // new one gets 0666 narrowed by the user's umask, as any file the user
    // makes. Private data (secrets, caches of others' details) pass 0600.
    int mode = -1;
    // False: the file is still replaced whole (a writer that dies leaves the
    // old or the new content) but neither it nor its folder is synced, and
    // nothing asks the file system to write it back before the next
    // replacement, so after a power loss it may be the old one or empty. For
    // records that only save work, such as where a download stands, written
    // often.
    bool sync = true;
};

// Replaces `path` with `bytes`. False, with errno-style text in `error` when
// given, when any step fails; the old file is then untouched and no temporary
// file is left. A full disk, a failed sync or close all count as failures.
bool WriteFileAtomically(const std::string& path, std::string_view bytes,
                         const AtomicWriteOptions& options = {}, std::string* error = nullptr);

// The same for a file written a piece at a time (an export of any length):
// Open makes the temporary, Write appends to it, Commit syncs it and puts it
// in the place of `path`. A writer destroyed without a successful Commit
// removes its temporary and leaves `path` as it was. Open first removes the
// temporaries of `path` that writers no longer running left (see
// RemoveStaleTemporaries; a writer without sync does so once per file in the
// life of the process). One thread at a time.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool Open(const std::string& path, const AtomicWriteOptions& options = {}, std::string* error = nullptr);
    // False once any write has failed; later writes then do nothing.
    bool Write(std::string_view bytes);
    bool Commit(std::string* error = nullptr);

private:
    void discard();

    std::string m_path;
    std::string m_temporary;
    AtomicWriteOptions m_options;
    int m_fd = -1;
    int m_lock = -1;
    mode_t m_mode = 0666;
    bool m_exact = false;
    bool m_failed = false;
    int m_code = 0;
};

// True for a file name that WriteFileAtomically uses as its temporary.
bool IsAtomicTemporaryName(std::string_view fileName);

// Removes temporaries a killed writer left in `folder` for the file `name`
// (of any file when `name` is empty, for folders only this program writes):
// regular files of this user's, never through a link, whose writer provably
// no longer runs, as its lock on the file is free (a file system without
// locks keeps them all). Returns how many were removed.
int RemoveStaleTemporaries(const std::string& folder, const std::string& name = {});

// Moves a damaged `path` aside as "<path>.damaged-<YYYYmmdd-HHMMSS>[-<n>]",
// never over an earlier copy. Returns the new path, or empty on failure.
std::string KeepDamagedAside(const std::string& path);

} // namespace platform
