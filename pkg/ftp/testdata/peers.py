#!/usr/bin/python3
"""File-transfer servers for the tests, each on 127.0.0.1 with a throwaway
configuration on a free port.

Started by the test with --back HOST:PORT: it connects there and sends one
JSON line with the PEM of its throwaway certificate authority ("ca") and of
the server certificate it signed for localhost and 127.0.0.1 ("cert", "key"). Then each line
"start NAME" is answered with one JSON line: the server's port and folders,
or {"skip": why} when its program is not installed, or {"error": why}.
"freeze SERVER" stops the processes that serve its open connections (they
stay silent), "thaw SERVER" lets them go on. "mkdir SERVER NAME" makes a folder NAME that the server may write to and
answers {"local": path, "remote": the server's name for it}. Servers:

  vsftpd   anonymous FTP, explicit TLS offered (session reuse required on
           data connections), LIST output; uploads into /pub
  vsftpd-dropbox  the same, as a drop box: no file may be downloaded
  proftpd  FTP with a password login, explicit TLS offered (session reuse
           required), MLSD; the user's folder is its root
  sshd     SFTP only, password login as the account that
           scripts/sftp-test-user made, throwaway host key

Everything ends when the connection to the test closes, and in any case
after LIFETIME seconds: the servers are stopped and their folders removed.
"""
import argparse
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

LIFETIME = 900
SFTP_USER = "vnsftptest"
SFTP_PASSWORD_FILE = "/var/lib/vnserver-test/sftp-password"
FTP_USER = "edi"
# The account of anonymous sessions (made by scripts/ftp-test-peers).
FTP_ANON = "vnftpanon"
FTP_PASSWORD = "peer-test-password"

# vsftpd conflicts with proftpd as a package: scripts/ftp-test-peers unpacks it
# here. An installed one serves as well.
VSFTPD_PLACES = ["/var/lib/vnserver-test/vsftpd/vsftpd", "/usr/sbin/vsftpd"]
PROFTPD = "/usr/sbin/proftpd"
PROFTPD_MODULES = "/usr/lib/proftpd"
SSHD = "/usr/sbin/sshd"

children = []


def run(*args, cwd=None):
    subprocess.run(list(args), cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certs(d):
    """A CA and a server certificate for localhost and 127.0.0.1 signed by it."""
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=ftp test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost", cwd=d)
    with open(os.path.join(d, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext", cwd=d)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, seconds=15):
    end = time.time() + seconds
    while time.time() < end:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def start(argv, port, log):
    """Starts a server in the foreground of its own process group; None when
    it did not listen (a port taken meanwhile, say)."""
    with open(log, "ab") as out:
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True)
    if wait_listening(port, proc):
        children.append(proc)
        return proc
    stop(proc)
    return None


def stop(proc):
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()


def tail(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()[-2000:]
    except OSError:
        return ""


# The process of each started server, by name.
procs = {}


def with_port(name, make, log):
    for _ in range(3):
        port = free_port()
        argv = make(port)
        proc = start(argv, port, log)
        if proc:
            procs[name] = proc
            return port
    return None


def sessions(name):
    """The processes that serve the connections of a server: all that
    descend from it."""
    children = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(pid))
    out, todo = [], [procs[name].pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def signal_sessions(name, sig):
    if name not in procs:
        return {"error": f"{name} is not running"}
    pids = sessions(name)
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass
    return {"sessions": len(pids)}


def vsftpd(d, name="vsftpd", extra=""):
    found = [p for p in VSFTPD_PLACES if os.access(p, os.X_OK)]
    if not found:
        return {"skip": "vsftpd is not installed (run scripts/ftp-test-peers as root)"}
    try:
        pwd.getpwnam(FTP_ANON)
    except KeyError:
        return {"error": f"the account {FTP_ANON} is missing: run scripts/ftp-test-peers as root"}
    w = os.path.join(d, name)
    root = os.path.join(w, "root")
    os.makedirs(os.path.join(root, "pub"))
    os.makedirs(os.path.join(w, "empty"))
    os.chmod(os.path.join(root, "pub"), 0o777)
    log = os.path.join(w, "log")

    def make(port):
        conf = os.path.join(w, "vsftpd.conf")
        with open(conf, "w") as f:
            f.write(f"""listen=YES
listen_address=127.0.0.1
listen_port={port}
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_root={root}
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
write_enable=YES
local_enable=NO
ftp_username={FTP_ANON}
secure_chroot_dir={os.path.join(w, "empty")}
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
ssl_enable=YES
allow_anon_ssl=YES
force_anon_data_ssl=NO
force_anon_logins_ssl=NO
require_ssl_reuse=YES
ssl_ciphers=HIGH
rsa_cert_file={os.path.join(d, "server.pem")}
rsa_private_key_file={os.path.join(d, "server.key")}
xferlog_enable=NO
vsftpd_log_file={os.path.join(w, "vsftpd.log")}
max_clients=64
max_per_ip=64
connect_from_port_20=NO
{extra}""")
        return [found[0], conf]

    port = with_port(name, make, log)
    if port is None:
        return {"error": "vsftpd did not start: " + tail(log)}
    return {"port": port, "root": root, "remote_root": "/", "user": "anonymous", "password": "test"}


def proftpd(d):
    if not os.access(PROFTPD, os.X_OK):
        return {"skip": f"{PROFTPD} is not installed (package proftpd-core)"}
    if not os.path.exists(os.path.join(PROFTPD_MODULES, "mod_tls.so")):
        return {"skip": "proftpd's mod_tls is not installed (package proftpd-mod-crypto)"}
    w = os.path.join(d, "proftpd")
    root = os.path.join(w, "home")
    os.makedirs(root)
    nobody = pwd.getpwnam("nobody")
    os.chown(root, nobody.pw_uid, nobody.pw_gid)
    log = os.path.join(w, "log")
    hashed = subprocess.run(["openssl", "passwd", "-6", FTP_PASSWORD], check=True, capture_output=True,
                            text=True).stdout.strip()
    with open(os.path.join(w, "passwd"), "w") as f:
        f.write(f"{FTP_USER}:{hashed}:{nobody.pw_uid}:{nobody.pw_gid}::{root}:/bin/false\n")
    with open(os.path.join(w, "group"), "w") as f:
        f.write(f"edi:x:{nobody.pw_gid}:\n")
    os.chmod(os.path.join(w, "passwd"), 0o600)

    def make(port):
        conf = os.path.join(w, "proftpd.conf")
        with open(conf, "w") as f:
            f.write(f"""ServerName "peer"
ServerType standalone
DefaultServer on
Port {port}
DefaultAddress 127.0.0.1
SocketBindTight on
UseIPv6 off
UseReverseDNS off
User nobody
Group nogroup
PidFile {os.path.join(w, "proftpd.pid")}
ScoreboardFile {os.path.join(w, "proftpd.scoreboard")}
DelayTable none
WtmpLog off
SystemLog {os.path.join(w, "system.log")}
TransferLog none
AuthOrder mod_auth_file.c
AuthUserFile {os.path.join(w, "passwd")}
AuthGroupFile {os.path.join(w, "group")}
RequireValidShell off
DefaultRoot ~
AllowOverwrite on
MaxInstances 64
ModulePath {PROFTPD_MODULES}
LoadModule mod_tls.c
<IfModule mod_tls.c>
  TLSEngine on
  TLSRequired off
  TLSProtocol TLSv1.2 TLSv1.3
  TLSECCertificateFile {os.path.join(d, "server.pem")}
  TLSECCertificateKeyFile {os.path.join(d, "server.key")}
  TLSVerifyClient off
  TLSLog {os.path.join(w, "tls.log")}
</IfModule>
""")
        return [PROFTPD, "--nodaemon", "--config", conf]

    port = with_port("proftpd", make, log)
    if port is None:
        return {"error": "proftpd did not start: " + tail(log) + tail(os.path.join(w, "system.log"))}
    return {"port": port, "root": root, "remote_root": "/", "user": FTP_USER, "password": FTP_PASSWORD}


def sshd(d):
    if not os.access(SSHD, os.X_OK):
        return {"skip": f"{SSHD} is not installed (package openssh-server)"}
    try:
        account = pwd.getpwnam(SFTP_USER)
        with open(SFTP_PASSWORD_FILE) as f:
            password = f.read().strip()
    except (KeyError, OSError) as e:
        return {"error": f"the SFTP test account is missing ({e}): run scripts/sftp-test-user as root"}
    w = os.path.join(d, "sshd")
    root = os.path.join(w, "files")
    os.makedirs(root)
    os.chmod(w, 0o755)
    os.chown(root, account.pw_uid, account.pw_gid)
    # sshd refuses to start without its privilege separation folder.
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    key = os.path.join(w, "host_ed25519")
    run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key)
    with open(key + ".pub") as f:
        pub = " ".join(f.read().split()[:2])
    log = os.path.join(w, "log")

    def make(port):
        conf = os.path.join(w, "sshd_config")
        with open(conf, "w") as f:
            f.write(f"""ListenAddress 127.0.0.1
Port {port}
HostKey {key}
PidFile {os.path.join(w, "sshd.pid")}
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
PermitRootLogin no
AllowUsers {SFTP_USER}
AuthorizedKeysFile none
Subsystem sftp internal-sftp
ForceCommand internal-sftp
AllowTcpForwarding no
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
MaxStartups 64
MaxSessions 64
LogLevel ERROR
""")
        return [SSHD, "-D", "-e", "-f", conf]

    port = with_port("sshd", make, log)
    if port is None:
        return {"error": "sshd did not start: " + tail(log)}
    return {"port": port, "root": root, "remote_root": root, "user": SFTP_USER, "password": password,
            "host_key": pub, "known_hosts": f"[127.0.0.1]:{port} {pub}"}


STARTERS = {
    "vsftpd": vsftpd,
    "vsftpd-dropbox": lambda d: vsftpd(d, "vsftpd-dropbox", "download_enable=NO\n"),
    "proftpd": proftpd,
    "sshd": sshd,
}


def make_dir(d, started, server, name):
    info = started.get(server)
    if info is None or "port" not in info:
        return {"error": f"{server} is not running"}
    if name in ("", ".", "..") or "/" in name:
        return {"error": f"not a plain folder name: {name!r}"}
    if server.startswith("vsftpd"):
        # Anonymous sessions may write below pub only.
        local, remote = os.path.join(info["root"], "pub", name), "/pub/" + name
        owner = None
    elif server == "proftpd":
        local, remote = os.path.join(info["root"], name), "/" + name
        owner = pwd.getpwnam("nobody")
    else:
        local = os.path.join(info["root"], name)
        remote = local
        owner = pwd.getpwnam(SFTP_USER)
    os.makedirs(local)
    os.chmod(local, 0o777)
    if owner is not None:
        os.chown(local, owner.pw_uid, owner.pw_gid)
    return {"local": local, "remote": remote}


def serve(d, back):
    started = {}
    r = back.makefile("rb")

    def send(obj):
        back.sendall((json.dumps(obj) + "\n").encode())

    # The server's certificate and key too, for the tests' own scripted
    # FTPS server.
    pems = {}
    for key, name in (("ca", "ca.pem"), ("cert", "server.pem"), ("key", "server.key")):
        with open(os.path.join(d, name)) as f:
            pems[key] = f.read()
    send(pems)
    for line in r:
        words = line.decode(errors="replace").split()
        if len(words) == 2 and words[0] == "start" and words[1] in STARTERS:
            name = words[1]
            if name not in started:
                try:
                    started[name] = STARTERS[name](d)
                except Exception as e:  # reported to the test, which fails with it
                    started[name] = {"error": f"{name}: {e}"}
            send(started[name])
        elif len(words) == 3 and words[0] == "mkdir":
            try:
                send(make_dir(d, started, words[1], words[2]))
            except OSError as e:
                send({"error": str(e)})
        elif len(words) == 2 and words[0] in ("freeze", "thaw"):
            # A server that stops answering in the middle of a session.
            send(signal_sessions(words[1], signal.SIGSTOP if words[0] == "freeze" else signal.SIGCONT))
        else:
            send({"error": "unknown request " + line.decode(errors="replace").strip()})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--back", required=True)
    args = ap.parse_args()
    host, port = args.back.rsplit(":", 1)
    # The test's output is not held open: a test runner waits for whatever
    # holds it.
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    back = socket.create_connection((host, int(port)), timeout=30)
    back.settimeout(None)
    parent = os.getppid()

    def watch():
        # The end of the test: its connection closes, or (under an emulator
        # that keeps it open a while) the test process is gone.
        end = time.time() + LIFETIME
        while time.time() < end and os.getppid() == parent:
            time.sleep(0.5)
        try:
            back.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    threading.Thread(target=watch, daemon=True).start()
    d = tempfile.mkdtemp(prefix="vn-ftp-peers-")
    os.chmod(d, 0o755)
    try:
        make_certs(d)
        serve(d, back)
    except (OSError, subprocess.CalledProcessError) as e:
        try:
            back.sendall((json.dumps({"error": str(e)}) + "\n").encode())
        except OSError:
            pass
    finally:
        for p in children:
            stop(p)
        # VN_FTP_PEERS_KEEP=1 keeps the servers' folders and logs to look at.
        if not os.environ.get("VN_FTP_PEERS_KEEP"):
            shutil.rmtree(d, ignore_errors=True)
    os._exit(0)


if __name__ == "__main__":
    main()
