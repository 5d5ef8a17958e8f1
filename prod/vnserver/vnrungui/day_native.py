#!/usr/bin/python3
"""The operator's day under the native runner.

The GUI test under Wine makes the job day.json in the desktop manager's
dialogs and leaves a copy without its secrets in --day, its folders on
drive Z (the host's root). This runs that copy with the native vnrun: its
folders turned into host paths, the sample orders in the file copy's
folder, its FTP upload pointed at a fresh proftpd on 127.0.0.1 with that
server's password, and a stop (SIGTERM) once the first pass is done, while
the job waits in its schedule. Exit status 77: skipped.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

SKIP = 77
PASS_TIME = 30


def skip(why):
    print("skipped: " + why)
    sys.exit(SKIP)


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


def host_path(value):
    """A Windows path on drive Z as the host names it; other values as they
    stand."""
    if re.match(r"^[A-Za-z]:\\", value):
        if value[0] not in "Zz":
            fail(f"{value!r} is not on drive Z, so it names no host folder")
        return value[2:].replace("\\", "/")
    return value


class Peers:
    """peers.py: it calls back, sends its certificate authority, then answers
    one JSON line per request."""

    def __init__(self, script):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(60)
        port = self.listener.getsockname()[1]
        self.proc = subprocess.Popen(["/usr/bin/python3", script, "--back", f"127.0.0.1:{port}"],
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            conn, _ = self.listener.accept()
        except socket.timeout:
            fail("peers.py did not call back")
        conn.settimeout(60)
        self.conn = conn
        self.lines = conn.makefile("rb")
        self.ca = self.read()["ca"]

    def read(self):
        line = self.lines.readline()
        if not line:
            fail("peers.py ended")
        return json.loads(line)

    def ask(self, request):
        self.conn.sendall((request + "\n").encode())
        return self.read()

    def close(self):
        # The servers stop when the connection closes.
        try:
            self.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.lines.close()
        self.conn.close()
        self.listener.close()
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


def count(folder):
    try:
        return len(os.listdir(folder))
    except OSError:
        return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--day", required=True)
    ap.add_argument("--vnrun", required=True)
    ap.add_argument("--peers", required=True)
    ap.add_argument("--orders", required=True)
    args = ap.parse_args()

    if not os.access(args.vnrun, os.X_OK):
        skip(f"no native vnrun at {args.vnrun} (build the native tree first)")
    copy = os.path.join(args.day, "day.json")
    if not os.path.exists(copy):
        skip(f"the GUI test left no {copy} (it was skipped)")
    with open(copy, encoding="utf-8") as f:
        text = f.read()
    if "vnprot1:" in text:
        fail("the copy still holds a protected value")
    job = json.loads(text)
    by_name = {}
    for task in job["Tasks"]:
        by_name.setdefault(task["Name"], []).append(task)
        for key, value in task.items():
            if isinstance(value, str) and key != "RemoteDir":
                task[key] = host_path(value)
    for name in ("fileop", "ftp", "schedule"):
        if len(by_name.get(name, [])) != 1:
            fail(f"the day should have one {name} task: {text}")
    fileop, ftp = by_name["fileop"][0], by_name["ftp"][0]
    validator = by_name.get("validator", [None])[0]
    if not fileop.get("Dir") or not fileop.get("DestDir"):
        fail("the file copy names no folders")
    if validator is not None:
        beside = os.path.dirname(args.vnrun)
        if not any(n.startswith("x12_") and n.endswith(".jdb") for n in os.listdir(beside)):
            skip(f"the native build has no standards databases beside {args.vnrun} (target x12_databases)")

    # Fresh folders, under this test's own folder only.
    folders = os.path.realpath(os.path.join(args.day, "folders"))
    shutil.rmtree(folders, ignore_errors=True)
    for task in job["Tasks"]:
        for key, value in task.items():
            if key.endswith("Dir") and key != "RemoteDir" and value:
                if not os.path.realpath(value).startswith(folders + os.sep):
                    fail(f"{key} {value!r} is outside {folders}")
                os.makedirs(value, exist_ok=True)
    orders = sorted(n for n in os.listdir(args.orders) if n.endswith(".edi"))
    for n in orders:
        shutil.copy(os.path.join(args.orders, n), fileop["Dir"])

    native = os.path.join(args.day, "native")
    shutil.rmtree(native, ignore_errors=True)
    jobs = os.path.join(native, "Documents", "vnserver")
    os.makedirs(jobs)
    env = dict(os.environ, DODUDOVADER=native, APPDATA=os.path.join(native, "AppData"), VNRUN_POLL_INTERVAL_MS="50")

    peers = Peers(args.peers)
    try:
        srv = peers.ask("start proftpd")
        if "skip" in srv:
            skip(srv["skip"])
        if "port" not in srv:
            fail(f"proftpd: {srv}")
        remote = peers.ask("mkdir proftpd day")
        if "local" not in remote:
            fail(f"proftpd: {remote}")
        ca = os.path.join(native, "ca.pem")
        with open(ca, "w") as f:
            f.write(peers.ca)
        env["SSL_CERT_FILE"] = ca
        ftp.update(Host=f"127.0.0.1:{srv['port']}", User=srv["user"], Password=srv["password"],
                   RemoteDir=remote["remote"])
        with open(os.path.join(jobs, "day.json"), "w", encoding="utf-8") as f:
            json.dump(job, f, indent="\t")

        out_path = os.path.join(native, "vnrun.out")
        with open(out_path, "wb") as out:
            proc = subprocess.Popen([args.vnrun, "day.json"], stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, env=env)
        log_path = os.path.join(jobs, "day.csv")

        def logs():
            text = ""
            for p in (log_path, os.path.join(jobs, "servicelog.txt"), out_path):
                try:
                    with open(p, errors="replace") as f:
                        text += f"--- {os.path.basename(p)}\n" + f.read()
                except OSError:
                    pass
            return text

        # The first pass is done once the orders are uploaded; the job then
        # waits in its schedule.
        end = time.time() + PASS_TIME
        while time.time() < end and proc.poll() is None and count(remote["local"]) < len(orders):
            time.sleep(0.05)
        if proc.poll() is not None:
            fail(f"vnrun ended by itself (status {proc.returncode}) before its schedule:\n{logs()}")
        uploaded = count(remote["local"])
        proc.send_signal(signal.SIGTERM)
        try:
            rc = proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            fail(f"vnrun did not stop on SIGTERM:\n{logs()}")

        text = logs()
        problems = []
        if rc != 0:
            problems.append(f"vnrun ended with status {rc}")
        if "All jobs stopped, exiting" not in text:
            problems.append("no stop in the service log")
        if uploaded != len(orders):
            problems.append(f"{uploaded} of {len(orders)} orders uploaded")
        try:
            with open(log_path, errors="replace") as f:
                rows = f.read()
        except OSError:
            rows = ""
        if "ERROR" in rows:
            problems.append("error rows in the job log")
        for n in orders:
            if n not in rows:
                problems.append(f"{n} not in the job log")
            if not os.path.exists(os.path.join(fileop["DestDir"], n)) and validator is None:
                problems.append(f"{n} not copied")
        if validator is not None:
            if count(validator["OutputDir"]) == 0:
                problems.append("no validation reports")
            m = re.search(r"Successful files: (\d+), failed files: (\d+)", rows)
            if not m or int(m[1]) + int(m[2]) != len(orders):
                problems.append("the orders were not validated")
        if problems:
            fail("; ".join(problems) + "\n" + text)
        print(f"the day ran natively: {len(orders)} orders copied, "
              f"{'validated, ' if validator else ''}uploaded; stopped in its schedule")
    finally:
        peers.close()


if __name__ == "__main__":
    main()
