"""The portable build's libraries and programs import no Linux-only call.

Lists with `nm -u` the symbols that the objects of the portable
configuration's static libraries and programs leave to the system, and fails
on any of the Linux layer's calls. The files arrive as arguments (from
CMake, each argument a ";"-separated list). The checker itself is first run on a table
of names, so that a scan that finds nothing is known to be able to find
something.
"""
import subprocess
import sys
import unittest

FILES = [path for argument in sys.argv[1:] for path in argument.split(";") if path]
del sys.argv[1:]

# Calls (and symbol prefixes) that only Linux has: the kernel queues, the
# directory and random calls, the renames, syncs and advice of the Linux
# layer, and their relatives that a change could bring back.
LINUX_ONLY = {
    "renameat2", "syncfs", "sync_file_range", "getrandom", "getdents64", "getdents", "syscall",
    "fdatasync", "statx", "madvise", "copy_file_range", "splice", "memfd_create", "pipe2", "dup3",
    "io_setup", "io_submit", "io_getevents", "io_destroy", "inotify_init1", "epoll_create1",
    "fallocate", "posix_fadvise64", "openat2", "name_to_handle_at",
    # glibc's own extensions, which macOS's C library lacks
    "memrchr", "rawmemchr", "mempcpy", "strchrnul", "get_current_dir_name", "secure_getenv",
}
LINUX_ONLY_PREFIXES = ("io_uring_", "__io_uring", "__sys_io_uring")


def linux_only(symbol):
    name = symbol.split("@", 1)[0]
    return name in LINUX_ONLY or name.startswith(LINUX_ONLY_PREFIXES)


def imports(path):
    """(member, symbol) for every undefined symbol of an archive or object."""
    listing = subprocess.run(["nm", "-u", "-A", path], capture_output=True, check=True).stdout.decode()
    found = []
    for line in listing.splitlines():
        where, _, rest = line.rpartition(": ")
        fields = rest.split()
        if fields:
            found.append((where, fields[-1]))
    return found


class PortableImports(unittest.TestCase):

    def test_the_checker_knows_the_linux_only_names(self):
        cases = [
            ("renameat2", True), ("renameat2@GLIBC_2.28", True), ("syncfs", True),
            ("sync_file_range", True), ("getrandom", True), ("getdents64", True),
            ("io_uring_queue_init", True), ("__io_uring_get_cqe", True), ("syscall", True),
            ("fdatasync", True), ("madvise", True), ("memrchr", True),
            ("renameat", False), ("linkat", False), ("getentropy", False), ("fsync", False),
            ("fdopendir", False), ("readdir", False), ("openat", False), ("unlinkat", False),
            ("mkostemp", False), ("__asan_report_load8", False), ("sync", False),
        ]
        for name, expected in cases:
            self.assertEqual(linux_only(name), expected, name)

    def test_no_linux_only_import(self):
        self.assertTrue(FILES, "no objects given")
        offending = []
        seen = 0
        for path in FILES:
            for where, symbol in imports(path):
                seen += 1
                if linux_only(symbol):
                    offending.append("%s: %s" % (where, symbol))
        self.assertGreater(seen, 0, "nm listed no import at all")
        self.assertEqual(offending, [])

    def test_the_portable_objects_use_the_posix_calls(self):
        # The portable layer is what got built: its calls are there.
        names = {symbol.split("@", 1)[0] for path in FILES for _, symbol in imports(path)}
        for name in ("getentropy", "linkat", "fdopendir", "fsync"):
            self.assertIn(name, names)


if __name__ == "__main__":
    unittest.main()
