#!/usr/bin/env python3
"""Whole runs of Tessaro against the sample report server; prints lines per second and
the peak resident memory of the runner process."""

import argparse
import os
import pathlib
import subprocess
import sys
import time


def start_server(build, root):
    server = subprocess.Popen(
        [str(build / "tools" / "vastrel-sample-server"), "--port", "0", "--root", str(root)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    first = server.stdout.readline().split()
    url = first[2] if len(first) >= 3 else ""
    # Drain the request log so the server never blocks on a full pipe.
    subprocess.Popen(["cat"], stdin=server.stdout, stdout=subprocess.DEVNULL)
    return server, url

def key_file(build, work, url):
    plain = work / "plain"
    plain.write_text("baseURL=%s/reports?site=BENCH\nusername=bench\npassword=bench\n" % url)
    subprocess.run([str(build / "tools" / "vastrel-keyfile"), "encipher", str(plain),
                    str(work / "site.key")], check=True, stdout=subprocess.DEVNULL)
    plain.unlink()

def run_case(build, work, name, lines, line_count):
    root = work / name
    (root / "commands").mkdir(parents=True)
    with open(root / "commands" / "01.txt", "wb") as f:
        chunk = lines * 1000
        for _ in range(line_count // 1000):
            f.write(chunk)
    size = (root / "commands" / "01.txt").stat().st_size
    server, url = start_server(build, root)
    try:
        key_file(build, work, url)
        ini = work / "Brisal.ini"
        ini.write_text("spoolFileDirectory=%s\r\nkeyFile=%s\r\nPDFDirectory=%s\r\n"
                       "dataDirectory=%s\r\n" % (work / "spool", work / "site.key",
                                                 work / "pdf", work / "data"))
        rss_file = work / "rss"
        start = time.monotonic()
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(rss_file),
                                 str(build / "runner" / "Tessaro"), str(ini)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        elapsed = time.monotonic() - start
        if result.returncode != 0:
            print(result.stdout)
            raise SystemExit("Tessaro failed with status %d" % result.returncode)
        peak_kb = int(rss_file.read_text().split()[-1])
        print("%-26s %9d lines %7.1f MB %6.2f s %10.0f lines/s %5.0f ns/line  peak RSS %.1f MB"
              % (name, line_count, size / 1e6, elapsed, line_count / elapsed,
                 elapsed / line_count * 1e9, peak_kb / 1024))
    finally:
        server.terminate()
        server.wait()

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=pathlib.Path)
    parser.add_argument("--work", required=True, type=pathlib.Path)
    args = parser.parse_args()
    print("== whole runs against the sample report server ==")
    run_case(args.build, args.work, "100,000 unknown commands",
             b"UnknownCommand^1.25^3.5^Lorem ipsum dolor sit amet^0^0^0\r\n", 100_000)
    line = b"UnknownCommand^" + b"x" * 33 + b"\r\n"
    run_case(args.build, args.work, "200 MB response", line, 200_000_000 // len(line))

if __name__ == "__main__":
    main()
