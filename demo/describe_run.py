#!/usr/bin/python3
"""Tells in plain words what one run of the starter did, from what the demo's server recorded
(telemetry records and downloads) and from the starter's standard error (message boxes).

    describe_run.py clear CONTROL_PORT
    describe_run.py describe CONTROL_PORT STDERR_FILE [--signature-check]
"""

import json
import socket
import sys
import urllib.parse

CAPTION = "Quendle Game Starter: "
TELEMETRY_PATH = "/api/v1/prod/json"


def control(port, op):
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.sendall(json.dumps({"op": op}).encode() + b"\n")
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = connection.recv(1 << 16)
            if not chunk:
                break
            answer += chunk
    reply = json.loads(answer)
    if not reply.get("ok"):
        raise SystemExit("demo server: " + reply.get("error", "no answer"))
    return reply


def recorded(port):
    """(telemetry records, downloaded paths) in order of arrival."""
    records, downloads = [], []
    for request in control(port, "requests")["requests"]:
        path = bytes.fromhex(request["path"]).decode("latin-1")
        body = bytes.fromhex(request["body"]).decode("utf-8", "replace")
        if request["method"] == "POST" and path == TELEMETRY_PATH:
            records.append(json.loads(urllib.parse.unquote(body))["data"])
        elif request["method"] == "GET" and "/config/" not in path and not path.endswith(".version"):
            if path not in downloads:
                downloads.append(path)
    return records, downloads


def step_words(action, downloads, signature_check):
    installer = any("/setup/" in path for path in downloads)
    game_files = [path for path in downloads if "/launcher/" in path]
    if action == "START":
        return "the starter took the launch URL and began a game start"
    if action == "SELFUPDATE":
        return "it looked for a newer starter on the CDN and carried on with this one"
    if action == "INIT":
        return "it read gamestarter.json and the game's own document from the CDN"
    if action == "INSTALL":
        if installer:
            return "the registry store has no InstallPath for the game: it downloaded the installer"
        return "it found the game's InstallPath in the registry store"
    if action == "PATCH":
        if installer:
            return "(install route: nothing to patch)"
        if game_files:
            return "some game files were missing: it downloaded " + ", ".join(game_files)
        return "every game file is in place; nothing was downloaded"
    if action == "POSTPATCH":
        if installer:
            return "(install route: nothing to check)"
        if signature_check:
            return "the game program's code signature names an accepted signer"
        return "signature check switched off"
    if action == "LAUNCH":
        return "it started the installer" if installer else "it started the game"
    if action == "DONE":
        return "the game start is complete"
    return ""


def describe(port, stderr_file, signature_check):
    records, downloads = recorded(port)
    print("  Steps the starter reported to the telemetry collector:")
    for data in records:
        action = data.get("action_code", "?")
        result = data.get("action_result", "?")
        if result == "00000000":
            words = step_words(action, downloads, signature_check)
            print("    %-10s ok      %s" % (action, words))
        else:
            print("    %-10s FAILED  %s (%s)" % (action, data.get("description", ""), result))
    if not records:
        print("    (none)")
    print("  Downloads it asked for: " + (", ".join(downloads) if downloads else "none"))
    with open(stderr_file, encoding="utf-8", errors="replace") as err:
        messages = [line[len(CAPTION):].rstrip("\n") for line in err if line.startswith(CAPTION)]
    for message in messages:
        print("  Message shown to the user: " + message.replace("\\n", " "))
    if not messages:
        print("  Messages shown to the user: none")


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "clear":
        control(int(sys.argv[2]), "clearRequests")
    elif len(sys.argv) >= 4 and sys.argv[1] == "describe":
        describe(int(sys.argv[2]), sys.argv[3], "--signature-check" in sys.argv[4:])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
