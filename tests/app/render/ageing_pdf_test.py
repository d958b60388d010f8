#!/usr/bin/env python3
"""The ageing's summary pages of the PDF (--format pdf --ageing), read by real readers: the
document is the report's pages (their text as without --ageing) followed by the summary
pages; the summary's table holds, line by line and in order, the rows of --format ageing-csv
--csv-plain of the same run (each person's buckets, "Vencido" and "Saldo", the company totals
and the grand total), and nothing else, across as many pages as it takes; its captions are the
run's locale's; the chart's bars, read from the page's content stream, are as tall as the
company totals over the largest; the file's bytes do not depend on the number of helper
threads. Models 2 and 3, and a format without a place for the ageing,
are refused.

    ageing_pdf_test.py ZKHOST WORKDIR

ZKHOST may be a script that runs the program (the Windows build's, under Wine)."""
import csv
import io
import os
import re
import shutil
import subprocess
import sys
import zlib

zkhost, work = sys.argv[1], sys.argv[2]
failures = []
env = dict(os.environ, SOURCE_DATE_EPOCH="1751362200", TZ="UTC")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
db = os.path.join(work, "demo.sqlite")
subprocess.run([zkhost, "demo-db", db, "--bills", "2000", "--seed", "5", "--quiet"], check=True,
               env=env, stdout=subprocess.DEVNULL)

PERIOD = {"pt_BR": ["-p", "pDataInicial=01/01/2025", "-p", "pDataFinal=30/06/2025"],
          "en_US": ["-p", "pDataInicial=1/1/2025", "-p", "pDataFinal=6/30/2025"]}
# The bucket colours of the chart, as the content stream sets them (r g b rg).
BAR_COLOURS = ["0.231 0.49 0.847", "0.949 0.694 0.204", "0.937 0.541 0.235",
               "0.878 0.376 0.227", "0.761 0.231 0.196", "0.557 0.141 0.188",
               "0.369 0.102 0.165", "0.227 0.063 0.125"]


def check(name, condition, message):
    if not condition:
        failures.append(f"{name}: {message}")
    return condition


def zk(args, out=None):
    done = subprocess.run([zkhost] + args + (["-o", out] if out else []), env=env,
                          capture_output=True)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def pages_of(pdf):
    text = subprocess.run(["pdftotext", "-layout", pdf, "-"], check=True, capture_output=True,
                          text=True).stdout
    pages = text.split("\f")
    if pages and pages[-1].strip() == "":
        pages.pop()
    return pages


def cents(text, locale):
    """An amount as the page prints it ("1.234,56", "-1,234.56") in cents."""
    group, decimal = (".", ",") if locale == "pt_BR" else (",", ".")
    whole, _, frac = text.replace(group, "").partition(decimal)
    sign = -1 if whole.startswith("-") else 1
    return sign * (abs(int(whole)) * 100 + int(frac))


def table_rows(pages, buckets, locale):
    """The table's lines of the summary pages as (company, person, name, amounts in cents), in
    the order they print: a person's line has its code, a total line none; the company is the
    last heading's ("Empresa 1", its continuation heading too)."""
    amount = r"-?\d{1,3}(?:[.,]\d{3})*[.,]\d\d"
    line_re = re.compile(r"^\s*(\d+)?\s*(\S.*?)\s+((?:%s\s+){%d}%s)\s*$" % (amount, buckets + 1, amount))
    heading_re = re.compile(r"^\s*(?:Empresa|Company) (\d+)(?: \((?:continuação|continued)\))?\s*$")
    rows, company = [], None
    for page in pages:
        for line in page.splitlines():
            m = heading_re.match(line)
            if m:
                company = int(m.group(1))
                continue
            m = line_re.match(line)
            if m:
                figures = [cents(a, locale) for a in m.group(3).split()]
                grand = m.group(1) is None and m.group(2) in ("Total geral", "Grand total")
                rows.append((None if grand else company,
                             int(m.group(1)) if m.group(1) else None, m.group(2), figures))
    return rows


def csv_rows(text):
    out = []
    for r in list(csv.reader(io.StringIO(text)))[1:]:
        out.append((int(r[0]) if r[0] else None, int(r[1]) if r[1] else None, r[2],
                    [round(float(v) * 100) for v in r[3:]]))
    return out, text.splitlines()[0].split(",")


def content_streams(pdf):
    """Each stream of the file, inflated when compressed."""
    data = open(pdf, "rb").read()
    for m in re.finditer(rb"<<([^>]*)>>\s*stream\r?\n", data):
        start = m.end()
        end = data.index(b"endstream", start)
        body = data[start:end].rstrip(b"\r\n")
        if b"FlateDecode" in m.group(1):
            try:
                body = zlib.decompress(body)
            except zlib.error:
                continue
        yield body.decode("latin-1")


def chart_bars(pdf):
    """The chart's bars, by colour (bucket), in drawing order: (x, height) of the filled
    rectangles that stand on the chart's base (the lowest grey grid line)."""
    for stream in content_streams(pdf):
        if " re f" not in stream or "Tm(" not in stream:
            continue
        boxes = re.findall(r"^([\d.]+ [\d.]+ [\d.]+) rg ([\d.-]+) ([\d.-]+) ([\d.]+) ([\d.]+) re f$",
                           stream, re.M)
        grid = [float(y) + float(h) / 2 for colour, x, y, w, h in boxes if colour == "0.8 0.8 0.8"]
        if not grid:
            continue
        base = min(grid)
        bars = {}
        for colour, x, y, w, h in boxes:
            if colour in BAR_COLOURS and abs(float(y) - base) < 0.002:
                bars.setdefault(BAR_COLOURS.index(colour), []).append((float(x), float(h)))
        return bars
    return None


def run_case(name, locale, args, ageing_args, expect_captions, expect_pages_min=1):
    base = ["print", "--db", db, "--locale", locale] + PERIOD[locale] + args
    plain_pdf, ageing_pdf = os.path.join(work, name + ".plain.pdf"), os.path.join(work, name + ".pdf")
    for argv, out in ((base + ["--format", "pdf"], plain_pdf),
                      (base + ["--format", "pdf"] + ageing_args, ageing_pdf)):
        code, _, err = zk(argv, out)
        if not check(name, code == 0, f"zkhost {' '.join(argv)} exit {code}: {err}"):
            return
    code, text, err = zk(base + ["--format", "ageing-csv", "--csv-plain"] + ageing_args)
    if not check(name, code == 0, f"ageing-csv exit {code}: {err}"):
        return
    expected, header = csv_rows(text)
    buckets = len(header) - 5
    check(name, header[3:3 + buckets] == expect_captions, f"the CSV's captions {header[3:3 + buckets]}")

    check(name, subprocess.run(["qpdf", "--check", ageing_pdf], capture_output=True).returncode == 0,
          "qpdf --check finds errors")
    report, whole = pages_of(plain_pdf), pages_of(ageing_pdf)
    summary = whole[len(report):]
    check(name, whole[:len(report)] == report,
          "the report's pages do not read as they do without --ageing")
    check(name, len(summary) >= expect_pages_min,
          f"{len(summary)} summary pages after the report's {len(report)}, expected at least {expect_pages_min}")
    info = subprocess.run(["pdfinfo", ageing_pdf], capture_output=True, text=True).stdout
    check(name, re.search(r"^Pages:\s+%d$" % len(whole), info, re.M),
          f"pdfinfo's page count is not the text's {len(whole)}")
    for i, page in enumerate(summary):
        flat = " ".join(page.split())
        for caption in expect_captions:
            check(name, caption in flat, f"summary page {i + 1} lacks the caption {caption!r}")
        if len(summary) > 1:
            sheet = (f"Folha {i + 1} de {len(summary)}" if locale == "pt_BR"
                     else f"Sheet {i + 1} of {len(summary)}")
            check(name, sheet in flat, f"summary page {i + 1} lacks {sheet!r}")
    got = table_rows(summary, buckets, locale)
    # Both ways: every CSV row is on the pages, in its place, and the pages hold no other.
    for k in range(max(len(got), len(expected))):
        g = got[k] if k < len(got) else None
        e = expected[k] if k < len(expected) else None
        if not check(name, g == e, f"table line {k + 1}: the pages show {g}, the CSV {e}"):
            break

    # The bars: each company's positive bucket totals, as tall as the total over the largest.
    totals = [r[3][:buckets] for r in expected if r[1] is None and r[0] is not None]
    largest = max([v for t in totals for v in t] + [0])
    bars = chart_bars(ageing_pdf)
    if not check(name, bars is not None, "no chart found in the summary's content"):
        return
    for b in range(buckets):
        want = [t[b] for t in totals if t[b] > 0]
        have = [h for _, h in sorted(bars.get(b, []))]
        if not check(name, len(have) == len(want), f"bucket {b}: {len(have)} bars for {len(want)} positive totals"):
            continue
        for h, v in zip(have, want):
            check(name, abs(h - 130.0 * v / largest) < 0.002,
                  f"bucket {b}: a bar {h} high for {v} cents of the largest {largest}")
    print(f"{name}: {len(report)} report pages + {len(summary)} summary pages, {len(got)} table lines, "
          f"{sum(len(v) for v in bars.values())} bars")


# The default ranges, by the person's code; a long table that spills over several pages.
run_case("pt_BR-Sai", "pt_BR", ["-p", "pTipo=Sai"], ["--ageing"],
         ["A vencer", "1 a 30 dias", "31 a 60 dias", "61 a 90 dias", "91 a 180 dias",
          "Acima de 180 dias"], expect_pages_min=2)
# The summary's pages are made on the helper threads: the bytes do not depend on how many.
written = []
for threads in ("0", "3"):
    out = os.path.join(work, f"threads{threads}.pdf")
    code, _, err = zk(["print", "--db", db] + PERIOD["pt_BR"] +
                      ["--threads", threads, "--format", "pdf", "--ageing"], out)
    if check("threads", code == 0, f"--threads {threads}: exit {code}: {err}"):
        written.append(open(out, "rb").read())
check("threads", len(written) == 2 and written[0] == written[1],
      "--threads 0 and --threads 3 wrote different PDFs")

# Other ranges, ordered by the overdue balance, in English, the other direction, zero balances
# listed, fewer persons.
run_case("en_US-Ent", "en_US",
         ["-p", "pTipo=Ent", "-p", "pListarSaldoZero=1", "-p", "pCodigoPessoa=1..30"],
         ["--ageing", "15,45,720", "--ageing-order", "vencido"],
         ["Not yet due", "1-15 days", "16-45 days", "46-720 days", "Over 720 days"])

# Refused before the run, with nothing written: the ageing is read from the analytical model's
# installment lines, and only some formats have a place for it.
MODEL_ONLY = ("--ageing: the ageing is read from the installment lines of the analytical model; "
              "give -p pModelo=1")
for label, args, message in [
        ("modelo 2", ["-p", "pModelo=2", "--format", "pdf", "--ageing"], MODEL_ONLY),
        ("modelo 3", ["-p", "pModelo=3", "--format", "pdf", "--ageing", "30,60"], MODEL_ONLY),
        ("text", ["--format", "text", "--ageing"], "a PDF (--format pdf, pages after the report's)")]:
    out = os.path.join(work, label.replace(" ", "") + ".out")
    code, _, err = zk(["print", "--db", db] + PERIOD["pt_BR"] + args, out)
    check(label, code == 2 and message in err, f"exit {code}: {err}")
    check(label, not os.path.exists(out), "a file was written")

if failures:
    print("\n".join(failures), file=sys.stderr)
    sys.exit(1)
print("ageing PDF: every case passed")
