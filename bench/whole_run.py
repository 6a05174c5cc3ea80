#!/usr/bin/env python3
"""Whole runs of Tessaro against the sample report server, and the same transfers made by
curl's command line, side by side. Each goal is printed at the end on one line: its name,
our figure, the goal's bound (the floor, or the ceiling for a cost) and the ratio of the two,
so a regression shows at a glance. Every timed case runs several times; medians are shown."""

import argparse
import os
import pathlib
import shutil
import statistics
import struct
import subprocess
import sys
import time
import zlib

REPEATS = int(os.environ.get("BENCH_REPEATS", "3"))
GOALS = []


def goal(name, ours, unit, bound, higher_is_better, form="whole", spread=""):
    """Records one goal line: a cost must stay at or below its bound, a speed at or above.
    form says how it was measured: "whole" (a whole run of the program, as a site runs it)
    or "part" (a bench program timing one part of it); spread is the range over the runs."""
    GOALS.append((name, ours, unit, bound, higher_is_better, form, spread))


def print_goals():
    print("== goals (name, how measured, ours, floor, ratio) ==")
    for name, ours, unit, bound, higher, form, spread in GOALS:
        ratio = ours / bound if bound else float("inf")
        met = ratio >= 1.0 if higher else ratio <= 1.0
        print("%-44s %-5s ours %9.3f %-9s floor %s %9.3f  ratio %5.2f  %-6s %s"
              % (name, form, ours, unit, ">=" if higher else "<=", bound, ratio,
                 "ok" if met else "MISSED", spread))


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
    plain.write_text("baseURL=%s/reports?site=BENCH\nreceiptURL=%s/receipt?site=BENCH\n"
                     "username=bench\npassword=bench\n" % (url, url))
    subprocess.run([str(build / "tools" / "vastrel-keyfile"), "encipher", str(plain),
                    str(work / "site.key")], check=True, stdout=subprocess.DEVNULL)
    plain.unlink()


def run_tessaro(build, work, cwd=None, extra="", env=None, program=None):
    """One run; returns (seconds, peak RSS in MB, output, CPU seconds)."""
    for folder in ("spool", "pdf", "data"):
        (work / folder).mkdir(exist_ok=True)
    ini = work / "Brisal.ini"
    ini.write_text("spoolFileDirectory=%s\r\nkeyFile=%s\r\nPDFDirectory=%s\r\n"
                   "dataDirectory=%s\r\n%s" % (work / "spool", work / "site.key",
                                               work / "pdf", work / "data", extra))
    # The peak RSS as /usr/bin/time reports it for the program alone; the CPU time as the
    # kernel counts it (wait4, which includes the program that /usr/bin/time waited for) to
    # the microsecond: /usr/bin/time prints hundredths of a second, too coarse for a figure
    # that is the difference of two runs. (wait4's own peak RSS would count the bench's
    # Python process, which the child was a copy of until it started the program.)
    rss_file = work / "rss"
    start = time.monotonic()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", str(rss_file),
                              str(program or build / "runner" / "Tessaro"), str(ini)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=cwd or work,
                             env=env)
    output = child.stdout.read().decode("utf-8", "replace")
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        print(output)
        raise SystemExit("Tessaro failed with status %d" % child.returncode)
    peak_kb = int(rss_file.read_text().split()[-1])
    return elapsed, peak_kb / 1024, output, usage.ru_utime + usage.ru_stime


def curl_seconds(url, target):
    """curl's own transfer time for url into target (a file), in seconds."""
    out = subprocess.run(["curl", "-s", "-f", "-o", str(target), "-w", "%{time_total}", url],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    return float(out)


def write_commands(root, lines, line_count):
    (root / "commands").mkdir(parents=True, exist_ok=True)
    with open(root / "commands" / "01.txt", "wb") as f:
        chunk = lines * 1000
        for _ in range(line_count // 1000):
            f.write(chunk)
    return (root / "commands" / "01.txt").stat().st_size


def run_lines_case(build, work, name, lines, line_count, compare_with_curl=False):
    root = work / name.replace(" ", "-").replace(",", "")
    size = write_commands(root, lines, line_count)
    server, url = start_server(build, root)
    try:
        key_file(build, work, url)
        # Against curl turn about, so that both see the machine alike; curl writes a new
        # file each time, as the runner writes a new spool file.
        target = work / "curl-commands.txt"
        runs, fetches = [], []
        for _ in range(REPEATS):
            runs.append(run_tessaro(build, work))
            if compare_with_curl:
                fetches.append(curl_seconds(url + "/reports?site=BENCH", target))
                target.unlink()
        elapsed = statistics.median(r[0] for r in runs)
        peak = max(r[1] for r in runs)
        print("%-26s %9d lines %7.1f MB %6.2f s %10.0f lines/s %5.0f ns/line  peak RSS %.1f MB"
              % (name, line_count, size / 1e6, elapsed, line_count / elapsed,
                 elapsed / line_count * 1e9, peak))
        curl = streamed = None
        if compare_with_curl:
            # Into a file, as the runner's spool file; and into nothing, which shows what
            # the server alone streams.
            curl = statistics.median(fetches)
            streamed = statistics.median(curl_seconds(url + "/reports?site=BENCH", "/dev/null")
                                         for _ in range(REPEATS))
            print("%-26s curl fetches it in %.2f s into a file, %.2f s into /dev/null (%.0f MB/s)"
                  % ("", curl, streamed, size / 1e6 / streamed))
        return elapsed, peak, size, curl, streamed
    finally:
        server.terminate()
        server.wait()


# --- pictures ---------------------------------------------------------------------------

def png_bomb(path, width, height):
    """A PNG of width x height white pixels: a few hundred kilobytes for 10000 x 10000."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    row = b"\x00" + b"\xff" * (width * 3)
    compressor = zlib.compressobj(9)
    data = b"".join(compressor.compress(row) for _ in range(height)) + compressor.flush()
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def report_pages(pages, picture_pages, picture="logo.jpg"):
    """The sample report's drawing lines, one page each, with a picture on picture_pages."""
    sample = (pathlib.Path(__file__).resolve().parent.parent / "samples" / "server" / "commands"
              / "02-report.txt").read_bytes().split(b"\r\n")
    drawing = [line for line in sample
               if line.split(b"^")[0] in (b"Font", b"Color", b"Text", b"Line", b"FillRect",
                                          b"FillRoundRect", b"RoundRect", b"Rect")]
    out = [b"openPrinter^print.pdf", b"openPDF^report"]
    for page in range(pages):
        if page:
            out.append(b"PageBreak")
        if page in picture_pages:
            out.append(b"Image^{{SERVER}}/files/" + picture.encode() + b"^0.6^0.45^0.8^0.8")
        out.extend(drawing)
    out += [b"closePDF", b"closePrinter"]
    return b"\r\n".join(out) + b"\r\n"


def run_report(build, work, name, commands, files, repeats=None):
    root = work / name
    (root / "commands").mkdir(parents=True, exist_ok=True)
    (root / "files").mkdir(exist_ok=True)
    (root / "commands" / "01.txt").write_bytes(commands)
    for file in files:
        shutil.copy(file, root / "files" / file.name)
    server, url = start_server(build, root)
    try:
        key_file(build, work, url)
        runs = []
        for _ in range(repeats or REPEATS):
            for old in list((work / "pdf").glob("*")) + [work / "print.pdf"]:
                if old.exists():
                    old.unlink()
            runs.append(run_tessaro(build, work))
        pdf = work / "pdf" / "report.pdf"
        return (statistics.median(r[0] for r in runs), max(r[1] for r in runs),
                pdf.stat().st_size if pdf.exists() else 0,
                (work / "print.pdf").stat().st_size if (work / "print.pdf").exists() else 0,
                runs[-1][2], statistics.median(r[3] for r in runs),
                [r[0] for r in runs], [r[3] for r in runs])
    finally:
        server.terminate()
        server.wait()


def pictures_case(build, work):
    print("== pictures: a 100-page report on the printer (to file) and in a PDF file ==")
    logo = pathlib.Path(__file__).resolve().parent.parent / "samples" / "server" / "files" / "logo.jpg"
    pages = 100
    # More runs than the other cases: the figure is a difference of two runs, and its
    # spread is part of what is shown.
    repeats = max(REPEATS, 5)
    plain = run_report(build, work, "no-pictures", report_pages(pages, set()), [logo], repeats)
    first = run_report(build, work, "first-page-logo", report_pages(pages, {0}), [logo])
    every = run_report(build, work, "logo-every-page", report_pages(pages, set(range(pages))),
                       [logo], repeats)
    for name, (seconds, peak, pdf, printed, _, cpu, _, _) in (
            ("no pictures", plain), ("logo on page 1", first), ("logo on every page", every)):
        print("%-26s %6.2f s (CPU %.2f s)  PDF %7.3f MB  printed %7.3f MB  peak RSS %.1f MB"
              % (name, seconds, cpu, pdf / 1e6, printed / 1e6, peak))
    # Run i with pictures against run i without: the spread of the figure over the runs.
    walls = sorted((e - p) / pages * 1000 for e, p in zip(every[6], plain[6]))
    cpus = sorted((e - p) / pages * 1000 for e, p in zip(every[7], plain[7]))
    per_picture = (every[0] - plain[0]) / pages * 1000
    cpu_per_picture = (every[5] - plain[5]) / pages * 1000
    print("%-26s CPU %.2f ms a picture (runs %s); wall %.2f ms (runs %s)"
          % ("a picture, both devices", cpu_per_picture, " ".join("%.2f" % x for x in cpus),
             per_picture, " ".join("%.2f" % x for x in walls)))
    goal("picture cost, runner's CPU", cpu_per_picture, "ms", 0.8, False,
         spread="%.2f-%.2f" % (cpus[0], cpus[-1]))
    goal("picture cost, both devices (wall)", per_picture, "ms", 1.5, False,
         spread="%.2f-%.2f" % (walls[0], walls[-1]))
    goal("PDF size, logo every page / page 1 only", every[2] / first[2], "x", 1.2, False)

    # The worst picture a run accepts: a 10000 x 10000 PNG (a few hundred kB) in a box.
    bomb = work / "bomb.png"
    png_bomb(bomb, 10000, 10000)
    commands = (b"openPrinter^print.pdf\r\nopenPDF^bomb\r\n"
                b"Image^{{SERVER}}/files/bomb.png^0.5^0.5^7.5^10\r\n"
                b"closePDF\r\nclosePrinter\r\n")
    seconds, peak, _, _, output, _, _, _ = run_report(build, work, "bomb", commands, [bomb])
    left_out = "left out" in output
    print("%-26s %6.2f s  peak RSS %.1f MB%s" % ("10000 x 10000 PNG", seconds, peak,
                                                  " (refused)" if left_out else ""))
    goal("peak RSS, worst accepted picture", peak, "MB", 300, False)


# --- downloads --------------------------------------------------------------------------

def download_case(build, work):
    print("== DownloadFile: 200 MB from the sample server, against curl ==")
    root = work / "download"
    (root / "files").mkdir(parents=True)
    (root / "commands").mkdir()
    big = root / "files" / "big.bin"
    with open(big, "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(200):
            f.write(block)
    size = big.stat().st_size
    server, url = start_server(build, root)
    try:
        ours, syncs, peaks, curls = [], [], [], []
        for _ in range(REPEATS):
            target = work / "ours.bin"
            out = subprocess.run([str(build / "bench" / "bench_download"), url + "/files/big.bin",
                                  str(target)], check=True, stdout=subprocess.PIPE, text=True).stdout
            seconds, sync, _, peak_kb = out.split()[-4:]
            ours.append(float(seconds))
            syncs.append(float(sync))
            peaks.append(int(peak_kb) / 1024)
            target.unlink()
            target = work / "curl.bin"
            curls.append(curl_seconds(url + "/files/big.bin", target))
            target.unlink()
        ours_s, curl_s = statistics.median(ours), statistics.median(curls)
        print("%-26s ours %.2f s (%.0f MB/s) + fsync %.2f s; curl %.2f s (%.0f MB/s); peak RSS %.1f MB"
              % ("200 MB file", ours_s, size / 1e6 / ours_s, statistics.median(syncs), curl_s,
                 size / 1e6 / curl_s, max(peaks)))
        goal("DownloadFile speed / curl's", curl_s / ours_s, "x", 0.9, True, form="part")
        goal("DownloadFile peak RSS, 200 MB", max(peaks), "MB", 32, False, form="part")
        download_whole_run(build, work, root, url, big)
    finally:
        server.terminate()
        server.wait()


def download_whole_run(build, work, root, url, big):
    """A whole run whose command file is one DownloadFile of big with its CRC, journal on,
    against `curl -o` of the same file followed by `sync` of that file, each timed as the
    processes it takes."""
    crc = 0
    with open(big, "rb") as f:
        while True:
            block = f.read(1 << 22)
            if not block:
                break
            crc = zlib.crc32(block, crc)
    (root / "commands" / "01.txt").write_bytes(
        b"DownloadFile^{{SERVER}}/files/big.bin^big.bin^%d\r\n" % crc)
    run_folder = work / "download-run"
    run_folder.mkdir(exist_ok=True)
    key_file(build, work, url)
    ours, peaks, cpus, curls = [], [], [], []
    for _ in range(REPEATS):
        target = run_folder / "big.bin"
        seconds, peak, output, cpu = run_tessaro(build, work, cwd=run_folder)
        if not target.exists() or target.stat().st_size != big.stat().st_size:
            print(output)
            raise SystemExit("the whole-run download did not deliver the file")
        target.unlink()
        ours.append(seconds)
        peaks.append(peak)
        cpus.append(cpu)
        target = work / "curl.bin"
        start = time.monotonic()
        subprocess.run(["curl", "-s", "-f", "-o", str(target), url + "/files/big.bin"], check=True)
        subprocess.run(["sync", str(target)], check=True)
        curls.append(time.monotonic() - start)
        target.unlink()
    journal = work / "spool" / "journal.sqlite"
    ours_s, curl_s = statistics.median(ours), statistics.median(curls)
    print("%-26s whole run %.2f s (CPU %.2f s, runs %s); curl -o + sync %.2f s (runs %s); "
          "peak RSS %.1f MB; journal %s"
          % ("200 MB DownloadFile", ours_s, statistics.median(cpus),
             " ".join("%.2f" % x for x in ours), curl_s, " ".join("%.2f" % x for x in curls),
             max(peaks), "on" if journal.exists() else "MISSING"))
    goal("DownloadFile whole run / curl -o + sync", curl_s / ours_s, "x", 0.95, True,
         spread="%.2f-%.2f" % (min(curls) / max(ours), max(curls) / min(ours)))
    goal("DownloadFile whole run, peak RSS", max(peaks), "MB", 32, False)


# --- a morning's batch ------------------------------------------------------------------

BATCH_REPORTS = 300


def batch_commands(reports, drawing, printer_file=None, hl7=True, receipts=True):
    """reports reports of two pages each (the sample drawing with its logo on each page), each
    its own print document and PDF file, an HL7 file each and a receipt every 20 reports."""
    out = []
    for report in range(reports):
        out.append(b"openPrinter" + (b"^" + printer_file % report if printer_file else b""))
        out.append(b"openPDF^RPT-%04d" % report)
        for page in range(2):
            if page:
                out.append(b"PageBreak")
            out.append(b"Image^{{SERVER}}/files/logo.jpg^0.6^0.45^0.8^0.8")
            out.extend(drawing)
        out += [b"closePDF", b"closePrinter"]
        if hl7:
            out += [b"openFile^LAB-%04d" % report,
                    b"writeData^MSH|^~\\&|LAB|NORTHFIELD|HIS|WARD|20261216074200||ORU^R01|%d|P|2.5"
                    % report,
                    b"writeData^PID|1||0045-%04d||DUPONT^HELENE||19610314|F" % report,
                    b"writeData^OBX|1|NM|2951-2^Sodium||139|mmol/L|136-145|N|||F",
                    b"writeData^OBX|2|NM|2823-3^Potassium||5.6|mmol/L|3.5-5.1|H|||F",
                    b"closeFile"]
        if receipts and (report + 1) % 20 == 0:
            out.append(b"closeBatch^MORNING-%02d" % ((report + 1) // 20))
    return b"\r\n".join(out) + b"\r\n"


def wait_for_empty_queue(env, queue, limit=300):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        listed = subprocess.run(["lpstat", "-o", queue], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True).stdout
        if not listed.strip():
            return
        time.sleep(0.05)


def batch_case(build, work, no_journal_build=None):
    print("== a morning's batch: %d reports of two pages to a private print server ==" % BATCH_REPORTS)
    repo = pathlib.Path(__file__).resolve().parent.parent
    logo = repo / "samples" / "server" / "files" / "logo.jpg"
    sample = (repo / "samples" / "server" / "commands" / "02-report.txt").read_bytes().split(b"\r\n")
    drawing = [line for line in sample
               if line.split(b"^")[0] in (b"Font", b"Color", b"Text", b"Line", b"FillRect",
                                          b"FillRoundRect", b"RoundRect", b"Rect")]
    root = work / "batch"
    (root / "commands").mkdir(parents=True, exist_ok=True)
    (root / "files").mkdir(exist_ok=True)
    shutil.copy(logo, root / "files" / logo.name)
    cups_base, queue, jobs = work / "cups", "BENCH", work / "cups-jobs"
    started = subprocess.run([str(repo / "scripts" / "private-cups.sh"), "start", str(cups_base),
                              queue, str(jobs)], check=True, stdout=subprocess.PIPE, text=True)
    env = dict(os.environ, CUPS_SERVER=started.stdout.strip().splitlines()[-1])
    server, url = start_server(build, root)
    run_folder = work / "batch-run"
    run_folder.mkdir(exist_ok=True)
    extra = "printerName=%s\r\nformat=RPH\r\nfileExt=hl7\r\n" % queue

    def clean():
        for folder in (work / "pdf", work / "data", jobs):
            for old in folder.glob("*"):
                old.unlink()
        for old in run_folder.glob("*"):
            old.unlink()
        # What earlier turns kept for printing again, so that no turn prunes another's.
        shutil.rmtree(work / "spool" / "printed", ignore_errors=True)

    def batch_run(program=None, more=""):
        clean()
        seconds, peak, output, cpu = run_tessaro(build, work, cwd=run_folder, extra=extra + more,
                                                 env=env, program=program)
        # Until the print server has printed every document, as for the floor: a run that
        # follows its jobs has waited for that already, one that does not has not.
        start = time.monotonic()
        wait_for_empty_queue(env, queue)
        seconds += time.monotonic() - start
        printed = len(list(jobs.glob("job-*.pdf")))
        pdfs = len(list((work / "pdf").glob("*.pdf")))
        hl7s = len(list((work / "data").glob("*.hl7")))
        if (printed, pdfs, hl7s) != (BATCH_REPORTS,) * 3:
            print(output[-3000:])
            raise SystemExit("the batch delivered %d print jobs, %d PDF files, %d HL7 files"
                             % (printed, pdfs, hl7s))
        return seconds, peak, cpu

    try:
        key_file(build, work, url)
        (root / "commands" / "01.txt").write_bytes(batch_commands(BATCH_REPORTS, drawing))
        runs = [batch_run() for _ in range(REPEATS)]
        # The documents as the print server got them, for the floor.
        documents = work / "batch-documents"
        shutil.rmtree(documents, ignore_errors=True)
        shutil.copytree(jobs, documents)
        bare = []
        # The floor, part one: the same documents as PDF files submitted with lp, one process
        # each, until the queue has printed them all.
        floor_lp = []
        for _ in range(REPEATS):
            clean()
            start = time.monotonic()
            for document in sorted(documents.glob("job-*.pdf")):
                subprocess.run(["lp", "-s", "-d", queue, str(document)], env=env, check=True)
            wait_for_empty_queue(env, queue)
            floor_lp.append(time.monotonic() - start)
        # Part two: the same drawing on both devices with nothing else: the printer into
        # files, no print server, no HL7 files, no receipts.
        (root / "commands" / "01.txt").write_bytes(
            batch_commands(BATCH_REPORTS, drawing, printer_file=b"print-%04d.pdf", hl7=False,
                           receipts=False))
        for _ in range(REPEATS):
            clean()
            seconds, _, _, _ = run_tessaro(build, work, cwd=run_folder,
                                           extra="format=RP\r\n", env=env)
            bare.append(seconds)
        no_journal = []
        if no_journal_build:
            (root / "commands" / "01.txt").write_bytes(batch_commands(BATCH_REPORTS, drawing))
            program = no_journal_build / "runner" / "Tessaro"
            # Both programs once more, turn about, so that the load is shared alike.
            with_journal = []
            for _ in range(REPEATS):
                no_journal.append(batch_run(program)[0])
                with_journal.append(batch_run()[0])
        # The cost of keeping each printed document for printing again (printKeepDays, 7 by
        # default) against keeping nothing, turn about.
        (root / "commands" / "01.txt").write_bytes(batch_commands(BATCH_REPORTS, drawing))
        kept, not_kept = [], []
        for _ in range(REPEATS):
            not_kept.append(batch_run(more="printKeepDays=0\r\n")[0])
            kept.append(batch_run()[0])
    finally:
        server.terminate()
        server.wait()
        subprocess.run([str(repo / "scripts" / "private-cups.sh"), "stop", str(cups_base)])

    wall = statistics.median(r[0] for r in runs)
    cpu = statistics.median(r[2] for r in runs)
    peak = max(r[1] for r in runs)
    floor = statistics.median(floor_lp) + statistics.median(bare)
    print("%-26s %.2f s (runs %s), CPU %.2f s, %.1f ms a report, peak RSS %.1f MB"
          % ("batch, journal on", wall, " ".join("%.2f" % r[0] for r in runs), cpu,
             wall / BATCH_REPORTS * 1000, peak))
    print("%-26s lp of the same %d documents %.2f s + the bare drawing %.2f s = %.2f s"
          % ("floor", BATCH_REPORTS, statistics.median(floor_lp), statistics.median(bare), floor))
    goal("morning batch / floor (lp + drawing)", wall / floor, "x", 1.3, False,
         spread="%.2f-%.2f" % (min(r[0] for r in runs) / floor, max(r[0] for r in runs) / floor))
    goal("morning batch, peak RSS", peak, "MB", 40, False)
    if kept and not_kept:
        print("%-26s %.2f s keeping the printed documents, %.2f s keeping none (turn about)"
              % ("keeping's cost", statistics.median(kept), statistics.median(not_kept)))
        goal("morning batch, printKeepDays 7 / 0", statistics.median(kept) /
             statistics.median(not_kept), "x", 1.05, False)
    if no_journal:
        ratio = statistics.median(with_journal) / statistics.median(no_journal)
        print("%-26s %.2f s with the journal, %.2f s without (turn about)"
              % ("journal's cost", statistics.median(with_journal), statistics.median(no_journal)))
        goal("morning batch, journal / no journal", ratio, "x", 1.03, False)


# --- the bench programs -----------------------------------------------------------------

def program_output(build, name, *args):
    program = build / "bench" / name
    if not program.exists():
        return None
    return subprocess.run([str(program), *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True).stdout


def programs_case(build):
    import json
    import re
    print("== bench programs ==")
    out = program_output(build, "bench_dispatch", "--benchmark_format=json",
                         "--benchmark_repetitions=%d" % REPEATS)
    if out:
        runs = [b for b in json.loads(out[out.index("{"):])["benchmarks"]
                if b["name"].startswith("BM_UnknownCommand") and b.get("run_type") == "iteration"]
        ns = statistics.median(b["cpu_time"] for b in runs)
        print("%-26s %.1f ns a line (unknown command)" % ("dispatch", ns))
        goal("dispatch, unknown command", ns, "ns/line", 24 * 1.1, False, form="part")
    facade, floor = [], []
    for _ in range(REPEATS):
        for name, into in (("bench_pdf", facade), ("bench_pdf_floor", floor)):
            out = program_output(build, name) or ""
            # CPU time: on a busy machine the wall clock says little.
            times = re.findall(r"(\d+) pages in +([\d.]+) s .*CPU +([\d.]+) s", out)
            if times:
                into.append(float(times[-1][2]))
    if facade and floor:
        ratio = statistics.median(facade) / statistics.median(floor)
        print("%-26s CPU %.2f s against bare libharu %.2f s" % ("PDF facade", statistics.median(facade),
                                                            statistics.median(floor)))
        goal("PDF facade / bare libharu", ratio, "x", 1.15 * 1.1, False, form="part")
    out = program_output(build, "bench_sandbox", "--benchmark_format=json",
                         "--benchmark_repetitions=%d" % REPEATS)
    if out:
        runs = [b for b in json.loads(out[out.index("{"):])["benchmarks"]
                if b["name"].startswith("BM_ConfineRun") and b.get("run_type") == "iteration"]
        if runs:
            # CPU time: on a busy machine the wall clock says little.
            us = statistics.median(b["cpu_us"] for b in runs)
            wall = statistics.median(b["real_time"] for b in runs)
            print("%-26s CPU %.0f us, wall %.0f us (rules, Landlock, seccomp)"
                  % ("confining a run", us, wall))
            goal("confining a run, CPU", us / 1000, "ms", 1.0, False, form="part")
    out = program_output(build, "bench_printer", "2000")
    if out:
        print(out.strip())
        found = re.search(r"at 200 pages ([\d.]+) MB.*at 2000 pages ([\d.]+) MB", out)
        if found:
            goal("printer to file, peak RSS at 200 pages", float(found.group(1)), "MB", 13.2 * 1.1, False, form="part")
            goal("printer to file, peak RSS at 2000 pages", float(found.group(2)), "MB", 13.2 * 1.1, False, form="part")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=pathlib.Path)
    parser.add_argument("--work", required=True, type=pathlib.Path)
    parser.add_argument("--only", choices=["lines", "pictures", "download", "batch", "programs"],
                        help="run one group of cases")
    parser.add_argument("--no-journal-build", type=pathlib.Path,
                        help="a build of the runner without its journal, for the journal's cost")
    args = parser.parse_args()
    print("== whole runs against the sample report server (%d cores, load %s) =="
          % (os.cpu_count(), " ".join("%.1f" % x for x in os.getloadavg())))
    if args.only in (None, "lines"):
        lines_cases(args)
    if args.only in (None, "pictures"):
        pictures_case(args.build, args.work)
    if args.only in (None, "download"):
        download_case(args.build, args.work)
    if args.only in (None, "batch"):
        batch_case(args.build, args.work, args.no_journal_build)
    if args.only in (None, "programs"):
        programs_case(args.build)
    print_goals()


def lines_cases(args):
    elapsed, peak, _, _, _ = run_lines_case(
        args.build, args.work, "100,000 unknown commands",
        b"UnknownCommand^1.25^3.5^Lorem ipsum dolor sit amet^0^0^0\r\n", 100_000)
    goal("100,000 lines, whole run", elapsed, "s", 0.76 * 1.1, False)
    line = b"UnknownCommand^" + b"x" * 33 + b"\r\n"
    elapsed, peak, size, curl, streamed = run_lines_case(args.build, args.work, "200 MB response", line,
                                               200_000_000 // len(line), compare_with_curl=True)
    goal("200 MB response, peak RSS", peak, "MB", 19.8 * 1.1, False)
    goal("sample server streaming a command file", size / 1e6 / streamed, "MB/s", 200, True)
    goal("200 MB whole run / curl's fetch", elapsed / curl, "x", 1.5, False)


if __name__ == "__main__":
    main()
