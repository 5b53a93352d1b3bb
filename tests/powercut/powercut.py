#!/usr/bin/env python3
"""Power cuts: renumbra runs inside an emulated machine whose power is cut at a random moment.

Each cut boots Debian's kernel under qemu with a fresh ext4 disk image holding an installation,
runs the program once in the guest, kills qemu with SIGKILL while the guest keeps its unsynced
writes in memory, then repairs the image with e2fsck and judges it on the host: every data file
must be old or fully renumbered, nothing else may have changed, and a second run on the host
must leave exactly what one complete run leaves. The control runs the same binary with fsync
made a no-op (libeatmydata) and must lose files, which shows that the cuts are harsh enough.

With RENUMBRA_POWERCUT_MODE=backup the guest runs with --backup, and the second run, without
it, must also leave every original in one backup folder whose manifest records each of them
and is marked finished. With RENUMBRA_POWERCUT_MODE=restore the installation is renumbered with
--backup on the host first, the guest runs --restore of that folder, and a second --restore on
the host must leave every data file its original again and the folder as it was.

Usage: powercut.py BINARY. Settings (environment): RENUMBRA_POWERCUT_CUTS (default 12),
RENUMBRA_POWERCUT_CONTROL_CUTS (default a quarter of the cuts, at least 6),
RENUMBRA_POWERCUT_SEED (cut i uses seed+i, the control's cuts follow; a cut's seed fixes its
installation and its moment within the window, so SEED=s with CUTS=1 replays cut s),
RENUMBRA_POWERCUT_JOBS (guests at once, default half the processors), RENUMBRA_POWERCUT_DIR
(where images are made, default /var/tmp; it must allow O_DIRECT).
Exit status 0: passed, 1: failed, 77: skipped, saying why.
"""

import concurrent.futures
import glob
import hashlib
import lzma
import os
import random
import re
import selectors
import shutil
import signal
import stat
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77
CURRENT, FUTURE = 300, 400
REPLIES = b"300\n400\n"
RECORD = 181
BOOT_LIMIT = 300.0
RUN_LIMIT = 900.0
KVM_PROBE_SECONDS = 15.0
# Cuts fall uniformly between these multiples of a calibrated run's length after the start
# marker, so most land while files are being rewritten (many after the first renames) and some
# after the run has ended.
WINDOW = (0.25, 1.15)
# A restore reads every original and data file before it puts back the first: its cuts fall
# later.
RESTORE_WINDOW = (0.85, 1.25)
# The control's cuts fall from this share of its run to two journal commits (commit=1) after its
# end: before a run without syncs has renamed files and the journal has committed the renames,
# it can lose nothing, so earlier cuts would show nothing about the syncs. A restore's control
# puts back its files in a short last part of its run: in CI its cuts before its end lost files
# in 3 of 17, those after it in 15 of 22, so they fall from its end.
CONTROL_FROM = 0.75
RESTORE_CONTROL_FROM = 1.0
CONTROL_AFTER_END = 2.0
EATMYDATA = "/usr/lib/x86_64-linux-gnu/libeatmydata.so"
MODULES = ["crc32c_generic", "virtio_pci", "virtio_blk", "ext4"]
HERE = os.path.dirname(os.path.abspath(__file__))
MODES = ("run", "backup", "restore")
FOLDERS = "BBS/DATA/renumbra-backup-"
MANIFEST = "renumbra-backup.txt"


class Skip(Exception):
    pass


def renumbered(data):
    """The data file as a complete run must leave it, from the rule alone."""
    out = bytearray(data)
    future = FUTURE.to_bytes(2, "little", signed=True)
    for start in range(0, len(data), RECORD):
        if int.from_bytes(data[start + 40 : start + 42], "little", signed=True) == CURRENT:
            out[start + 40 : start + 42] = future
        gate = int.from_bytes(data[start + 4 : start + 8], "little", signed=True)
        second = int.from_bytes(data[start + 42 : start + 44], "little", signed=True)
        if gate > 0 and second == CURRENT:
            out[start + 42 : start + 44] = future
    return bytes(out)


def digest(data):
    return hashlib.sha256(data).hexdigest()


def data_file(rng, records, last, changes):
    """Random records; node fields often hold the current number, gates sit on the edges."""
    data = bytearray(rng.randbytes(records * RECORD + last))
    gates = [-(2**31), -1, 0, 0, 1, 2, 2**31 - 1]
    others = [FUTURE, -CURRENT, CURRENT - 1, CURRENT + 1, 0, -1, 32767, -32768]
    for start in range(0, len(data), RECORD):
        if rng.random() < 0.7:
            data[start + 4 : start + 8] = rng.choice(gates).to_bytes(4, "little", signed=True)
        for offset in (40, 42):
            node = CURRENT if rng.random() < 0.4 else rng.choice(others)
            if not changes and node == CURRENT:
                node = FUTURE
            data[start + offset : start + offset + 2] = node.to_bytes(2, "little", signed=True)
    if changes:
        data[40:42] = CURRENT.to_bytes(2, "little", signed=True)
    return bytes(data)


def attributes(path):
    st = os.lstat(path)
    xattrs = {name: os.getxattr(path, name, follow_symlinks=False)
              for name in sorted(os.listxattr(path, follow_symlinks=False))}
    return (stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid, xattrs)


def make_installation(rng, root):
    """Writes an installation under root (drive C:) and returns what each file must be."""
    main = os.path.join(root, "BBS")
    data_dir = os.path.join(main, "DATA")
    os.makedirs(os.path.join(data_dir, "ARCHIVE"))
    with open(os.path.join(main, "DATABASE.CFG"), "wb") as f:
        f.write(b"ZOLV database configuration\r\n")
    with open(os.path.join(main, "SYSPATHS.CFG"), "wb") as f:
        f.write(b"ZOLV system paths".ljust(280) + b"C:\\BBS\\DATA".ljust(40, b"\0") + b"\0" * 60)

    # Files that are no data files of the data directory: never to change.
    fixed = {
        "BBS/CONFIG.DAT": data_file(rng, 20, 0, True),
        "BBS/DATA/README.TXT": b"Not a data file: left alone.\r\n",
        "BBS/DATA/USERS.BAK": data_file(rng, 30, 0, True),
        "BBS/DATA/ARCHIVE/OLD.DAT": data_file(rng, 30, 0, True),
        "BBS/DATA/ARCHIVE123.DAT": data_file(rng, 30, 0, True),
        "BBS/DATA/old copy.dat": data_file(rng, 30, 0, True),
    }
    data = {"BBS/DATA/EMPTY.DAT": b""}
    prefixes = ["F", "f", "NODE", "node", "Mail"]
    for i in range(150):
        records = rng.randint(300, 3000)
        last = rng.randint(44, 180) if rng.random() < 0.25 else 0
        name = f"{rng.choice(prefixes)}{i}.{'dat' if rng.random() < 0.3 else 'DAT'}"
        data[f"BBS/DATA/{name}"] = data_file(rng, records, last, i >= 2)

    owners = [(0, 0), (1000, 1000), (1001, 100)]
    expected = {}
    for rel, content in list(fixed.items()) + list(data.items()):
        path = os.path.join(root, rel)
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, rng.choice([0o644, 0o600, 0o664, 0o640]))
        os.chown(path, *rng.choice(owners))
        if rng.random() < 0.2:
            os.setxattr(path, "user.origin", f"seeded {rel}".encode())
        new = renumbered(content) if rel in data else content
        expected[rel] = (digest(content), digest(new), attributes(path), rel in data)
    for rel in ("BBS/DATABASE.CFG", "BBS/SYSPATHS.CFG"):
        path = os.path.join(root, rel)
        with open(path, "rb") as f:
            expected[rel] = (digest(f.read()),) * 2 + (attributes(path), False)
    size = sum(len(c) for c in data.values())
    return expected, size


def tree(root):
    """Every file and directory under root, relative, but lost+found and its contents."""
    names = set()
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        for name in dirnames + filenames:
            names.add(os.path.normpath(os.path.join(rel, name)))
    names.discard("lost+found")
    return names


def judge(root, expected, complete):
    """Classifies the data files and lists what else is wrong with the installation under root.

    Returns (old, new, lost, problems): names of files still old, renumbered (or, for a restore,
    put back), and missing, empty or torn; a file that renumbering leaves as it is counts as
    neither old nor renumbered. An extra file is a problem unless the run may leave it behind
    when cut (a companion or a temporary file) and complete is false; a backup folder and what
    it holds are judged apart (backup_problems).
    """
    old, new, lost, problems = [], [], [], []
    for rel, (before, after, attrs, is_data) in sorted(expected.items()):
        path = os.path.join(root, rel)
        if not os.path.lexists(path):
            (lost if is_data else problems).append(f"{rel} missing")
            continue
        if not stat.S_ISREG(os.lstat(path).st_mode):
            problems.append(f"{rel} is no longer a regular file")
            continue
        with open(path, "rb") as f:
            now = digest(f.read())
        if attributes(path) != attrs:
            problems.append(f"{rel}: permissions, owner or attributes changed")
        if now == after and now == before:
            pass
        elif now == after:
            new.append(rel)
        elif now == before:
            old.append(rel)
        elif is_data:
            lost.append(f"{rel} {'empty' if os.path.getsize(path) == 0 else 'torn'}")
        else:
            problems.append(f"{rel} changed")
    if complete and old:
        problems.append(f"{len(old)} data files not renumbered, e.g. {old[0]}")
    stems = {os.path.splitext(os.path.basename(r))[0].upper() for r, e in expected.items() if e[3]}
    dirs = {"BBS", "BBS/DATA", "BBS/DATA/ARCHIVE"}
    for extra in sorted(tree(root) - set(expected) - dirs):
        if extra.startswith(FOLDERS):
            continue
        folder, name = os.path.split(extra)
        leftover = (folder == "BBS" and name.lower() == "current.tmp") or (
            folder == "BBS/DATA"
            and (name.lower() == "renumbra.tmp"
                 or (name.upper().endswith(".NEW") and name.upper()[:-4] in stems)))
        if complete or not leftover:
            problems.append(f"extra file {extra}")
    found = os.path.join(root, "lost+found")
    if os.path.isdir(found) and os.listdir(found):
        problems.append("e2fsck put files into lost+found")
    return old, new, lost, problems


def manifest_record(text):
    """The originals a manifest records (name: (digest, made)), and whether it is finished; or a
    problem: each line's check covers it and every line before it (the first 16 hex digits of
    SHA-256 of the check before, a line end and the line)."""
    if not text.endswith(b"\n"):
        return None, "the manifest does not end with a line end"
    last, kept, closed = b"", {}, False
    for number, line in enumerate(text[:-1].split(b"\n"), 1):
        body, _, check = line.rpartition(b" #")
        if check != hashlib.sha256(last + b"\n" + body).hexdigest()[:16].encode():
            return None, f"manifest line {number} fails its check"
        last = check
        words = body.decode(errors="replace").split(" ")
        if closed:
            return None, f"manifest line {number} follows its closing line"
        if words[0] == "kept" and len(words) == 12:
            kept[words[1]] = (words[9], words[11])
        elif words[0] == "dropped":
            kept.pop(words[1], None)
        elif words[0] == "closed":
            closed = int(words[1]) == len(kept)
    return (kept, closed), None


def backup_problems(root, expected, required):
    """What is wrong with the backup folders under root after a run that completed: at most one
    (exactly one when `required`), holding the original of every data file that renumbering
    changes and its manifest, which records each of them and is marked finished."""
    data_dir = os.path.join(root, "BBS/DATA")
    folders = sorted(n for n in os.listdir(data_dir) if n.startswith("renumbra-backup-"))
    if not folders:
        return ["no backup folder"] if required else []
    if len(folders) > 1:
        return [f"{len(folders)} backup folders: {', '.join(folders)}"]
    path = os.path.join(data_dir, folders[0])
    changed = {os.path.basename(rel): (before, after)
               for rel, (before, after, _, is_data) in expected.items()
               if is_data and before != after}
    problems = []
    names = set(os.listdir(path))
    wanted = set(changed) | {MANIFEST}
    if names != wanted:
        problems.append(f"{folders[0]} holds {sorted(names - wanted)[:3]} more and "
                        f"{sorted(wanted - names)[:3]} less than it should")
    for name, (before, _) in sorted(changed.items()):
        if name in names:
            with open(os.path.join(path, name), "rb") as f:
                if digest(f.read()) != before:
                    problems.append(f"{folders[0]}/{name} is not the original")
    with open(os.path.join(path, MANIFEST), "rb") as f:
        record, problem = manifest_record(f.read())
    if problem:
        return problems + [f"{folders[0]}: {problem}"]
    kept, closed = record
    if not closed:
        problems.append(f"{folders[0]} is not marked finished")
    if kept != changed:
        problems.append(f"the manifest of {folders[0]} does not record each original as it is")
    return problems


def folder_contents(root):
    """The digest of every file in the backup folders under root."""
    contents = {}
    for rel in tree(root):
        path = os.path.join(root, rel)
        if rel.startswith(FOLDERS) and os.path.isfile(path):
            with open(path, "rb") as f:
                contents[rel] = digest(f.read())
    return contents


def back_up_on_host(binary, root):
    """Renumbers the installation under root with --backup; gives the backup folder's name."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "RENUMBRA_DRIVE_C": root}
    done = subprocess.run([binary, "--backup"], cwd=os.path.join(root, "BBS"), env=env,
                          input=REPLIES, capture_output=True, timeout=300)
    found = re.search(rb"Originals kept in (renumbra-backup-\S+)", done.stdout)
    if done.returncode != 0 or not found:
        raise RuntimeError(f"the run with --backup on the host ended with {done.returncode}: "
                           f"{done.stderr.decode(errors='replace').strip()}")
    return found.group(1).decode()


class Machine:
    """The guest's parts (kernel, initramfs) and the live guests and mounts, for cleanup."""

    def __init__(self, work, binary, mode):
        self.work = work
        self.binary = binary
        self.mode = mode
        self.lock = threading.Lock()
        self.live = set()
        self.stopping = False
        self.kernel, self.release = find_kernel()
        self.initramfs = os.path.join(work, "initramfs.cpio")
        self.accel = ["-accel", "tcg"]

    def build_initramfs(self):
        stage = os.path.join(self.work, "initramfs")
        for folder in ("bin", "dev", "proc", "sys", "mnt", "lib", "modules"):
            os.makedirs(os.path.join(stage, folder))
        os.mknod(os.path.join(stage, "dev/console"), 0o600 | stat.S_IFCHR, os.makedev(5, 1))
        shutil.copy(busybox(), os.path.join(stage, "bin/busybox"))
        shutil.copy(os.path.join(HERE, "init"), os.path.join(stage, "init"))
        shutil.copy(self.binary, os.path.join(stage, "bin/renumbra"))
        shutil.copy(EATMYDATA, os.path.join(stage, "lib/libeatmydata.so"))
        for library in shared_libraries(self.binary) | shared_libraries(EATMYDATA):
            target = os.path.join(stage, library.lstrip("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy(library, target)
        order = []
        for module in modules_in_order(self.release):
            name = os.path.basename(module)
            if name.endswith(".xz"):
                name = name[:-3]
                with lzma.open(module) as src:
                    with open(os.path.join(stage, "modules", name), "wb") as dst:
                        shutil.copyfileobj(src, dst)
            else:
                shutil.copy(module, os.path.join(stage, "modules", name))
            order.append(name)
        with open(os.path.join(stage, "modules/order"), "w") as f:
            f.write("\n".join(order) + "\n")
        names = subprocess.run(["find", "."], cwd=stage, check=True, capture_output=True).stdout
        with open(self.initramfs, "wb") as out:
            subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=stage, input=names,
                           stdout=out, check=True)
        shutil.rmtree(stage)

    def qemu(self, mode, image=None, folder=None):
        append = f"console=ttyS0 quiet panic=-1 renumbra={mode}"
        if folder:
            append += f" renumbra_folder={folder}"
        command = ["qemu-system-x86_64", "-nodefaults", "-no-user-config", "-machine", "pc",
                   *self.accel, "-m", "512", "-smp", "1", "-display", "none", "-serial", "stdio",
                   "-no-reboot", "-kernel", self.kernel, "-initrd", self.initramfs,
                   "-append", append]
        if image:
            command += ["-drive", f"file={image},format=raw,if=virtio,cache=none"]
        with self.lock:
            if self.stopping:
                raise RuntimeError("interrupted")
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.live.add(process)
        return process

    def cut(self, process):
        process.send_signal(signal.SIGKILL)
        process.wait()
        with self.lock:
            self.live.discard(process)

    def cut_all(self):
        """Cuts every live guest and starts no more."""
        with self.lock:
            self.stopping = True
            live = list(self.live)
        for process in live:
            self.cut(process)

    def probe_kvm(self):
        """KVM if it boots the kernel soon, else TCG; some nested KVMs hang this kernel."""
        if not os.access("/dev/kvm", os.R_OK | os.W_OK):
            return "tcg (no /dev/kvm)"
        self.accel = ["-accel", "kvm", "-cpu", "host"]
        process = self.qemu("probe")
        try:
            console = Console(process)
            booted = console.wait_for("RENUMBRA-BOOTED", time.monotonic() + KVM_PROBE_SECONDS)
        finally:
            self.cut(process)
        if booted:
            return "kvm"
        self.accel = ["-accel", "tcg"]
        return f"tcg (kvm did not boot the kernel within {KVM_PROBE_SECONDS:.0f} s)"


class Console:
    """The guest's serial console, read line by line with the time each marker arrived."""

    def __init__(self, process):
        self.process = process
        self.selector = selectors.DefaultSelector()
        self.selector.register(process.stdout, selectors.EVENT_READ)
        self.pending = b""
        self.tail = []
        self.started = None
        self.ended = None
        self.status = None
        self.failure = None
        self.gone = False

    def read(self, until):
        """Reads what arrives before `until` (monotonic); false when the guest has gone."""
        timeout = until - time.monotonic()
        if timeout > 0 and self.selector.select(timeout):
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                self.gone = True
                return False
            self.pending += chunk
            *lines, self.pending = self.pending.split(b"\n")
            now = time.monotonic()
            for line in lines:
                text = line.decode(errors="replace").strip()
                self.tail = (self.tail + [text])[-15:]
                if text == "RENUMBRA-START":
                    self.started = now
                elif text.startswith("RENUMBRA-END "):
                    self.ended, self.status = now, int(text.split()[1])
                elif text.startswith("RENUMBRA-FAILED"):
                    self.failure = text
        return True

    def wait_for(self, marker, until):
        while time.monotonic() < until:
            if not self.read(until):
                return False
            if marker in self.tail:
                return True
        return False


def find_kernel():
    for kernel in sorted(glob.glob("/boot/vmlinuz-*"), reverse=True):
        release = os.path.basename(kernel)[len("vmlinuz-"):]
        if os.path.isfile(f"/lib/modules/{release}/modules.dep") and os.access(kernel, os.R_OK):
            return kernel, release
    raise Skip("no kernel in /boot with its modules (Debian's linux-image-amd64)")


def busybox():
    for path in ("/bin/busybox", "/usr/bin/busybox"):
        if os.path.isfile(path):
            linked = subprocess.run(["ldd", path], capture_output=True, text=True)
            if "not a dynamic executable" in linked.stdout + linked.stderr:
                return path
    raise Skip("no statically linked busybox (busybox-static)")


def shared_libraries(binary):
    listing = subprocess.run(["ldd", binary], capture_output=True, text=True, check=True).stdout
    return {word for word in listing.split() if word.startswith("/")}


def modules_in_order(release):
    """The files of MODULES and everything they need, each after what it needs."""
    base = f"/lib/modules/{release}"
    needs, by_name = {}, {}
    with open(f"{base}/modules.dep") as f:
        for line in f:
            module, _, deps = line.partition(":")
            needs[module] = deps.split()
            name = re.sub(r"\.ko(\.xz)?$", "", os.path.basename(module))
            by_name[name.replace("-", "_")] = module
    with open(f"{base}/modules.builtin") as f:
        builtin = {re.sub(r"\.ko$", "", os.path.basename(line.strip())) for line in f}
    order = []

    def add(module):
        for dep in needs[module]:
            add(dep)
        if module not in order:
            order.append(module)

    for name in MODULES:
        if name in by_name:
            add(by_name[name])
        elif name not in builtin:
            raise Skip(f"the kernel {release} has no module {name}")
    return [os.path.join(base, module) for module in order]


def check_prerequisites(base):
    if os.geteuid() != 0:
        raise Skip("not root: the images are loop-mounted")
    for tool in ("qemu-system-x86_64", "mkfs.ext4", "e2fsck", "losetup", "cpio", "ldd"):
        if not shutil.which(tool):
            raise Skip(f"{tool} is missing")
    if not os.path.isfile(EATMYDATA):
        raise Skip("libeatmydata is missing")
    free = subprocess.run(["losetup", "--find"], capture_output=True, text=True)
    if free.returncode != 0:
        raise Skip("no free loop device")
    probe = os.path.join(base, "direct-io-probe")
    try:
        fd = os.open(probe, os.O_CREAT | os.O_WRONLY | os.O_DIRECT, 0o600)
        os.close(fd)
    except OSError:
        raise Skip(f"{base} does not allow O_DIRECT, which qemu's cache=none needs")
    finally:
        if os.path.exists(probe):
            os.unlink(probe)


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


class Cut:
    """One guest: its installation, its run, the cut and the judgement of what survived."""

    def __init__(self, machine, label, seed, control, fraction):
        self.machine, self.label, self.seed = machine, label, seed
        self.control, self.fraction = control, fraction
        self.folder = None  # the backup folder a restore puts back
        self.folder_contents = {}
        self.moment = None
        self.where = ""
        self.old = self.new = self.lost = []
        self.problems = []
        self.run_seconds = None

    def perform(self, window):
        folder = tempfile.mkdtemp(prefix=f"cut-{self.seed}-", dir=self.machine.work)
        try:
            self._perform(folder, window)
        except Exception as error:
            self.problems.append(f"harness: {error!r}")
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        return self

    def _perform(self, folder, window):
        rng = random.Random(self.seed)
        root = os.path.join(folder, "c")
        expected, size = make_installation(rng, root)
        if self.machine.mode == "restore":
            # Renumbered with its originals kept: the restore is to bring back the old files.
            self.folder = back_up_on_host(self.machine.binary, root)
            self.folder_contents = folder_contents(root)
            expected = {rel: (after, before, attrs, is_data)
                        for rel, (before, after, attrs, is_data) in expected.items()}
        image = os.path.join(folder, "disk.img")
        megabytes = size * 5 // 2 // 2**20 + 64
        made = run(["mkfs.ext4", "-q", "-F", "-d", root, image, f"{megabytes}M"])
        if made.returncode != 0:
            raise RuntimeError(f"mkfs.ext4: {made.stderr.strip()}")
        shutil.rmtree(root)

        mode = self.machine.mode
        if self.control:
            mode = "control" if mode == "run" else mode + "-control"
        process = self.machine.qemu(mode, image, self.folder)
        console = Console(process)
        try:
            self._watch(console, window)
        finally:
            self.machine.cut(process)
        if console.failure:
            self.problems.append(f"guest: {console.failure}")
        if console.ended is not None:
            self.run_seconds = console.ended - console.started
            if console.status != 0:
                self.problems.append(f"the run in the guest ended with status {console.status}")
        if console.started is None:
            self.problems.append("the guest never started the run: " + " | ".join(console.tail))
            return

        checked = run(["e2fsck", "-fy", image])
        if checked.returncode >= 4:
            self.problems.append(f"e2fsck status {checked.returncode}: {checked.stdout[-300:]}")
            return
        self._judge(folder, image, expected)

    def _watch(self, console, window):
        deadline = time.monotonic() + BOOT_LIMIT
        while console.started is None:
            if not console.read(deadline) or time.monotonic() >= deadline:
                return
        if window is None:
            until = console.started + RUN_LIMIT
            while console.ended is None and console.read(until) and time.monotonic() < until:
                pass
            if console.ended is None:
                self.problems.append("the run in the guest did not end")
        else:
            first, last = window
            until = console.started + first + self.fraction * (last - first)
            while console.read(until) and time.monotonic() < until:
                pass
        if console.gone:
            self.problems.append("qemu ended before the cut: " + " | ".join(console.tail))
        self.moment = time.monotonic() - console.started
        self.where = "mid-run" if console.ended is None else "after the end"

    def _judge(self, folder, image, expected):
        mount = os.path.join(folder, "mnt")
        os.mkdir(mount)
        attached = run(["losetup", "--find", "--show", image])
        if attached.returncode != 0:
            raise RuntimeError(f"losetup: {attached.stderr.strip()}")
        device = attached.stdout.strip()
        try:
            mounted = run(["mount", "-t", "ext4", device, mount])
            if mounted.returncode != 0:
                raise RuntimeError(f"mount: {mounted.stderr.strip()}")
            try:
                self.old, self.new, self.lost, problems = judge(mount, expected, False)
                self.problems += problems
                if self.where == "after the end" and not self.control and self.old:
                    self.problems.append("the run had ended, yet some files are old")
                if not self.control:
                    self._run_again(mount, expected)
            finally:
                run(["umount", mount])
        finally:
            run(["losetup", "-d", device])

    def _run_again(self, mount, expected):
        """The second run is a plain one, or for a restore the same restore again."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "RENUMBRA_DRIVE_C": mount}
        arguments = ["--restore", self.folder] if self.folder else []
        again = subprocess.run([self.machine.binary, *arguments], cwd=os.path.join(mount, "BBS"),
                               env=env, input=REPLIES, capture_output=True, timeout=300)
        if again.returncode != 0:
            self.problems.append(f"the second run ended with status {again.returncode}: "
                                 f"{again.stderr.decode(errors='replace').strip()}")
        *_, problems = judge(mount, expected, True)
        if self.machine.mode == "backup":
            problems += backup_problems(mount, expected, bool(self.new))
        elif self.machine.mode == "restore" and folder_contents(mount) != self.folder_contents:
            problems.append(f"{self.folder} changed")
        self.problems += [f"after the second run: {p}" for p in problems]

    def line(self):
        moment = "" if self.moment is None else f"cut {self.moment:5.2f} s after the start, "
        done = "put back" if self.folder else "renumbered"
        text = (f"{self.label} seed {self.seed}: {moment}{self.where or 'not started'}: "
                f"{len(self.old)} old, {len(self.new)} {done}, {len(self.lost)} lost")
        if self.lost and not self.control:
            text += " (" + ", ".join(self.lost[:3]) + ")"
        if not self.control and not self.problems:
            text += "; second run exact"
        return text + "".join(f"\n    FAILED: {p}" for p in self.problems)


def setting(name, default):
    value = os.environ.get(name, "")
    return int(value) if value else default


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    cuts = setting("RENUMBRA_POWERCUT_CUTS", 12)
    control_cuts = setting("RENUMBRA_POWERCUT_CONTROL_CUTS", max(6, cuts // 4))
    seed = setting("RENUMBRA_POWERCUT_SEED", random.SystemRandom().randrange(10**6))
    # Each guest keeps about two host threads busy while it runs.
    jobs = setting("RENUMBRA_POWERCUT_JOBS", max(1, (os.cpu_count() or 2) // 2))
    base = os.environ.get("RENUMBRA_POWERCUT_DIR") or "/var/tmp"
    mode = os.environ.get("RENUMBRA_POWERCUT_MODE") or "run"
    if mode not in MODES:
        print(f"RENUMBRA_POWERCUT_MODE must be one of {', '.join(MODES)}", file=sys.stderr)
        return 2

    def terminate(signum, frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, terminate)
    signal.signal(signal.SIGHUP, terminate)
    work = None
    machine = None
    try:
        check_prerequisites(base)
        work = tempfile.mkdtemp(prefix="renumbra-powercut.", dir=base)
        machine = Machine(work, binary, mode)
        machine.build_initramfs()
        accel = machine.probe_kvm()
        print(f"power cuts of {'--' + mode if mode != 'run' else 'a run'}: {accel}, {jobs} "
              f"guests at once, seed {seed}", flush=True)
        return cut_and_judge(machine, cuts, control_cuts, seed, jobs)
    except Skip as reason:
        print(f"power-cut test SKIPPED: {reason}", flush=True)
        return SKIPPED
    finally:
        if machine:
            machine.cut_all()
        if work:
            for mount in glob.glob(os.path.join(work, "cut-*", "mnt")):
                run(["umount", mount])
            shutil.rmtree(work, ignore_errors=True)


def calibrate(pool, machine, seed, count, report):
    """Windows for the cuts and the control's cuts, or None if an uncut run did not end.

    Uncut runs, as many at once as the cuts will run and judged like cuts after the end, give
    the length of a run under that load: the median of each kind.
    """
    calibration = [pool.submit(Cut(machine, "uncut control" if i % 2 else "uncut", seed + i,
                                   bool(i % 2), 0).perform, None)
                   for i in range(count)]
    lengths = {False: [], True: []}
    for cut in (report(f.result()) for f in concurrent.futures.as_completed(calibration)):
        if cut.run_seconds is None:
            return None
        lengths[cut.control].append(cut.run_seconds)
    run_length, control_length = (statistics.median(lengths[k]) for k in (False, True))
    window = RESTORE_WINDOW if machine.mode == "restore" else WINDOW
    control_from = RESTORE_CONTROL_FROM if machine.mode == "restore" else CONTROL_FROM
    return {False: (run_length * window[0], run_length * window[1]),
            True: (control_length * control_from, control_length + CONTROL_AFTER_END)}


def cut_and_judge(machine, cuts, control_cuts, seed, jobs):
    printing = threading.Lock()
    failed = False

    def report(cut):
        nonlocal failed
        failed = failed or bool(cut.problems)
        with printing:
            print(cut.line(), flush=True)
        return cut

    plan = [("cut", seed + i, False) for i in range(cuts)]
    plan += [("control", seed + cuts + i, True) for i in range(control_cuts)]
    random.Random(seed).shuffle(plan)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        try:
            windows = calibrate(pool, machine, seed, max(2, min(jobs, len(plan))), report)
            if windows is None:
                print("power cuts FAILED: an uncut run did not end", flush=True)
                return 1
            print("cuts from {:.1f} to {:.1f} s after the start (control {:.1f} to {:.1f} s)"
                  .format(*windows[False], *windows[True]), flush=True)
            futures = [pool.submit(Cut(machine, label, s, control, random.Random(s).random())
                                   .perform, windows[control])
                       for label, s, control in plan]
            done = [report(f.result()) for f in concurrent.futures.as_completed(futures)]
        except BaseException:
            # Interrupted: the live guests are cut and each worker unmounts its image.
            machine.cut_all()
            pool.shutdown(cancel_futures=True)
            raise

    real = [c for c in done if not c.control]
    control = [c for c in done if c.control]
    mid_run = sum(c.where == "mid-run" for c in real)
    mixed = sum(bool(c.old) and bool(c.new) for c in real)
    lost = sum(len(c.lost) for c in real)
    losing = sum(bool(c.lost) for c in control)
    control_lost = sum(len(c.lost) for c in control)
    if control_cuts and not losing:
        failed = True
        print(f"FAILED: the control lost no file in {control_cuts} cuts, so the cuts are too mild "
              "to show a missing sync", flush=True)
    print(f"power cuts {'FAILED' if failed else 'passed'}: {len(real)} cuts, {mid_run} mid-run, "
          f"{mixed} with both old and renumbered files, {lost} files lost; control without "
          f"fsync: {losing} of {len(control)} cuts lost files, {control_lost} files lost",
          flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
