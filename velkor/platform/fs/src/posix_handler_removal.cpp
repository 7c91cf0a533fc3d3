// The signal handler's removal in the portable layer. POSIX.1-2008 has no
// directory listing that is safe in a signal handler (fdopendir allocates,
// and the signal may have stopped this thread inside the allocator, which
// then never comes back), so the handler leaves the listing to a fresh
// program: fork and execve are async-signal-safe, and `rm -R -f` runs
// without any lock of ours. It removes links, never what they point to.
// Where no process can be made, a plain file or an empty directory still
// goes.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "velkor/platform/fs/src/internal.hpp"

namespace velkor::platform::fs {

void detail::remove_tree_in_handler(const char* root, PathBuffer&) {
    if (root[0] == '\0') return;
    const pid_t child = ::fork();
    if (child == 0) {
        char rm[] = "rm";
        char options[] = "-Rf";
        char end[] = "--";
        char* const argv[] = {rm, options, end, const_cast<char*>(root), nullptr};
        char* const envp[] = {nullptr};
        ::execve("/bin/rm", argv, envp);
        ::_exit(127);
    }
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return;
    }
    if (::unlink(root) != 0) ::rmdir(root);
}

}  // namespace velkor::platform::fs
