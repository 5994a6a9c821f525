// The temporary files this process is writing, so that a program ended by a signal can remove
// them before it exits. The writer of fileio registers each temporary file it creates and renames
// it into place through CommitTemporaryFile, which cannot interleave with RemoveTemporaryFiles.
#pragma once

#include <functional>
#include <string>

namespace fileio {

// Creates the file through `create` (a descriptor, or -1 with errno set) and registers it in one
// step, so that a signal's removal cannot fall between the file's creation and its registration.
int CreateTemporaryFile(const std::string& path, const std::function<int()>& create);
// The owner removed it (or gave up on it) itself.
void ForgetTemporaryFile(const std::string& path);
// Renames `temporary` onto `target` and forgets it. Returns 0 or the error number of the rename.
int CommitTemporaryFile(const std::string& temporary, const std::string& target);
// Removes every registered file. For a process that is about to end: later commits wait for ever,
// so that no temporary file is renamed into place after it was removed.
void RemoveTemporaryFiles();

} // namespace fileio
