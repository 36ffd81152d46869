"""A fresh Debian 12 root for booting with systemd-nspawn, built once with debootstrap and cached."""

import fcntl
import hashlib
import os
import pathlib
import re
import shutil
import subprocess

SUITE = "bookworm"
# A minimal root that boots to multi-user: systemd as init and the system bus.
INCLUDE = ["systemd", "systemd-sysv", "dbus"]
CACHE_DIR = pathlib.Path(os.environ.get("NOOKERY_TEST_CACHE", "/var/cache/nookery-test"))
DEBIAN_SUITES = re.compile(rf"^{SUITE}(-updates|-security)?$")


def host_debian_sources():
    """(uri, suite) of each Debian 12 entry in the host's apt sources, in their order."""
    entries = []
    apt = pathlib.Path("/etc/apt")
    files = [apt / "sources.list"] + sorted((apt / "sources.list.d").glob("*"))
    for path in files:
        if not path.is_file():
            continue
        text = path.read_text(errors="replace")
        if path.suffix == ".sources":
            for stanza in re.split(r"\n\s*\n", text):
                fields = {}
                for line in stanza.splitlines():
                    if line.startswith("#") or ":" not in line:
                        continue
                    key, value = line.split(":", 1)
                    fields[key.strip().lower()] = value.split()
                if "deb" not in fields.get("types", []) or fields.get("enabled", ["yes"])[0] == "no":
                    continue
                for uri in fields.get("uris", []):
                    for suite in fields.get("suites", []):
                        if DEBIAN_SUITES.match(suite):
                            entries.append((uri, suite))
        elif path.suffix == ".list" or path.name == "sources.list":
            for line in text.splitlines():
                words = re.sub(r"\[[^]]*\]", "", line.split("#", 1)[0]).split()
                if len(words) >= 3 and words[0] == "deb" and DEBIAN_SUITES.match(words[2]):
                    entries.append((words[1], words[2]))
    return entries


def mirror():
    for uri, suite in host_debian_sources():
        if suite == SUITE:
            return uri
    return None


def sources_list():
    return "".join(f"deb {uri} {suite} main\n" for uri, suite in host_debian_sources())


def cache_key(uri):
    return hashlib.sha1(" ".join([SUITE, "minbase", uri] + INCLUDE).encode()).hexdigest()[:12]


def cached_root(log):
    """The cached root, built first when there is none for this package list and mirror."""
    uri = mirror()
    if uri is None:
        raise RuntimeError(f"the host's apt sources name no Debian {SUITE} mirror")
    root = CACHE_DIR / f"debian12-root-{cache_key(uri)}"
    if (root / ".complete").exists():
        return root
    CACHE_DIR.mkdir(parents=True, exist_ok=True)
    # One builder at a time; a second run waits for the first one's root.
    with open(CACHE_DIR / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (root / ".complete").exists():
            build(root, uri, log)
    return root


def build(root, uri, log):
    partial = root.with_name(root.name + ".partial")
    shutil.rmtree(partial, ignore_errors=True)
    log(f"building a Debian 12 root with debootstrap into {root} (once)")
    subprocess.run(
        ["debootstrap", "--variant=minbase", "--include=" + ",".join(INCLUDE), SUITE, str(partial), uri],
        check=True, stdout=subprocess.DEVNULL)
    (partial / "etc/apt/sources.list").write_text(sources_list())
    # The name the machine's journal and prompt show.
    (partial / "etc/hostname").write_text("nookery-test\n")
    (partial / ".complete").write_text("")
    partial.rename(root)
