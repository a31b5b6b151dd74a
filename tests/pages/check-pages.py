#!/usr/bin/env python3
"""Runs the blocks that the pages mark test: NAME, each taken from its page as written (pages.py), in a scratch
directory of its own, with HOME in the scratch directory and credentials made with the build's belcade-certs. Each row:
the blocks it runs, how, and what they must end with. The PATH and the network are those the script is started with
(the tests give it the build's programs and the openssl command on the PATH, and a network of its own).

Usage: check-pages.py SOURCE ROW [ROUNDS]
       check-pages.py --marks SOURCE ROW...   the pages' marks, each test mark run by one of the rows, ROW... every row
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import pages  # noqa: E402

# A guard against a hang, never a limit that a run is measured by.
HANG = 60

# What changes from one run to the next, or with the library's configuration, in a shown line and in the line printed.
VARYING = [
    # A man page shows the tab that starts these lines as spaces.
    (re.compile(r"^\s+(subject|issuer): "), "\t \\1: "),
    (re.compile(r"^SSL connection using \S+$"), "SSL connection using CIPHER"),
    # The library's error lines start with the thread's number, which a page shortens.
    (re.compile(r"^[0-9A-F]+(\.\.\.)?:error:"), "THREAD:error:"),
    (re.compile(r"^Connection from 100007f, port [0-9a-f]+$"), "Connection from 100007f, port PORT"),
    (re.compile(r"^Connection from \[([0-9a-f:]+)\]:[0-9]+$"), r"Connection from [\1]:PORT"),
]

# The reports of an exchange with belcade-certs' credentials, as the README shows them.
SERVER_REPORT = ["Connection from 100007f, port PORT", "SSL connection using CIPHER",
                 "Client does not have certificate.", "Got 12 chars:'Hello World!'"]
CLIENT_REPORT = ["SSL connection using CIPHER", "Server certificate:",
                 "\t subject: /O=Belcade Test/CN=belcade test server", "\t issuer: /O=Belcade Test/CN=Belcade Test CA",
                 "Got 11 chars:'I hear you.'", "Hello World!"]


class Failed(Exception):
    pass


def normal(line):
    for pattern, replacement in VARYING:
        line = pattern.sub(replacement, line)
    return line


def lines_of(text):
    return [normal(line) for line in text.splitlines()]


def matches(shown, printed):
    """Whether the printed lines are the shown ones, `...` in a shown line standing for any text."""
    if len(shown) != len(printed):
        return False
    for want, got in zip(shown, printed):
        pattern = "".join(".*" if part == "..." else re.escape(part) for part in re.split(r"(\.\.\.)", normal(want)))
        if not re.fullmatch(pattern, got):
            return False
    return True


def session(block):
    """A man page's example: the commands typed after its `$ ` prompts (with their continuation lines) as one
    script, and the lines shown between them, which the script must print."""
    commands, shown = [], []
    continued = False
    for line in block:
        if line.startswith("$ ") or continued:
            commands.append(line[2:] if line.startswith("$ ") else line)
            continued = line.endswith("\\")
        else:
            shown.append(line)
    return "\n".join(commands) + "\n", shown


class Scratch:
    def __init__(self, source, names):
        self.source = Path(source)
        self.names = names
        self.taken = set()
        self.root = Path(tempfile.mkdtemp())
        self.home = self.root / "home"
        self.home.mkdir()
        self.env = dict(os.environ, HOME=str(self.home))
        self.env.pop("CDPATH", None)
        self.background = []

    def close(self):
        for process in self.background:
            self.stop(process)
        shutil.rmtree(self.root)

    def block(self, page, name, kind="test"):
        """The lines of the block of PAGE marked KIND: NAME, which must be among the row's."""
        if name not in self.names:
            raise LookupError(f"the row does not list {name} among its blocks")
        self.taken.add(name)
        return pages.block(self.source, page, f"{kind}: {name}")

    def script(self, page, name):
        """The block of PAGE marked test: NAME, as a script."""
        return "\n".join(self.block(page, name)) + "\n"

    def run(self, command, cwd, stdin="", merged=False, shell=("sh", "-c")):
        """Runs COMMAND (a script's text) with sh in CWD, relative to the scratch directory; returns its status,
        standard output and standard error (empty with MERGED, where standard output holds both)."""
        with subprocess.Popen(list(shell) + [command], cwd=self.root / cwd, env=self.env, text=True,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                              start_new_session=True) as process:
            try:
                out, err = process.communicate(stdin, timeout=HANG)
            except subprocess.TimeoutExpired:
                # What the command left running holds its output open: all of it goes.
                os.killpg(process.pid, signal.SIGKILL)
                out, err = process.communicate()
                raise Failed(f"{command}\nstill ran after {HANG} s; its output:\n{out}{err or ''}") from None
        return process.returncode, out, err or ""

    def start(self, command, cwd):
        """Starts COMMAND with sh in CWD, its output in files; returns the process."""
        name = f"background{len(self.background)}"
        with open(self.root / f"{name}.out", "w") as out, open(self.root / f"{name}.err", "w") as err:
            process = subprocess.Popen(["sh", "-c", command], cwd=self.root / cwd, env=self.env, text=True,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err, start_new_session=True)
        process.name = name
        self.background.append(process)
        return process

    def stop(self, process):
        """Ends a started process, with all it started, unless it has ended."""
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()

    def finish(self, process):
        """Waits for a started process; returns its status, standard output and standard error."""
        status = process.wait(timeout=HANG)
        return (status, (self.root / f"{process.name}.out").read_text(),
                (self.root / f"{process.name}.err").read_text())

    def wait_listening(self, port, process):
        """Waits until something listens on PORT, as a person waits before typing the next command; fails when the
        process that should listen ends first."""
        wanted = f":{port:04X} "
        deadline = time.monotonic() + HANG
        while time.monotonic() < deadline:
            for table in ("/proc/net/tcp", "/proc/net/tcp6"):
                for entry in Path(table).read_text().splitlines()[1:]:
                    fields = entry.split()
                    if (fields[1] + " ").endswith(wanted) and fields[3] == "0A":
                        return
            if process.poll() is not None:
                raise Failed(f"it ended before it listened on port {port}: {self.finish(process)}")
            time.sleep(0.02)
        raise Failed(f"nothing listened on port {port}")

    def credentials(self, folder):
        status, out, err = self.run(f"belcade-certs {folder}", ".")
        if status != 0:
            raise Failed(f"belcade-certs {folder}: status {status}\n{out}{err}")

    def layout(self, name):
        """NAME/server, NAME/client and NAME/certs with the credentials that belcade-certs makes."""
        (self.root / name / "server").mkdir(parents=True)
        (self.root / name / "client").mkdir()
        self.credentials(f"{name}/certs")


def expect(what, status, out, err, want_status=0, want_out=None, want_err=""):
    """Fails unless a run ended with WANT_STATUS (None: any) and printed WANT_OUT (lines, `...` for any text; None:
    anything) and WANT_ERR (None: anything)."""
    if ((want_status is not None and status != want_status) or
            (want_out is not None and not matches(want_out, lines_of(out))) or
            (want_err is not None and not matches(want_err.splitlines(), lines_of(err)))):
        raise Failed(f"{what}: status {status} (expected {want_status})\nstandard output:\n{out}\n"
                     f"expected:\n{chr(10).join(want_out) if want_out is not None else '(anything)'}\n"
                     f"standard error:\n{err}\nexpected:\n{want_err if want_err is not None else '(anything)'}")


def pair(scratch, server, server_dir, client, client_dir, port=1111, merged=False):
    """Runs SERVER in SERVER_DIR, then, once it listens, CLIENT in CLIENT_DIR, as a person runs them in two
    terminals; returns both results (the client's output MERGED as the terminal shows it, if asked)."""
    started = scratch.start(server, server_dir)
    scratch.wait_listening(port, started)
    client_result = scratch.run(client, client_dir, merged=merged)
    return scratch.finish(started), client_result


def fifo_report(what, status, out, err):
    """The FIFO recipe's output: the ready line, ostrum's report, then belcade's, status 0, nothing else."""
    first, _, rest = out.partition("\n")
    if not re.fullmatch(r"Listening on port [1-9][0-9]*", first):
        raise Failed(f"{what}: no ready line first:\n{out}")
    expect(what, status, rest, err, want_out=CLIENT_REPORT + SERVER_REPORT)


# The rows. Each takes the scratch directory and the number of rounds (1 unless the test gives more).

def readme(scratch, rounds):
    scratch.layout("mydir")
    server, client = scratch.block("README.md", "readme-ipv6")
    server_result, client_result = pair(scratch, server, "mydir/server", client, "mydir/client")
    expect("belcade", *server_result,
           want_out=["Connection from [::1]:PORT", "SSL connection using CIPHER", "Client certificate:",
                     "\t subject: /O=Belcade Test/CN=ostrum test client",
                     "\t issuer: /O=Belcade Test/CN=Belcade Test CA", "Got 12 chars:'Hello World!'"])
    expect("ostrum", *client_result, want_out=CLIENT_REPORT)


def running(scratch, rounds):
    page = "docs/running.md"
    scratch.layout("mydir")
    expect("the set's check", *scratch.run(scratch.script(page, "running-check-set"), "."),
           want_out=["../certs/server.pem: OK"])
    expect("the client certificate's check", *scratch.run(scratch.script(page, "running-check-client"), "."),
           want_out=["client.pem: OK"])

    server, client = scratch.block(page, "running-mutual")
    server_result, client_result = pair(scratch, server, ".", client, ".")
    expect("belcade --require-client-cert", *server_result,
           want_out=["Connection from 100007f, port PORT", "SSL connection using CIPHER"] +
           scratch.block(page, "running-mutual", "output") + ["Got 12 chars:'Hello World!'"])
    expect("ostrum --client-cert", *client_result, want_out=CLIENT_REPORT)

    (scratch.root / "anywhere").mkdir()
    scratch.credentials(scratch.home / "pair")
    for name, folder, logs, port in (("running-script", ".", "mydir", 1111),
                                     ("running-installed", "anywhere", "anywhere", 2222)):
        logs = scratch.root / logs
        expect(name, *scratch.run(scratch.script(page, name), folder),
               want_out=["belcade: status 0, ostrum: status 0"])
        expect(f"{name}: belcade's files", 0, (logs / "belcade.out").read_text(), (logs / "belcade.err").read_text(),
               want_out=[f"Listening on port {port}"] + SERVER_REPORT)
        expect(f"{name}: ostrum's files", 0, (logs / "ostrum.out").read_text(), (logs / "ostrum.err").read_text(),
               want_out=CLIENT_REPORT)
        if (logs / "ready").exists():
            raise Failed(f"{name} left its FIFO behind")


def troubleshooting(scratch, rounds):
    page = "docs/troubleshooting.md"
    scratch.layout("mydir")
    for name, checked in (("troubleshooting-verify-server", "server"), ("troubleshooting-verify-client", "client")):
        expect(name, *scratch.run(scratch.script(page, name), "mydir/client"),
               want_out=[f"../certs/{checked}.pem: OK"])

    # An encrypted key of one's own beside its certificate, where the recipe starts, and no server.pem yet; the pass
    # phrase comes on the recipe's standard input, since the run has no terminal.
    (scratch.root / "mydir/own").mkdir()
    for command in ("openssl x509 -in ../certs/server.pem -out server.crt",
                    "openssl pkey -in ../certs/server.pem -aes256 -passout pass:secret -out server.key",
                    "rm ../certs/server.pem"):
        expect(command, *scratch.run(command, "mydir/own"), want_out=[])
    expect("troubleshooting-decrypt", *scratch.run(scratch.script(page, "troubleshooting-decrypt"), "mydir/own",
                                                   stdin="secret\n"), want_out=[], want_err=None)
    for made in ("mydir/own/server-plain.key", "mydir/certs/server.pem"):
        mode = (scratch.root / made).stat().st_mode & 0o777
        if mode != 0o600:
            raise Failed(f"troubleshooting-decrypt: {made} has mode {mode:o}, not 600")
    server_result, client_result = pair(scratch, "belcade", "mydir/server", "ostrum", "mydir/client")
    expect("belcade with the decrypted key", *server_result, want_out=SERVER_REPORT)
    expect("ostrum", *client_result, want_out=CLIENT_REPORT)


def busy_port(scratch, rounds):
    scratch.layout("mydir")
    for round in range(1, rounds + 1):
        fifo_report(f"round {round}", *scratch.run(scratch.script("docs/troubleshooting.md", "busy-port"), "."))
        if (scratch.root / "ready").exists():
            raise Failed(f"round {round} left its FIFO behind")


def sources(scratch, rounds):
    # A copy of the sources without their build trees, where the reader runs the commands.
    (scratch.root / "sources").mkdir()
    status, out, err = scratch.run(f"tar -C {shlex.quote(str(scratch.source))} --exclude=./build --exclude=./.git "
                                   "-cf - . | tar -xf -", "sources")
    expect("copying the sources", status, out, err, want_out=[])
    # The command "as root" runs as root, in a user namespace of its own where the tests are not root. The one "as a
    # user" needs a user namespace, which the page says the system must allow: a kernel gives none inside a chroot.
    as_root = ("sh", "-c") if os.geteuid() == 0 else ("unshare", "-r", "sh", "-c")
    user_namespace = subprocess.run(["unshare", "-r", "true"], capture_output=True, text=True)
    for page, name, shell in (("README.md", "demo", ("sh", "-c")),
                              ("docs/troubleshooting.md", "troubleshooting-namespace-user", ("sh", "-c")),
                              ("docs/troubleshooting.md", "troubleshooting-namespace-root", as_root)):
        script = scratch.script(page, name)
        if name == "troubleshooting-namespace-user" and user_namespace.returncode != 0:
            print(f"{name}: not run, this system gives no user namespace: {user_namespace.stderr.strip()}")
            continue
        status, out, err = scratch.run(script, "sources", shell=shell)
        if status != 0 or not out.endswith("demo: the exchange succeeded\n"):
            raise Failed(f"{name}: status {status}\nstandard output:\n{out}\nstandard error:\n{err}")

    # The README's command beside a listener on port 1111, over IPv4 and over IPv6: the demo stops before it starts
    # belcade, and says why.
    for family in ("-4", "-6"):
        listener = scratch.start(f"exec openssl s_server {family} -accept 1111 -naccept 1 -quiet "
                                 "-cert sources/build/programs/certs/server.pem", ".")
        scratch.wait_listening(1111, listener)
        status, out, err = scratch.run(scratch.script("README.md", "demo"), "sources")
        scratch.stop(listener)
        if (status == 0 or "demo: something already listens on port 1111; stop it first\n" not in err or
                "== belcade" in out):
            raise Failed(f"demo beside s_server {family}: status {status}\nstandard output:\n{out}\n"
                         f"standard error:\n{err}")

    # The Debian package of the tree that the demo built, named as the command's comment names it, on any machine
    # whose programs link Debian's OpenSSL: of programs built against another (OPENSSL_ROOT_DIR, as CI's OpenSSL 4.0),
    # the package step refuses to make a .deb, saying why, as docs/packaging.md says.
    script = scratch.script("docs/packaging.md", "packaging-deb")
    status, out, err = scratch.run(script, "sources")
    if status != 0 and "which no Debian package provides" in out + err:
        print("packaging-deb: no .deb of programs that link a library no Debian package provides, as expected")
        return
    expect("packaging-deb", status, out, err, want_out=None, want_err=None)
    named = re.search(r"# (\S+\.deb)$", script, re.MULTILINE)
    if not named:
        raise Failed(f"packaging-deb names no package in its comment: {script}")
    pattern = named.group(1).replace("VERSION", "*").replace("_amd64.", "_*.")
    packages = list((scratch.root / "sources/build/programs").glob(pattern))
    if len(packages) != 1:
        raise Failed(f"packaging-deb made {len(packages)} packages {pattern} in build/programs, not one")


def belcade_certs_page(scratch, rounds):
    page = "man/belcade-certs.1"
    for name in ("certs-layout", "certs-rsa", "certs-verify"):
        script, shown = session(scratch.block(page, name))
        expect(name, *scratch.run(script, ".", merged=True), want_out=shown if shown else None)


def belcade_page(scratch, rounds):
    page = "man/belcade.1"
    script, shown = session(scratch.block(page, "belcade-layout"))
    expect("belcade-layout", *scratch.run(script, ".", merged=True), want_out=shown)

    # The layout's last command leaves the reader in run/certs; the client runs in another terminal.
    # s_client says on standard error, and in its status, that belcade ends the connection without a close alert.
    for name, client, client_status, client_shown in (
            ("belcade-run", session(scratch.block(page, "belcade-s-client"))[0], None, ["I hear you."]),
            ("belcade-mutual", "ostrum --address ::1 --client-cert", 0, CLIENT_REPORT)):
        script, shown = session(scratch.block(page, name))
        server_result, client_result = pair(scratch, script, "run/certs", client, "run/client")
        expect(name, *server_result, want_out=shown)
        expect(f"{name}: {client}", *client_result, want_status=client_status, want_out=client_shown, want_err=None)

    fifo_report("belcade-fifo", *scratch.run(scratch.script(page, "belcade-fifo"), "."))

    scratch.credentials(scratch.home / "pair/certs")
    server, client = session(scratch.block(page, "belcade-any-directory"))[0].splitlines()
    if not server.endswith(" &"):
        raise Failed(f"belcade-any-directory: its first command does not run belcade in the background: {server}")
    server_result, client_result = pair(scratch, server[:-2], ".", client, ".", port=2222)
    expect("belcade --port 2222", *server_result, want_out=SERVER_REPORT)
    expect("ostrum --port 2222", *client_result, want_out=CLIENT_REPORT)


def ostrum_page(scratch, rounds):
    page = "man/ostrum.1"
    scratch.layout("run")
    for name, server, cwd in (("ostrum-run", "belcade", "."),
                              ("ostrum-mutual", "belcade --address ::1 --require-client-cert", "run/client")):
        script, shown = session(scratch.block(page, name))
        server_result, client_result = pair(scratch, server, "run/server", script, cwd)
        expect(name, *client_result, want_out=shown)
        expect(f"{name}: {server}", *server_result, want_out=None)

    script, _ = session(scratch.block(page, "ostrum-s-server"))
    server_result, client_result = pair(scratch, script, "run/server", "ostrum", "run/client")
    expect("ostrum against ostrum-s-server", *client_result, want_out=CLIENT_REPORT)
    expect("ostrum-s-server", *server_result, want_out=None, want_err=None)

    # A server certificate from another CA than the one in ca.pem.
    scratch.credentials("other")
    shutil.copy(scratch.root / "other/server.pem", scratch.root / "run/certs/server.pem")
    script, shown = session(scratch.block(page, "ostrum-other-ca"))
    server_result, client_result = pair(scratch, "belcade", "run/server", script, "run/client", merged=True)
    expect("ostrum-other-ca", *client_result, want_out=shown)
    expect("ostrum-other-ca: belcade", *server_result, want_status=2, want_out=None, want_err=None)
    script, shown = session(scratch.block(page, "ostrum-verify"))
    # The page shows a name as the openssl command of 3.0 writes it by default; a later release may space it otherwise,
    # as its own x509 command then shows.
    status, out, err = scratch.run("openssl x509 -in ../certs/server.pem -noout -subject", "run/client")
    expect("openssl x509 -subject", status, out, err, want_out=["subject=..."])
    if out.startswith("subject=O=") and shown[0].startswith("O = "):
        shown[0] = shown[0].replace(" = ", "=")
    expect("ostrum-verify", *scratch.run(script, "run/client", merged=True), want_status=2, want_out=shown)


# Each row and the blocks it runs, by their marks' names.
ROWS = {
    "readme": (readme, {"readme-ipv6"}),
    "running": (running, {"running-check-set", "running-check-client", "running-mutual", "running-script",
                          "running-installed"}),
    "troubleshooting": (troubleshooting, {"troubleshooting-verify-server", "troubleshooting-verify-client",
                                          "troubleshooting-decrypt"}),
    "busy_port": (busy_port, {"busy-port"}),
    "sources": (sources, {"demo", "troubleshooting-namespace-user", "troubleshooting-namespace-root",
                          "packaging-deb"}),
    "belcade_certs_page": (belcade_certs_page, {"certs-layout", "certs-rsa", "certs-verify"}),
    "belcade_page": (belcade_page, {"belcade-layout", "belcade-run", "belcade-s-client", "belcade-mutual",
                                    "belcade-fifo", "belcade-any-directory"}),
    "ostrum_page": (ostrum_page, {"ostrum-run", "ostrum-mutual", "ostrum-s-server", "ostrum-other-ca",
                                  "ostrum-verify"}),
}


def check_marks(source, rows):
    """The pages' marks (pages.py marks), every test mark run by exactly one row, and ROWS the rows there are."""
    problems, marked = pages.marks(source)
    run = [name for _, names in ROWS.values() for name in names]
    problems += [f"test: {name} is on a page but no row runs it" for name in sorted(marked - set(run))]
    problems += [f"test: {name} is run by a row but on no page" for name in sorted(set(run) - marked)]
    problems += [f"test: {name} is run by more than one row" for name in sorted({n for n in run if run.count(n) > 1})]
    if sorted(rows) != sorted(ROWS):
        problems.append(f"the tests run the rows {' '.join(sorted(rows))}, not {' '.join(sorted(ROWS))}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "--marks":
        return check_marks(argv[2], argv[3:])
    if len(argv) not in (3, 4) or argv[2] not in ROWS:
        print(__doc__.split("Usage: ")[1], file=sys.stderr, end="")
        return 2
    row, names = ROWS[argv[2]]
    scratch = Scratch(argv[1], names)
    try:
        row(scratch, int(argv[3]) if len(argv) == 4 else 1)
        if scratch.taken != names:
            raise Failed(f"the row did not run {' '.join(sorted(names - scratch.taken))}")
    except (Failed, LookupError, subprocess.TimeoutExpired) as failure:
        print(failure)
        return 1
    finally:
        scratch.close()
    print(f"{argv[2]}: every block ran as its page writes it")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
