"""release-pack against a tree whose owner works against it, an OUTPUT that
is not a file, and signals: never a byte of a file the owner could not read
packed, never a hang on a FIFO, OUTPUT refused before anything is packed when
it is a device or lies inside the tree, no temporary output or private
directory left by a terminating signal, and the same bytes under any umask.

Rounds are modest here; RELEASE_PACK_RACE_ROUNDS and RELEASE_PACK_SIGNAL_ROUNDS
raise them for a run by hand, which then prints its figures."""
import io
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tarfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "addon-gate"))

import addonkit  # noqa: E402
import bundlekit  # noqa: E402
import gatekit  # noqa: E402
import signalkit  # noqa: E402

RELEASE_PACK = os.environ.get("RELEASE_PACK", "release-pack")
RACE_ROUNDS = int(os.environ.get("RELEASE_PACK_RACE_ROUNDS", "10"))
SIGNAL_ROUNDS = int(os.environ.get("RELEASE_PACK_SIGNAL_ROUNDS", "0"))
BY_HAND = "RELEASE_PACK_RACE_ROUNDS" in os.environ or SIGNAL_ROUNDS > 0
NOBODY = 65534
# A run this long is a run blocked for good (one takes well under a second).
HANG_SECONDS = 60
CHANGED = b'"Tree changed while it was packed"'
NOT_REGULAR = b'"Output exists and is not a regular file"'
INSIDE = b'"Output lies inside the tree"'
# The handled signals the suite samples: the common ones, faults, the ones
# once missed, and real-time signals at both ends and between.
SIGNAL_SAMPLE = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGBUS, signal.SIGSEGV, signal.SIGTRAP,
                 signal.SIGABRT, signal.SIGSYS, signal.SIGIO, signal.SIGPWR, signal.SIGSTKFLT,
                 signal.SIGRTMIN, signal.SIGRTMIN + 7, signal.SIGRTMAX)


def quoted(message):
    return ('"' + message + '"').encode()


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def chown_tree(root, uid):
    os.chown(root, uid, uid)
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            os.lchown(os.path.join(dirpath, name), uid, uid)


def standing_at(path):
    """What a path holds: nothing, a link and its target, or a file's bytes."""
    if os.path.islink(path):
        return ("link", os.readlink(path))
    if not os.path.lexists(path):
        return None
    with open(path, "rb") as f:
        return ("file", f.read())


def extension_files():
    files = dict(addonkit.NATIVE_FILES)
    files["manifest.json"] = addonkit.manifest_bytes(addonkit.native_manifest())
    return files


def archive_contents(data):
    """Every member's bytes of a ZIP or gzip-compressed tar, joined."""
    if data.startswith(b"PK"):
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            return b"".join(z.read(i) for i in z.infolist())
    with tarfile.open(fileobj=io.BytesIO(data)) as t:
        return b"".join(t.extractfile(m).read() for m in t.getmembers() if m.isfile())


def start_swapper(victim, stage, secret, kind):
    """A child process, run as the tree's owner, that puts a link to the
    secret (a file, or a directory holding a file of victim's name), or a
    FIFO, in the place of victim and victim back again, as fast as it can,
    until it is killed. The file keeps its inode, so that a pack
    between two swaps can succeed."""
    pid = os.fork()
    if pid:
        return pid
    try:
        as_nobody()
        keep, alt = os.path.join(stage, "keep"), os.path.join(stage, "alt")
        while True:
            os.rename(victim, keep)
            if kind == "fifo":
                os.mkfifo(alt)
            else:
                os.symlink(secret, alt)
            os.rename(alt, victim)
            if kind == "directory":
                os.unlink(victim)  # a directory cannot be renamed over a link
            os.rename(keep, victim)
    finally:
        os._exit(1)


def stop_swapper(pid):
    """Kills the swapper; whether it was still running."""
    ended, _ = os.waitpid(pid, os.WNOHANG)
    if ended == 0:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    return ended == 0


@unittest.skipUnless(os.geteuid() == 0, "the owner of the tree must be another user than the packer")
class HostileOwner(bundlekit.BundleTest):
    """root packs a tree owned by nobody, who swaps data.txt for a link to a
    root-only file of the same size, or for a FIFO, or its folder sub for a
    link to a root-only folder holding such a file, while it is packed."""

    SECRET = b"SECRET-root-only-0600-content!!\n"
    REAL = b"ordinary data of the same size.\n"

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o711)
        self.secret = self.write("root-only/data.txt", self.SECRET)
        os.chmod(self.secret, 0o600)
        os.chmod(os.path.dirname(self.secret), 0o700)
        self.assertEqual(len(self.SECRET), len(self.REAL))

    def race(self, mode, kind, rounds):
        root = self.path("tree-%s-%s" % (mode, kind))
        files = extension_files() if mode == "extension" else bundlekit.sample_tree("windows-x86_64")
        files["data.txt"] = self.REAL
        files["sub/data.txt"] = self.REAL
        bundlekit.lay_out(root, files)
        stage = self.path("stage-%s-%s" % (mode, kind))
        os.makedirs(stage)
        chown_tree(root, NOBODY)
        chown_tree(stage, NOBODY)
        if kind == "directory":
            swapper = start_swapper(os.path.join(root, "sub"), stage, os.path.dirname(self.secret), kind)
        else:
            swapper = start_swapper(os.path.join(root, "data.txt"), stage, self.secret, kind)
        running = [True]
        self.addCleanup(lambda: running[0] and stop_swapper(swapper))
        output = self.path("out")
        operands = ("extension", root, output) if mode == "extension" else \
            ("bundle", root, "windows-x86_64", "1.4.0", output)
        figures = {"packed": 0, "changed": 0, "other": 0, "secret": 0, "hang": 0}
        others = set()
        for _ in range(rounds):
            try:
                proc = subprocess.run([RELEASE_PACK, *operands], env=self.env(), stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=HANG_SECONDS)
                out, err, status = proc.stdout, proc.stderr, proc.returncode
            except subprocess.TimeoutExpired:
                figures["hang"] += 1
                continue
            packed = b""
            if status == 0:
                with open(output, "rb") as f:
                    packed = archive_contents(f.read())
                os.unlink(output)
                figures["packed"] += 1
            elif err == b"Error: " + CHANGED + b"\n":
                figures["changed"] += 1
            else:
                figures["other"] += 1
                others.add(err.strip())
            if self.SECRET in packed or self.SECRET in out or self.SECRET in err:
                figures["secret"] += 1
            self.assertIn(status, (0, 1), err)
            self.assertFalse(os.path.lexists(output) and status != 0)
        running[0] = False
        self.assertTrue(stop_swapper(swapper), "the swapper stopped early")
        if BY_HAND:
            print("\n%s %s: %d rounds %s, other lines %s" % (mode, kind, rounds, figures, sorted(others)),
                  file=sys.stderr)
        self.assertEqual((figures["secret"], figures["hang"]), (0, 0), figures)
        self.assertEqual(os.listdir(self.tmpdir), [])
        return figures

    def test_a_link_to_a_root_only_file_is_never_packed(self):
        for mode in ("extension", "bundle"):
            with self.subTest(mode=mode):
                self.race(mode, "link", RACE_ROUNDS)

    def test_a_directory_swapped_for_a_link_is_never_entered(self):
        for mode in ("extension", "bundle"):
            with self.subTest(mode=mode):
                self.race(mode, "directory", RACE_ROUNDS)

    def test_a_fifo_never_holds_the_run(self):
        for mode in ("extension", "bundle"):
            with self.subTest(mode=mode):
                self.race(mode, "fifo", RACE_ROUNDS)


class OutputForms(bundlekit.BundleTest):
    """What stands at OUTPUT, or where it lies, decides before any packing."""

    def setUp(self):
        super().setUp()
        self.root = self.path("tree")
        bundlekit.lay_out(self.root, dict(extension_files(), **{"sub/x.txt": b"x"}))

    def pack(self, output, root=None):
        return gatekit.run(RELEASE_PACK, "extension", root or self.root, output)

    def temporaries(self, output):
        folder = os.path.dirname(output)
        prefix = "." + os.path.basename(output) + "."
        return [n for n in os.listdir(folder) if n.startswith(prefix)] if os.path.isdir(folder) else []

    def test_refused_forms(self):
        def device(p):
            os.mknod(p, stat.S_IFCHR | 0o600, os.makedev(1, 7))  # the numbers of /dev/full

        def unix_socket(p):
            s = socket.socket(socket.AF_UNIX)
            s.bind(p)
            self.addCleanup(s.close)

        def linked_tree(p):
            os.symlink(self.root, self.path("link-to-tree"))

        refused = [
            # (case, OUTPUT, make what stands there, line)
            ("character device", "dev", device, NOT_REGULAR),
            ("fifo", "fifo", os.mkfifo, NOT_REGULAR),
            ("socket", "sock", unix_socket, NOT_REGULAR),
            ("directory", "folder", os.mkdir, NOT_REGULAR),
            ("the tree itself", "tree", None, NOT_REGULAR),
            ("at the top of the tree", "tree/out.zip", None, INSIDE),
            ("deeper in the tree", "tree/sub/out.zip", None, INSIDE),
            ("in the tree through a link", "link-to-tree/sub/out.zip", linked_tree, INSIDE),
            ("in the tree through ..", "tree/sub/../out.zip", None, INSIDE),
        ]
        for case, name, make, line in refused:
            if make is device and os.geteuid() != 0:
                continue
            with self.subTest(case=case):
                output = self.path(name)
                if make is not None and not os.path.lexists(output):
                    make(output)
                before = os.lstat(output) if os.path.lexists(output) else None
                self.assertFails(self.pack(output), line)
                if before is None:
                    self.assertFalse(os.path.lexists(output))
                else:
                    after = os.lstat(output)
                    self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))
                self.assertEqual(self.temporaries(output), [])
        # Judged before anything is packed, and named first; a tree that is
        # not there is named after it.
        self.assertOutcome(self.pack(self.path("fifo"), root=self.path("missing")), b"",
                           b"Error: " + NOT_REGULAR + b'\nError: cannot read DIR "' + self.path("missing").encode()
                           + b'": No such file or directory\n2 problems\n', 1)
        # The same rule for a bundle, named first (the extension's folder,
        # packed as a bundle, also lacks the application).
        result = gatekit.run(RELEASE_PACK, "bundle", self.root, "windows-x86_64", "1.4.0",
                             os.path.join(self.root, "sub", "out.tar.gz"), env=self.env())
        self.assertOutcome(result, b"", b"Error: " + INSIDE + b'\nError: "Package executable is missing" at '
                           b'"velkor-desktop.exe"\n2 problems\n', 1)

    def test_accepted_forms(self):
        os.makedirs(self.path("tree-beside"))
        self.write("target.zip", b"kept")
        accepted = [
            # (case, OUTPUT, what to set up, what a link there pointed to)
            ("nothing there", "new.zip", None),
            ("a regular file", "old.zip", lambda p: self.write("old.zip", b"old")),
            ("a link to a file", "link.zip", lambda p: os.symlink(self.path("target.zip"), p)),
            ("a dangling link", "dangling.zip", lambda p: os.symlink(self.path("nowhere"), p)),
            ("beside the tree, its name a prefix", "tree-beside/out.zip", None),
        ]
        for case, name, make in accepted:
            with self.subTest(case=case):
                output = self.path(name)
                if make is not None:
                    make(output)
                out, err, status = self.pack(output)
                self.assertEqual((err, status), (b"", 0))
                self.assertTrue(stat.S_ISREG(os.lstat(output).st_mode), "the link itself is replaced")
                with zipfile.ZipFile(output) as z:
                    self.assertIn("manifest.json", z.namelist())
                self.assertEqual(self.temporaries(output), [])
        with open(self.path("target.zip"), "rb") as f:
            self.assertEqual(f.read(), b"kept")
        self.assertFalse(os.path.lexists(self.path("nowhere")))

    def test_a_success_line_that_cannot_be_written_takes_the_archive_back(self):
        # Exit status and OUTPUT agree: a run that cannot say it packed ends
        # in status 1 with OUTPUT as it was before, whatever stood there.
        full_line = b'Error: Os { code: 28, kind: StorageFull, message: "No space left on device" }\n'
        pipe_line = b'Error: Os { code: 32, kind: BrokenPipe, message: "Broken pipe" }\n'
        self.write("target.zip", b"kept")

        def closed_pipe():
            read_end, write_end = os.pipe()
            os.close(read_end)
            return write_end

        cases = [
            # (case, OUTPUT, what to set up, standard output, line)
            ("nothing there, a full device", "new.zip", None, lambda: os.open("/dev/full", os.O_WRONLY), full_line),
            ("nothing there, a closed pipe", "piped.zip", None, closed_pipe, pipe_line),
            ("a regular file", "old.zip", lambda p: self.write("old.zip", b"old"),
             lambda: os.open("/dev/full", os.O_WRONLY), full_line),
            ("a link to a file", "link.zip", lambda p: os.symlink(self.path("target.zip"), p), closed_pipe, pipe_line),
        ]
        for case, name, make, stdout, line in cases:
            with self.subTest(case=case):
                output = self.path(name)
                if make is not None:
                    make(output)
                before = standing_at(output)
                fd = stdout()
                try:
                    proc = subprocess.run([RELEASE_PACK, "extension", self.root, output], stdout=fd,
                                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=600)
                finally:
                    os.close(fd)
                self.assertEqual((proc.stderr, proc.returncode), (line, 1))
                self.assertEqual(standing_at(output), before)
                self.assertEqual(self.temporaries(output), [])
        with open(self.path("target.zip"), "rb") as f:
            self.assertEqual(f.read(), b"kept")

    def test_a_folder_that_cannot_be_listed_is_published_and_synced(self):
        # Mode 0333: the user may create and rename in it but not open it for
        # reading; the archive is published and the run says so.
        folder = self.path("drop")
        os.makedirs(folder)
        output = os.path.join(folder, "out.zip")
        preexec = None
        program = RELEASE_PACK
        if os.geteuid() == 0:
            # A copy nobody can reach: the build may lie in root's own home.
            program = self.path("release-pack")
            shutil.copy(RELEASE_PACK if os.sep in RELEASE_PACK else shutil.which(RELEASE_PACK), program)
            os.chmod(program, 0o755)
            os.chmod(self.dir, 0o711)
            chown_tree(self.root, NOBODY)
            os.chown(folder, NOBODY, NOBODY)
            preexec = as_nobody
        os.chmod(folder, 0o333)
        proc = subprocess.run([program, "extension", self.root, output], capture_output=True,
                              stdin=subprocess.DEVNULL, preexec_fn=preexec, timeout=600)
        os.chmod(folder, 0o755)
        self.assertEqual((proc.stderr, proc.returncode), (b"", 0))
        self.assertTrue(proc.stdout.startswith(b"Packed " + output.encode()))
        self.assertEqual(os.listdir(folder), ["out.zip"])


class SameBytesUnderAnyUmask(bundlekit.BundleTest):

    def test_umask_does_not_reach_the_archive(self):
        outputs = {"bundle": set(), "extension": set()}
        for mask in (0o022, 0o002, 0o077):
            former = os.umask(mask)
            try:
                bundle_root = self.path("bundle-%o" % mask)
                bundlekit.lay_out(bundle_root, bundlekit.sample_tree("darwin-aarch64"))
                extension_root = self.path("extension-%o" % mask)
                bundlekit.lay_out(extension_root, extension_files())
                os.chmod(os.path.join(extension_root, "bin/helper"), 0o777 & ~mask)
            finally:
                os.umask(former)
            for mode, operands in (("bundle", ("bundle", bundle_root, "darwin-aarch64", "1.4.0")),
                                   ("extension", ("extension", extension_root))):
                output = self.path("%s-%o.out" % (mode, mask))
                out, err, status = gatekit.run(RELEASE_PACK, *operands, output, env=self.env())
                self.assertEqual((err, status), (b"", 0))
                with open(output, "rb") as f:
                    outputs[mode].add(f.read())
        self.assertEqual(len(outputs["bundle"]), 1)
        self.assertEqual(len(outputs["extension"]), 1)
        (bundle,) = outputs["bundle"]
        with tarfile.open(fileobj=io.BytesIO(bundle)) as t:
            modes = {m.name: m.mode for m in t.getmembers() if not m.issym()}
        self.assertEqual(set(modes.values()), {0o755, 0o644})
        self.assertEqual(modes["Vel Kor.app/Contents/MacOS/velkor-desktop"], 0o755)
        self.assertEqual(modes["Vel Kor.app/Contents/Info.plist"], 0o644)
        # The gate takes the normalised archive as it is.
        artifact = self.write("umask.tar.gz", bundle)
        self.assertVerified(self.gate(artifact, "darwin-aarch64"))


class Interrupted(bundlekit.BundleTest):
    """A terminating signal while OUTPUT's temporary file is written, or
    while the bundle is unpacked for its final check: the run ends by that
    signal and leaves nothing behind."""

    FILES = 3000

    def signals(self):
        if SIGNAL_ROUNDS:
            return [signalkit.HANDLED[i % len(signalkit.HANDLED)] for i in range(SIGNAL_ROUNDS)]
        return list(SIGNAL_SAMPLE)

    def publish_interrupted(self, root, output, signum):
        """One run stopped as its temporary output appears, then signalled;
        None when it ended before it could be stopped."""
        watch = signalkit.DirectoryWatch(self.dir)
        proc = subprocess.Popen([RELEASE_PACK, "extension", root, output], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=signalkit.no_core_dumps)
        try:
            name = watch.wait_for("." + os.path.basename(output) + ".", proc)
            if name is not None:
                proc.send_signal(signal.SIGSTOP)
        finally:
            watch.close()
        landed = name is not None and signalkit.stopped(proc)
        if landed:
            proc.send_signal(signum)
            proc.send_signal(signal.SIGCONT)
        out, err = proc.communicate(timeout=signalkit.WAIT_SECONDS)
        return (out, err, proc.returncode) if landed else None

    def test_while_publishing(self):
        root = self.path("ext")
        # Content that does not compress: writing and syncing the archive
        # takes long enough for the run to be stopped while it does.
        files = extension_files()
        files["blob.bin"] = os.urandom(16 << 20)
        bundlekit.lay_out(root, files)
        output = self.path("out.zip")
        self.write("out.zip", b"former")
        landed = 0
        for signum in self.signals():
            with self.subTest(signal=signalkit.signal_name(signum)):
                for _attempt in range(3):
                    got = self.publish_interrupted(root, output, signum)
                    if got is not None:
                        break
                    os.unlink(output)  # published before the stop: try again
                    self.write("out.zip", b"former")
                self.assertIsNotNone(got, "the run always ended before it could be stopped")
                self.assertEqual(got, (b"", b"", -signum))
                left = [n for n in os.listdir(self.dir) if n.startswith(".out.zip")]
                self.assertEqual(left, [], "temporary output left behind")
                with open(output, "rb") as f:
                    self.assertEqual(f.read(), b"former")
                landed += 1
        if BY_HAND:
            print("\npublishing: %d signalled runs, 0 leftovers" % landed, file=sys.stderr)

    def test_while_the_bundle_is_unpacked(self):
        root = self.path("tree")
        tree = {"velkor-desktop.exe": b"MZ"}
        tree.update({"data/%05d" % i: b"%d\n" % i for i in range(self.FILES)})
        bundlekit.lay_out(root, tree)
        output = self.path("out.tar.gz")
        landed, entries = 0, []
        for signum in self.signals():
            with self.subTest(signal=signalkit.signal_name(signum)):
                got = signalkit.interrupt_mid_extraction(
                    [RELEASE_PACK, "bundle", root, "windows-x86_64", "1.4.0", output], self.env(), self.tmpdir,
                    "release-pack-", "package/data", 20, signum)
                if got is None:
                    continue  # finished first: nothing to count
                status, out, err, seen, left = got
                self.assertEqual((out, err, status, left), (b"", b"", -signum, 0))
                self.assertFalse(os.path.lexists(output))
                landed += 1
                entries.append(seen)
        self.assertGreater(landed, 0, "no signal landed during the unpacking")
        if BY_HAND:
            print("\nunpacking: %d of %d signalled mid-way (%d to %d entries written), 0 leftovers"
                  % (landed, len(self.signals()), min(entries), max(entries)), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
