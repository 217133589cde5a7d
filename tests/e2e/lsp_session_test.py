#!/usr/bin/env python3
"""One editor's session with hackcomp --lsp, through a launcher (Wine) or
natively: initialize, open a script with a mistake, the diagnostics, a hover
on its D with the figures of the JSON map, the script mended, shutdown and
exit with status 0. Every byte on standard output must be a framed message,
which a Windows program's text mode would break.

    python3 tests/e2e/lsp_session_test.py --program build/default/bin/hackcomp [--launcher wine]"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading

SCRIPT = "20000\n400\nbase.dat out.dat\nD title.bin N Z\nd title.bin N Z\n"
MENDED = "20000\n400\nbase.dat out.dat\nD title.bin N Z\n"


class Session:
    def __init__(self, command):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.stderr = b""
        threading.Thread(target=self._drain, daemon=True).start()
        self.next_id = 0

    def _drain(self):
        self.stderr = self.process.stderr.read()

    def send(self, message):
        body = json.dumps(message).encode()
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.process.stdin.flush()

    def receive(self):
        header = b""
        while not header.endswith(b"\r\n\r\n"):
            byte = self.process.stdout.read(1)
            if not byte:
                raise AssertionError("standard output ended; standard error: %r" % self.stderr)
            header += byte
        lines = header[:-4].split(b"\r\n")
        if len(lines) != 1 or not lines[0].startswith(b"Content-Length: "):
            raise AssertionError("a header that is no frame's: %r" % header)
        return json.loads(self.process.stdout.read(int(lines[0].split(b": ")[1])))

    def request(self, method, params):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        while True:
            message = self.receive()
            if message.get("id") == self.next_id:
                return message

    def diagnostics(self, version):
        while True:
            message = self.receive()
            if message.get("method") == "textDocument/publishDiagnostics" and message["params"].get("version") == version:
                return message["params"]["diagnostics"]


def uri_of(path, windows):
    # Wine shows the host's root as drive Z:.
    if windows:
        return "file:///Z:" + path.replace("\\", "/")
    return "file://" + path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--launcher", default="")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    launcher = [args.launcher] if args.launcher else []
    windows = bool(args.launcher)
    with tempfile.TemporaryDirectory(prefix="hackcomp-lsp-session-") as folder:
        with open(os.path.join(folder, "base.dat"), "wb") as f:
            f.write(bytes(2048))
        with open(os.path.join(folder, "title.bin"), "wb") as f:
            f.write(b"title " * 50)
        with open(os.path.join(folder, "conf.txt"), "w") as f:
            f.write(MENDED)
        subprocess.run(launcher + [args.program, "--check", "--map", "map.json"], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(folder, "map.json")) as f:
            placed = json.load(f)["writes"][0]

        session = Session(launcher + [args.program, "--lsp"])
        uri = uri_of(os.path.join(folder, "conf.txt"), windows)
        answer = session.request("initialize", {"processId": None, "rootUri": uri_of(folder, windows), "capabilities": {}})
        assert answer["result"]["capabilities"]["hoverProvider"], answer
        session.send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
        session.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                      "params": {"textDocument": {"uri": uri, "languageId": "hackcomp", "version": 1, "text": SCRIPT}}})
        found = session.diagnostics(1)
        assert [(d["range"]["start"]["line"], d["severity"]) for d in found] == [(4, 2)], found
        hover = session.request("textDocument/hover", {"textDocument": {"uri": uri}, "position": {"line": 3, "character": 0}})
        text = hover["result"]["contents"]["value"]
        first = "first byte 0x%08X" % placed["first"]
        assert first in text and ("file: %d bytes" % placed["file_size"]) in text, (text, placed)
        session.send({"jsonrpc": "2.0", "method": "textDocument/didChange",
                      "params": {"textDocument": {"uri": uri, "version": 2}, "contentChanges": [{"text": MENDED}]}})
        assert session.diagnostics(2) == []
        assert session.request("shutdown", None)["result"] is None
        session.send({"jsonrpc": "2.0", "method": "exit"})
        rest = session.process.stdout.read()
        status = session.process.wait(timeout=60)
        assert rest == b"", "bytes after exit: %r" % rest
        assert status == 0, "status %d; standard error: %r" % (status, session.stderr)
    print("ok   an editor's session: diagnostics, hover, mended, shutdown and exit")
    return 0


if __name__ == "__main__":
    sys.exit(main())
