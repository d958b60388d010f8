#!/usr/bin/python3
"""The workbook and the CSV of zkhost as LibreOffice Calc opens them (headless), read back cell by
cell: Calc converts each to a workbook of its own, which openpyxl reads.

- The CSV for spreadsheets (pt_BR: ";", decimal comma), imported with Calc's default choices of
  separators (comma, semicolon and tab all separate) and the person's language: every line keeps
  its columns, every amount is a number in its own column, the installments' open amounts add up
  to each company's period total (a bill numbered "1006" becomes the number 1006 there). With
  "quoted field as text" on, identifiers keep their text ("1006", "01005/Z").
- zkhost's workbook opened by Calc: amounts and dates are numbers and dates, no cell is an
  error, the ageing's sheet is there and adds up.

Run by CTest: calc_test.py ZKHOST SOURCE_DIR WORK_DIR
"""

import os
import shutil
import sqlite3
import subprocess
import sys
import unittest
from decimal import Decimal

import openpyxl

ZKHOST, SOURCE, WORK = sys.argv[1:4]
del sys.argv[1:4]
ENV = dict(os.environ, SOURCE_DATE_EPOCH="1751362200", TZ="UTC")
PERIOD = ["-p", "pDataInicial=01/01/2025", "-p", "pDataFinal=30/06/2025"]
SOFFICE = shutil.which("soffice") or "/usr/bin/soffice"


def cents(value):
    return round(Decimal(repr(value)) * 100)


class CalcTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.join(WORK, f"calc-{os.getpid()}")
        shutil.rmtree(cls.dir, ignore_errors=True)
        os.makedirs(cls.dir)
        cls.db = os.path.join(cls.dir, "fixture.sqlite")
        with sqlite3.connect(cls.db) as db:
            for script in ("reports/schema.sql", "tests/app/fixture.sql"):
                with open(os.path.join(SOURCE, script), encoding="utf-8") as f:
                    db.executescript(f.read())
            # A bill numbered with a leading zero, and one without a series (digits alone).
            db.executescript("""
              insert into DUPLICATASai (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASai,
                NUMERODUPLICATASai, SERIEDUPLICATASai, CODIGOPESSOA, DATALCTOFIS)
                values (1, 1, 91, '                    01005', 'Z', 10, '2025-03-20'),
                       (1, 1, 92, '                     1006', '', 11, '2025-03-21');
              insert into DUPLICATASaiPARCELA (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASai,
                NUMERODUPLICATASai, NUMEROPARCELA, DATAVENCIMENTO, VALORPARCELA, SITUACAO)
                values (1, 1, 91, '                    01005', '01', '2025-06-20', 1250.50, 1),
                       (1, 1, 92, '                     1006', '1', '2025-04-21', 30.25, 1);
            """)
        cls.profile = "file://" + os.path.join(cls.dir, "profile")

    def zkhost(self, name, args):
        path = os.path.join(self.dir, name)
        done = subprocess.run([ZKHOST, "print", "--db", self.db, "--quiet", "-o", path] + PERIOD + args,
                              env=ENV, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return path

    def calc(self, source, infilter=None):
        """`source` opened by Calc and saved as a workbook of Calc's own; its path."""
        out = os.path.join(self.dir, "calc-" + os.path.basename(source).replace(".", "-"))
        os.makedirs(out, exist_ok=True)
        command = [SOFFICE, f"-env:UserInstallation={self.profile}", "--headless", "--norestore",
                   "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", out]
        if infilter:
            command.append(f"--infilter={infilter}")
        done = subprocess.run(command + [source], capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        converted = [f for f in os.listdir(out) if f.endswith(".xlsx")]
        self.assertEqual(len(converted), 1, done.stdout + done.stderr)
        return openpyxl.load_workbook(os.path.join(out, converted[0]))

    def rows(self, ws):
        header = [c.value for c in ws[1]]
        return header, [dict(zip(header, r)) for r in ws.iter_rows(min_row=2, values_only=True)]

    def check_report(self, header, rows, width):
        self.assertEqual(len(header), width, header)
        totals, open_amounts = {}, {}
        for number, row in enumerate(rows, start=2):
            for title in ("Valor", "Pago", "Desconto", "Em aberto", "Saldo acumulado da duplicata"):
                value = row[title]
                if value is not None:
                    self.assertIsInstance(value, (int, float), f"row {number}, {title}: {value!r}")
            company = row["Empresa"]
            if row["Linha"] == "Parcela" and row["Em aberto"] is not None:
                open_amounts[company] = open_amounts.get(company, 0) + cents(row["Em aberto"])
            if row["Linha"] == "Total do período":
                totals[company] = cents(row["Saldo acumulado da duplicata"])
        self.assertEqual(open_amounts, {k: v for k, v in totals.items() if v or k in open_amounts})
        return totals

    def test_the_csv_with_calcs_default_separators(self):
        csv = self.zkhost("report.csv", ["--format", "csv"])
        with open(csv, encoding="utf-8-sig") as f:
            width = len(f.readline().split(";"))
        # Comma, semicolon and tab separate; '"' delimits texts; UTF-8; from line 1; Portuguese
        # (Brazil) as the person's language.
        book = self.calc(csv, "CSV:44/59/9,34,76,1,,1046,false,true")
        header, rows = self.rows(book.active)
        for number, row in enumerate(rows, start=2):
            self.assertEqual(len(row), width, f"row {number} split: {row}")
        totals = self.check_report(header, rows, width)
        self.assertGreater(len(totals), 1)
        self.assertIn(1006, {row["Duplicata"] for row in rows if row["Linha"] == "Duplicata"})
        # An import that keeps quoted fields as text keeps the identifiers as they were (and,
        # since an amount with a decimal comma is quoted too, takes amounts as texts: the
        # workbook is the file that keeps both).
        book = self.calc(csv, "CSV:44/59/9,34,76,1,,1046,true,true")
        header, rows = self.rows(book.active)
        bills = {row["Duplicata"] for row in rows if row["Linha"] == "Duplicata"}
        self.assertIn("01005/Z", bills)
        self.assertIn("1006", bills)
        for row in rows:
            self.assertEqual(len(row), width)

    def test_the_workbook_with_the_ageing(self):
        xlsx = self.zkhost("report.xlsx", ["--format", "xlsx", "--ageing"])
        book = self.calc(xlsx)
        self.assertEqual(book.sheetnames, ["Relatório", "Vencimentos", "Parâmetros"])
        header, rows = self.rows(book["Relatório"])
        totals = self.check_report(header, rows, len(header))
        for row in rows:
            for value in row.values():
                self.assertFalse(isinstance(value, str) and value.startswith("#"), row)
            if row["Linha"] == "Parcela":
                self.assertEqual(type(row["Vencimento"]).__name__, "datetime")
            if row["Linha"] == "Duplicata":
                self.assertIsInstance(row["Duplicata"], str)
        _, ageing = self.rows(book["Vencimentos"])
        companies = {r["Empresa"]: cents(r["Saldo"]) for r in ageing if r["Nome"] == "Total da empresa"}
        self.assertEqual(companies, {k: v for k, v in totals.items() if k in companies})
        self.assertEqual(set(companies), {k for k, v in totals.items() if v})


if __name__ == "__main__":
    unittest.main(verbosity=2)
