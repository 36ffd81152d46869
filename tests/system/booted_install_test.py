#!/usr/bin/env python3
"""The README's first command in a freshly booted Debian 12, as a real machine runs it.

A root made by debootstrap from Debian's packages (cached), booted with systemd-nspawn; the checkout
copied to /opt/nookery; then: the service answers as the nookery user, comes back after
`systemctl restart nookery` and after a reboot of the machine, and writes a new access log after a
forced rotation. Exits 77 (skipped) where no such machine can be booted.

usage: booted_install_test.py SOURCE_DIR WORK_DIR
"""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import debian_root  # noqa: E402

SKIP = 77
CHECKOUT = "/opt/nookery"
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# Generous bounds for a loaded machine; every wait ends as soon as its condition holds.
BOOT_DEADLINE = 600
SETUP_DEADLINE = 2400
# The whole test command inside the machine, when asked for (NOOKERY_BOOTED_TEST_COMMAND=1).
TEST_COMMAND_DEADLINE = 5400
SERVICE_DEADLINE = 300


def log(text):
    print(f"[booted-install] {text}", flush=True)


class Skip(Exception):
    pass


def wait_for(what, condition, deadline):
    end = time.monotonic() + deadline
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > end:
            raise AssertionError(f"{what}: not within {deadline} s")
        time.sleep(0.2)


def host_cache_dirs():
    """Host caches worth sharing with the machine: the compiler's and npm's (only downloads in them)."""
    dirs = []
    if shutil.which("ccache"):
        out = subprocess.run(["ccache", "-k", "cache_dir"], capture_output=True, text=True)
        if out.returncode == 0 and out.stdout.strip():
            dirs.append((out.stdout.strip(), "/root/.cache/ccache"))
    if shutil.which("npm"):
        out = subprocess.run(["npm", "config", "get", "cache"], capture_output=True, text=True)
        if out.returncode == 0 and out.stdout.strip():
            dirs.append((out.stdout.strip(), "/root/.npm"))
    # The packages the first command downloads, kept for the next run.
    archives = debian_root.CACHE_DIR / "apt-archives"
    (archives / "partial").mkdir(parents=True, exist_ok=True)
    dirs.append((str(archives), "/var/cache/apt/archives"))
    for host, _ in dirs:
        pathlib.Path(host).mkdir(parents=True, exist_ok=True)
    return dirs


def copy_host_settings(root):
    """What reaching the package registries takes on this host: its local CAs and npm settings."""
    local_cas = pathlib.Path("/usr/local/share/ca-certificates")
    if local_cas.is_dir():
        shutil.copytree(local_cas, root / local_cas.relative_to("/"), dirs_exist_ok=True)
    for npmrc in [pathlib.Path("/etc/npmrc"), pathlib.Path("/usr/etc/npmrc")]:
        if npmrc.is_file():
            (root / npmrc.parent.relative_to("/")).mkdir(parents=True, exist_ok=True)
            shutil.copy2(npmrc, root / npmrc.relative_to("/"))
    user_npmrc = pathlib.Path.home() / ".npmrc"
    if user_npmrc.is_file():
        shutil.copy2(user_npmrc, root / "root/.npmrc")


def copy_checkout(source, target):
    """The files of a fresh clone: tracked ones and new ones not ignored, none of the builds."""
    files = subprocess.run(["git", "-C", str(source), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           check=True, capture_output=True).stdout.split(b"\0")
    target.mkdir(parents=True)
    for name in files:
        if not name:
            continue
        src = source / os.fsdecode(name)
        if not src.exists() and not src.is_symlink():
            continue  # deleted in the work tree
        dst = target / os.fsdecode(name)
        dst.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(src, dst, follow_symlinks=False)


class Machine:
    """One booted container of the root, driven from outside through its namespaces."""

    def __init__(self, root, name, binds, boot_log):
        self.root, self.name, self.binds, self.boot_log = root, name, binds, boot_log
        self.nspawn = None
        self.leader = None

    def boot(self, first=False):
        args = ["systemd-nspawn", "--quiet", "-D", str(self.root), "-M", self.name, "-b",
                "--register=no", "--keep-unit"]
        args += [f"--bind={host}:{inside}" for host, inside in self.binds]
        with open(self.boot_log, "ab") as out:
            self.nspawn = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                           start_new_session=True)

        def leader():
            if self.nspawn.poll() is not None:
                tail = " | ".join(pathlib.Path(self.boot_log).read_text(errors="replace").strip().splitlines()[-5:])
                if first:
                    raise Skip("systemd-nspawn cannot start a container here: " + tail)
                raise AssertionError("systemd-nspawn stopped before the machine's init ran: " + tail)
            children = pathlib.Path(f"/proc/{self.nspawn.pid}/task/{self.nspawn.pid}/children")
            for pid in children.read_text().split():
                try:
                    if pathlib.Path(f"/proc/{pid}/comm").read_text().strip() == "systemd":
                        return int(pid)
                except FileNotFoundError:
                    pass
            return None

        self.leader = wait_for("the container's init", leader, BOOT_DEADLINE)

        # systemctl answers once init listens; the state leaves "initializing"/"starting" when boot is done.
        def booted():
            state = self.run(["systemctl", "is-system-running"], check=False, capture=True).stdout.strip()
            return state if state not in ("", "offline", "initializing", "starting") else None

        state = wait_for("the machine's boot", booted, BOOT_DEADLINE)
        if state not in ("running", "degraded"):
            raise AssertionError(f"the machine did not boot: {state}\n{self.failed_units()}")
        if state == "degraded":
            log("booted with failed units:\n" + self.failed_units())
        log(f"booted ({state})")

    def failed_units(self):
        return self.run(["systemctl", "--failed", "--no-pager"], check=False, capture=True).stdout

    def run(self, command, check=True, capture=False, timeout=SERVICE_DEADLINE, output=None):
        env = ["env", "-i", f"PATH={PATH}", "HOME=/root", "LANG=C.UTF-8", "TERM=dumb"]
        kwargs = {"stdin": subprocess.DEVNULL, "timeout": timeout, "text": True}
        if capture:
            kwargs["capture_output"] = True
        elif output is not None:
            kwargs["stdout"] = output
            kwargs["stderr"] = subprocess.STDOUT
        result = subprocess.run(["nsenter", "-t", str(self.leader), "-a", "--"] + env + command, **kwargs)
        if check and result.returncode != 0:
            detail = (result.stdout or "") + (result.stderr or "") if capture else ""
            raise AssertionError(f"in the machine: {' '.join(command)} exited {result.returncode}\n{detail}")
        return result

    def shell(self, script, **kwargs):
        return self.run(["sh", "-c", script], **kwargs)

    def poweroff(self):
        self.run(["systemctl", "poweroff"], check=False)
        self.wait_stopped()

    def wait_stopped(self):
        try:
            self.nspawn.wait(timeout=BOOT_DEADLINE)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the machine did not power off within {BOOT_DEADLINE} s")
        self.nspawn = None

    def stop(self):
        """Ends the machine whatever state it is in (the test's own nspawn process only)."""
        if self.nspawn is None or self.nspawn.poll() is not None:
            return
        self.nspawn.send_signal(signal.SIGTERM)  # nspawn halts the machine on its first TERM
        try:
            self.nspawn.wait(timeout=BOOT_DEADLINE)
        except subprocess.TimeoutExpired:
            os.killpg(self.nspawn.pid, signal.SIGKILL)
            self.nspawn.wait()


def env_file(root):
    values = {}
    for line in (root / CHECKOUT.lstrip("/") / ".env").read_text().splitlines():
        if "=" in line and not line.lstrip().startswith("#"):
            key, value = line.split("=", 1)
            values[key.strip()] = value.strip()
    return values


def get(port, path):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as answer:
        return answer.code, answer.read().decode()
    except OSError:
        return None, ""


def answers(port):
    """The service as the first command leaves it: the app, and the API refusing a missing token."""
    status, _ = get(port, "/")
    if status != 200:
        return False
    _, body = get(port, "/api/v1/places")
    try:
        return json.loads(body) == {"error": "Missing or malformed JWT"}
    except ValueError:
        return False


def main_pid(machine):
    out = machine.run(["systemctl", "show", "-P", "MainPID", "nookery.service"], capture=True).stdout.strip()
    return int(out or 0)


def check_service(machine, port, what):
    wait_for(f"the service answers ({what})", lambda: answers(port), SERVICE_DEADLINE)
    machine.run(["systemctl", "is-active", "--quiet", "nookery.service", "nookery-db.service"])
    user = machine.run(["stat", "-c", "%U", f"/proc/{main_pid(machine)}"], capture=True).stdout.strip()
    assert user == "nookery", f"the service runs as {user!r}, not as nookery ({what})"
    log(f"service answers as nookery ({what})")


def check_ownership(machine, var):
    owners = machine.shell(f"stat -c '%U %n' {var}/access.log {var}/backups $(readlink -f {var}/pgdata)",
                           capture=True).stdout.split("\n")
    assert owners[0].startswith("nookery "), f"access log: {owners[0]}"
    assert owners[1].startswith("nookery "), f"backups: {owners[1]}"
    assert owners[2].startswith("postgres "), f"the cluster's data: {owners[2]}"


def reloads(machine):
    journal = machine.run(["journalctl", "-u", "nookery.service", "-o", "cat", "--no-pager"], capture=True).stdout
    return sum(1 for line in journal.splitlines() if line.startswith("Reloaded "))


def check_rotation(machine, root, port):
    var = root / CHECKOUT.lstrip("/") / "var"
    conf = machine.shell("ls /etc/logrotate.d/nookery-*", capture=True).stdout.split()
    assert len(conf) == 1, f"one logrotate configuration of the checkout, found {conf}"
    wait_for("the access log holds a request", lambda: answers(port) and (var / "access.log").stat().st_size > 0,
             SERVICE_DEADLINE)
    reloads_before = reloads(machine)
    machine.run(["logrotate", "-f", conf[0]])
    assert (var / "access.log.1").stat().st_size > 0, "the rotated access log is empty"
    # The service would find the moved file by itself in a while; the rotation tells it at once.
    wait_for("the rotation reloads nookery.service", lambda: reloads(machine) > reloads_before, SERVICE_DEADLINE)

    # The service reopens the new file on the reload the rotation sent, and writes there.
    def new_log_written():
        get(port, "/api/v1/places")
        log_file = var / "access.log"
        return log_file.exists() and b"/api/v1/places" in log_file.read_bytes()

    wait_for("the service writes the new access log", new_log_written, SERVICE_DEADLINE)
    owner = machine.run(["stat", "-c", "%U", f"{CHECKOUT}/var/access.log"], capture=True).stdout.strip()
    assert owner == "nookery", f"the new access log belongs to {owner}"
    log("access log rotated and written anew")


def mount_scratch(root):
    """The machine's files in memory: removing some GB of small files from a disk takes minutes."""
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=12G,mode=0755", "nookery-machine", str(root)],
                             stderr=subprocess.DEVNULL).returncode == 0
    if not mounted:
        log("no tmpfs here: the machine's files go to disk")
    return mounted


def run(source, work):
    if os.geteuid() != 0:
        raise Skip("booting a machine takes root")
    for tool in ("systemd-nspawn", "debootstrap", "nsenter"):
        if shutil.which(tool) is None:
            raise Skip(f"{tool} is not installed (packages systemd-container, debootstrap)")
    if debian_root.mirror() is None:
        raise Skip("the host's apt sources name no Debian 12 mirror to debootstrap from")
    # Inside a machine this test booted (the test command run there): no machine within a machine.
    inside = subprocess.run(["systemd-detect-virt", "--container"], capture_output=True, text=True)
    if inside.stdout.strip() == "systemd-nspawn":
        raise Skip("this is a machine booted by systemd-nspawn; no machine is booted inside it")

    base = debian_root.cached_root(log)
    root = work / "root"
    if os.path.ismount(root):  # left by a run that was killed
        subprocess.run(["umount", "--lazy", str(root)], check=True)
    shutil.rmtree(work, ignore_errors=True)
    root.mkdir(parents=True)
    # The whole test command builds two more trees than memory holds next to the root: on disk then.
    in_memory = os.environ.get("NOOKERY_BOOTED_TEST_COMMAND") != "1" and mount_scratch(root)
    machine = Machine(root, f"nookery-boot-{os.getpid()}", host_cache_dirs(), work / "boot.log")
    try:
        log(f"copying {base} to {root}")
        subprocess.run(["cp", "-a", "--reflink=auto", f"{base}/.", f"{root}/"], check=True)
        copy_host_settings(root)
        copy_checkout(source, root / CHECKOUT.lstrip("/"))
        machine.boot(first=True)
        setup_log = work / "setup.log"
        log(f"running scripts/setup.sh in the machine (output: {setup_log})")
        with open(setup_log, "w") as out:
            result = machine.run(["sh", "-c", f"cd {CHECKOUT} && exec scripts/setup.sh"], check=False,
                                 timeout=SETUP_DEADLINE, output=out)
        if result.returncode != 0:
            print(setup_log.read_text(errors="replace")[-6000:])
            print(machine.shell("journalctl -u nookery -n 30 --no-pager", check=False, capture=True).stdout)
            raise AssertionError(f"scripts/setup.sh exited {result.returncode} in a fresh Debian 12")
        node = machine.run(["node", "--version"], capture=True).stdout.strip()
        log(f"first command done (Debian's node: {node})")

        port = env_file(root)["APP_PORT"]
        check_service(machine, port, "after the first command")
        check_ownership(machine, f"{CHECKOUT}/var")

        before = main_pid(machine)
        machine.run(["systemctl", "restart", "nookery"])
        check_service(machine, port, "after systemctl restart")
        assert main_pid(machine) != before, "systemctl restart left the same process"

        machine.poweroff()
        log("powered off; booting again")
        machine.boot()
        check_service(machine, port, "after a reboot")

        check_rotation(machine, root, port)

        # The second command too, on request: it runs every test inside the machine (long).
        if os.environ.get("NOOKERY_BOOTED_TEST_COMMAND") == "1":
            test_log = work / "setup-test.log"
            log(f"running scripts/setup.sh test in the machine (output: {test_log})")
            with open(test_log, "w") as out:
                result = machine.run(["sh", "-c", f"cd {CHECKOUT} && exec scripts/setup.sh test"], check=False,
                                     timeout=TEST_COMMAND_DEADLINE, output=out)
            if result.returncode != 0:
                print(test_log.read_text(errors="replace")[-8000:])
                raise AssertionError(f"scripts/setup.sh test exited {result.returncode} in a fresh Debian 12")
            log("the test command passed in the machine")
    finally:
        machine.stop()
        if in_memory:
            subprocess.run(["umount", str(root)], check=True)
        else:
            shutil.rmtree(root, ignore_errors=True)


def main():
    # A stop from outside still ends the machine and frees its files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped from outside"))
    source = pathlib.Path(sys.argv[1]).resolve()
    work = pathlib.Path(sys.argv[2]).resolve()
    try:
        run(source, work)
    except Skip as reason:
        print(f"skipped: {reason}")
        return SKIP
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
