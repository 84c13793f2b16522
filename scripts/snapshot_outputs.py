#!/usr/bin/env python3
"""Writes what the service makes of a set of PDFs: the cached report and the overview, findings
and structure views of each, with the values that change from run to run (check ids, times,
temporary paths) replaced by fixed words. Two snapshots of the same files taken with two builds
must be identical byte for byte when a change was meant to keep behaviour:

    scripts/snapshot_outputs.py build /tmp/before      # with the old build
    scripts/snapshot_outputs.py build /tmp/after       # with the new build
    diff -r /tmp/before /tmp/after

The files are the PDFs under tests/fixtures and, when present, under ../shared/corpus.
Not part of the tests: a full run takes minutes.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request
import uuid
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
VOLATILE = {"stored_at", "elapsed_s", "_worker_elapsed_s", "checked_at", "elapsed_seconds",
            "diagnostic_timestamp_utc"}


def pdfs():
    found = sorted((ROOT / "tests" / "fixtures").glob("*.pdf"))
    corpus = ROOT.parent / "shared" / "corpus"
    if corpus.is_dir():
        found += sorted(corpus.rglob("*.pdf"))
    return found


def label(path):
    try:
        return str(path.relative_to(ROOT))
    except ValueError:
        return str(path.relative_to(ROOT.parent))


def start_service(build, home):
    log = open(home / "service.log", "w")
    proc = subprocess.Popen([str(build / "zelvora-pdf"), "--headless"],
                            env={**os.environ, "HOME": str(home)}, stdout=log, stderr=log)
    for _ in range(200):
        time.sleep(0.1)
        text = (home / "service.log").read_text(errors="replace")
        match = re.search(r"http://127\.0\.0\.1:\d+", text)
        if match:
            base = match.group(0)
            try:
                urllib.request.urlopen(base + "/api/health", timeout=30).read()
                return proc, base
            except OSError:
                continue
    proc.kill()
    sys.exit("service did not start: " + (home / "service.log").read_text(errors="replace"))


def request(url, data=None, headers=None):
    req = urllib.request.Request(url, data=data, headers=headers or {})
    with urllib.request.urlopen(req, timeout=1200) as answer:
        return answer.read()


def upload(base, path):
    boundary = "----snapshot-" + uuid.uuid4().hex
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"{path.name}\"\r\nContent-Type: application/pdf\r\n\r\n").encode()
    body += path.read_bytes() + f"\r\n--{boundary}--\r\n".encode()
    answer = request(base + "/api/checks", body,
                     {"Content-Type": "multipart/form-data; boundary=" + boundary})
    return json.loads(answer)["check_id"]


def scrub(value):
    if isinstance(value, dict):
        return {k: ("<volatile>" if k in VOLATILE else scrub(v)) for k, v in value.items()}
    if isinstance(value, list):
        return [scrub(v) for v in value]
    return value


def one(base, home, out, path):
    check_id = upload(base, path)
    while True:
        progress = json.loads(request(f"{base}/api/checks/{check_id}/progress"))
        if progress["phase"] in ("done", "error"):
            break
        time.sleep(0.2)
    texts = {}
    report = home / ".zelvora-pdf" / "output" / "uploads" / (check_id + ".json")
    texts["report"] = json.loads(report.read_text()) if report.exists() else None
    for view in ("overview", "findings", "structure"):
        try:
            texts[view] = json.loads(request(f"{base}/api/checks/{check_id}/{view}"))
        except OSError as error:
            texts[view] = {"request_failed": str(error)}
    target = out / label(path)
    target.parent.mkdir(parents=True, exist_ok=True)
    for name, value in texts.items():
        text = json.dumps(scrub(value), ensure_ascii=False, indent=1)
        text = text.replace(check_id, "<check_id>").replace(str(home), "<home>")
        Path(str(target) + "." + name + ".json").write_text(text + "\n")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: scripts/snapshot_outputs.py <build dir> <output dir>")
    build, out = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    home = Path(tempfile.mkdtemp(prefix="zelvora-snapshot-"))
    proc, base = start_service(build, home)
    try:
        files = pdfs()
        started = time.time()
        with ThreadPoolExecutor(max_workers=2) as pool:
            list(pool.map(lambda p: one(base, home, out, p), files))
        print(f"{len(files)} files in {time.time() - started:.0f} s -> {out}")
    finally:
        proc.terminate()
        proc.wait(timeout=30)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
