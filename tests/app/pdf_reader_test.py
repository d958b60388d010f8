#!/usr/bin/env python3
"""The PDF of every model and direction, read by real readers: qpdf --check finds nothing,
pdfinfo gives the text output's page count, the paper and the document information, pdffonts
lists DejaVu Sans embedded as subsets with a Unicode map, and each page's text as pdftotext
extracts it is the text output's page (rules aside, blanks between words collapsed). A person
whose name holds control characters, characters the font lacks and PDF string delimiters
prints as the text output prints it, those characters as U+FFFD, in a file qpdf accepts. The
file's bytes do not depend on the number of helper threads.

    pdf_reader_test.py ZKHOST WORKDIR [RUNNER...]

RUNNER runs ZKHOST (cmake/mingw/wine-run.sh for the Windows build)."""
import os
import re
import shutil
import sqlite3
import subprocess
import sys

zkhost, work = sys.argv[1], sys.argv[2]
runner = sys.argv[3:]
failures = []
env = dict(os.environ, SOURCE_DATE_EPOCH="1751362200", TZ="UTC", ZK_LOCALE="pt_BR")
period = ["-p", "pDataInicial=01/01/2025", "-p", "pDataFinal=30/06/2025"]
# Characters DejaVu Sans has no glyph for: drawn as U+FFFD.
outside = "漢字\U0010FFFD"
hostile = "Zé\x01\x1b[31m\tA(b)\\c) " + outside + " \u0301fim"


def zk(*args):
    subprocess.run(runner + [zkhost] + list(args), check=True, env=env,
                   stdout=subprocess.DEVNULL)


def tool(*args):
    done = subprocess.run(list(args), capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def normal_pages(text):
    """The pages of a text, each as its lines with blanks collapsed, without empty lines and
    rules (a PDF draws those as lines, which extract as nothing)."""
    pages = text.split("\f")
    if pages and pages[-1].strip() == "":
        pages.pop()
    out = []
    for page in pages:
        lines = [" ".join(line.split()) for line in page.splitlines()]
        out.append([l for l in lines if l and not re.fullmatch(r"[-=]+", l)])
    return out


def check(name, condition, message):
    if not condition:
        failures.append(f"{name}: {message}")
    return condition


def check_pdf(name, pdf, text, title, subject):
    code, out = tool("qpdf", "--check", pdf)
    check(name, code == 0 and "No syntax or stream encoding errors" in out, "qpdf --check: " + out)
    code, info = tool("pdfinfo", pdf)
    if not check(name, code == 0, "pdfinfo failed: " + info):
        return
    fields = dict(re.findall(r"^([^:]+):\s*(.*)$", info, re.M))
    pages = normal_pages(text)
    check(name, fields.get("Pages") == str(len(pages)),
          f"{fields.get('Pages')} pages, the text has {len(pages)}")
    check(name, fields.get("Title") == title, f"title {fields.get('Title')!r}")
    check(name, subject in fields.get("Subject", ""), f"subject {fields.get('Subject')!r}")
    check(name, fields.get("Creator", "").startswith("zkhost "), f"creator {fields.get('Creator')!r}")
    check(name, fields.get("Page size") == "841.89 x 595.276 pts (A4)", f"paper {fields.get('Page size')!r}")
    code, fonts = tool("pdffonts", pdf)
    rows = fonts.splitlines()[2:]
    check(name, code == 0 and len(rows) >= 1, "pdffonts: " + fonts)
    for row in rows:
        check(name, re.match(r"[A-Z]{6}\+DejaVuSans(-Bold)?\s+CID TrueType\s+Identity-H\s+yes yes yes", row),
              "a font not embedded as a subset with its Unicode map: " + row)
    code, extracted = tool("pdftotext", "-layout", "-enc", "UTF-8", pdf, "-")
    got = normal_pages(extracted)
    for number, (want_page, got_page) in enumerate(zip(pages, got), 1):
        if want_page != got_page:
            first = next((i for i, (a, b) in enumerate(zip(want_page, got_page)) if a != b),
                         min(len(want_page), len(got_page)))
            failures.append(f"{name}: page {number} line {first + 1}: text "
                            f"{(want_page + [''])[first]!r}, PDF {(got_page + [''])[first]!r}")
            break


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
db = os.path.join(work, "demo.sqlite")
zk("demo-db", db, "--bills", "3000", "--seed", "5", "--quiet")

titles = {"Sai": "Conferência de Duplicatas a Receber", "Ent": "Conferência de Duplicatas a Pagar"}
for model in (1, 2, 3):
    for tipo in ("Sai", "Ent"):
        name = f"modelo{model}-{tipo}"
        args = ["print", "--db", db, "--quiet", *period, "-p", f"pTipo={tipo}", "-p", f"pModelo={model}"]
        txt, pdf = os.path.join(work, name + ".txt"), os.path.join(work, name + ".pdf")
        zk(*args, "--format", "text", "-o", txt)
        zk(*args, "--format", "pdf", "-o", pdf)
        with open(txt, encoding="utf-8") as f:
            text = f.read()
        check_pdf(name, pdf, text, titles[tipo], f"pTipo={tipo}; pModelo={model}")

# The bytes do not depend on the helper threads: a run without helpers and one with three
# write the same file, of more pages than one batch (the pages are laid out in batches of 256
# on the helpers).
big = os.path.join(work, "big.sqlite")
zk("demo-db", big, "--bills", "12000", "--seed", "5", "--quiet")
single, three = os.path.join(work, "threads0.pdf"), os.path.join(work, "threads3.pdf")
args = ["print", "--db", big, "--quiet", "-p", "pDataInicial=01/01/2025", "-p", "pDataFinal=31/12/2025",
        "-p", "pTipo=Sai", "-p", "pModelo=1", "--format", "pdf"]
zk(*args, "--threads", "0", "-o", single)
zk(*args, "--threads", "3", "-o", three)
with open(single, "rb") as a, open(three, "rb") as b:
    check("threads", a.read() == b.read(), "--threads 0 and --threads 3 wrote different PDFs")
code, info = tool("pdfinfo", three)
pages = int(re.search(r"^Pages:\s*(\d+)", info, re.M).group(1)) if code == 0 else 0
check("threads", pages > 256, f"{pages} pages, fewer than two batches")

# The hostile name: given to the person of the first bill the analytical model lists.
hostile_db = os.path.join(work, "hostile.sqlite")
shutil.copy(db, hostile_db)
with sqlite3.connect(hostile_db) as con:
    con.execute("UPDATE PESSOA SET NOMEPESSOA = ?", (hostile,))
args = ["print", "--db", hostile_db, "--quiet", *period, "-p", "pTipo=Sai", "-p", "pModelo=1"]
txt, pdf = os.path.join(work, "hostile.txt"), os.path.join(work, "hostile.pdf")
zk(*args, "--format", "text", "-o", txt)
zk(*args, "--format", "pdf", "-o", pdf)
with open(txt, encoding="utf-8") as f:
    text = f.read()
check("hostile", "A(b)\\c)" in text, "the text output does not show the name")
check_pdf("hostile", pdf, text.translate({ord(c): "\ufffd" for c in outside}),
          titles["Sai"], "pTipo=Sai; pModelo=1")

if failures:
    print("\n".join(failures[:40]), file=sys.stderr)
    sys.exit(f"pdf reader: {len(failures)} failures (files kept in {work})")
shutil.rmtree(work, ignore_errors=True)
print("pdf reader: 6 documents and a hostile name read back as the text output")
