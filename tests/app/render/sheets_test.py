#!/usr/bin/python3
"""End-to-end tests of zkhost print --format xlsx and --format csv.

The files are read back as a person's spreadsheet program would read them (openpyxl, and
Python's csv module), and held against the run's own trace and against the database:

- every cell of the workbook has the type its column promises (amounts are numbers in
  "#,##0.00", dates are dates, identifiers are text), and the sheet is set up for use
  (header bold and frozen, autofilter over the table, widths from the content, A4 landscape,
  one page wide, header repeated);
- one row per line of data that the trace shows printed, in print order, each holding exactly
  the amounts the trace printed for that line;
- for each company, the detail rows add up to the company's period total;
- the CSV holds the workbook's rows in the locale's form or in the plain form, and a hostile
  name survives it;
- the sheet "Parâmetros" describes the run, and its command prints the same report again.

Run by CTest: sheets_test.py ZKHOST SHEET_PROBE SOURCE_DIR WORK_DIR
"""

import csv
import datetime
import io
import json
import math
import os
import re
import shlex
import shutil
import sqlite3
import subprocess
import sys
import unittest
import zipfile
from decimal import Decimal

import openpyxl

ZKHOST, PROBE, SOURCE, WORK = sys.argv[1:5]
del sys.argv[1:5]
# What the build under test holds (CTest says): the PDF renderer, and the name its C library
# gives a locale with a decimal comma.
WITH_PDF = os.environ.get("ZK_WITH_PDF", "1") != "0"
COMMA_LOCALE = os.environ.get("ZK_COMMA_LOCALE", "pt_BR.UTF-8")
# Where the programs under test put their temporary files: Windows programs (under Wine) take
# TMP and TEMP; TMPDIR would also move Wine's own folder there.
TEMP_VARIABLES = ["TMP", "TEMP"] if os.environ.get("ZK_TARGET_SYSTEM") == "Windows" else ["TMPDIR"]

ENV = dict(os.environ, SOURCE_DATE_EPOCH="1751362200", TZ="UTC")  # 01/07/2025 09:30:00
PERIOD = ["-p", "pDataInicial=01/01/2025", "-p", "pDataFinal=30/06/2025"]
PERIOD_END = datetime.datetime(2025, 6, 30)

COLUMNS = {
    1: ["Linha", "Empresa", "Estabelecimento", "Duplicata", "Lançamento", "Pessoa", "Nome",
        "Nota fiscal", "Parcela", "Vencimento", "Dias em atraso", "Valor", "Pago", "Desconto",
        "Saldo", "Situação"],
    2: ["Linha", "Empresa", "Estabelecimento", "Duplicata", "Lançamento", "Pessoa", "Nome",
        "Valor", "Pago", "Desconto", "Saldo", "Nota fiscal"],
    3: ["Linha", "Empresa", "Estabelecimento", "Pessoa", "Nome", "Valor", "Pago", "Desconto",
        "Saldo", "Nota fiscal"],
}
AMOUNTS = ["Valor", "Pago", "Desconto", "Saldo"]
DATES = {"Lançamento", "Vencimento"}
INTEGERS = {"Dias em atraso"}
CODES = {"Empresa", "Estabelecimento", "Pessoa"}  # whole numbers, or the text of several
# The sections that print a line of data, and the report parameters their amounts show.
AMOUNT_ITEMS = {
    2: [], 3: [], 8: [],
    10: ["R3", "R4", "R5", "R6"], 18: ["R3", "R4", "R5", "R6"],
    15: ["R4", "R5", "R6", "R7"], 21: ["R4", "R5", "R6", "R7"], 19: ["R4", "R5", "R6", "R7"],
}
KINDS = {"Estabelecimento", "Duplicata", "Parcela", "Total da duplicata", "Pessoa",
         "Total do período"}

# A person whose name holds the CSV separator, quotes, a line break and accents, with a bill
# paid -0.004 (what a NUMERIC column of SQLite keeps as it was given) and a settled bill whose
# payments leave a floating residue below zero; and a company whose only bill is settled, so
# that the analytical and synthetic models print its period total after a bill they drop.
HOSTILE_NAME = 'Sá; "Zé" da Conceição\nLtda, filial'
EXTRA_ROWS = """
insert into PESSOA values (14, 'Sá; "Zé" da Conceição' || char(10) || 'Ltda, filial');
insert into DUPLICATASai (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASai, NUMERODUPLICATASai,
  SERIEDUPLICATASai, CODIGOPESSOA, DATALCTOFIS, CHAVELCTOFISSAI)
  values (1, 2, 7, '                    01005', 'Z', 14, '2025-03-20', NULL);
insert into DUPLICATASaiPARCELA (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASai,
  NUMERODUPLICATASai, NUMEROPARCELA, DATAVENCIMENTO, VALORPARCELA, SITUACAO)
  values (1, 2, 7, '                    01005', '01', '2025-06-20', 250.00, 1);
insert into DUPLICATASaiPGTO (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASai, NUMEROPARCELA,
  SEQUENCIA, DATAPGTO, VALORPAGO, VALORDESCONTO)
  values (1, 2, 7, '01', 1, '2025-06-21', -0.004, 0);
insert into DUPLICATASai (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASai, NUMERODUPLICATASai,
  SERIEDUPLICATASai, CODIGOPESSOA, DATALCTOFIS, CHAVELCTOFISSAI)
  values (1, 2, 8, '                     1006', '', 14, '2025-03-21', NULL);
insert into DUPLICATASaiPARCELA (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASai,
  NUMERODUPLICATASai, NUMEROPARCELA, DATAVENCIMENTO, VALORPARCELA, SITUACAO)
  values (1, 2, 8, '                     1006', '1', '2025-04-21', 0.30, 3);
insert into DUPLICATASaiPGTO (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASai, NUMEROPARCELA,
  SEQUENCIA, DATAPGTO, VALORPAGO, VALORDESCONTO) values (1, 2, 8, '1', 1, '2025-04-21', 0.10, 0);
insert into DUPLICATASaiPGTO (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASai, NUMEROPARCELA,
  SEQUENCIA, DATAPGTO, VALORPAGO, VALORDESCONTO) values (1, 2, 8, '1', 2, '2025-04-22', 0.20, 0);
insert into EMPRESA values (3, 'Cooperativa Três Rios');
insert into ESTAB values (3, 4, 'Sede');
insert into DUPLICATASai (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASai, NUMERODUPLICATASai,
  SERIEDUPLICATASai, CODIGOPESSOA, DATALCTOFIS, CHAVELCTOFISSAI)
  values (3, 4, 9, '                     3001', '', 10, '2025-05-02', NULL);
insert into DUPLICATASaiPARCELA (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASai,
  NUMERODUPLICATASai, NUMEROPARCELA, DATAVENCIMENTO, VALORPARCELA, SITUACAO)
  values (3, 4, 9, '                     3001', '1', '2025-06-02', 80.00, 3);
insert into DUPLICATASaiPGTO (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASai, NUMEROPARCELA,
  SEQUENCIA, DATAPGTO, VALORPAGO, VALORDESCONTO) values (3, 4, 9, '1', 1, '2025-06-02', 80.00, 0);
"""


def run(args, check=True):
    done = subprocess.run([ZKHOST] + args, env=ENV, capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"zkhost {' '.join(args)} exited {done.returncode}: {done.stderr}")
    return done


def cents_of_text(text):
    """The amount a pt_BR "#,##0.00" text shows, in cents."""
    return int(Decimal(text.replace(".", "").replace(",", ".")) * 100)


def cents_of_cell(value):
    return round(Decimal(repr(value)) * 100)


def trace_lines(path):
    """The data sections of a trace, in order: (section, values)."""
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            event = json.loads(line)
            if event["event"] == "section" and event["section"] in AMOUNT_ITEMS:
                out.append((event["section"], event["values"]))
    return out


def lines_of_bill(rows, number, kind):
    """The rows of one kind under the analytical heading of bill `number`."""
    out, inside = [], False
    for row in rows:
        if row["Linha"].value == "Duplicata":
            inside = row["Duplicata"].value == number
        elif inside and row["Linha"].value == kind:
            out.append(row)
    return out


def sheet_rows(ws):
    """The rows below the header as dictionaries by column title, with their cells."""
    header = [c.value for c in ws[1]]
    rows = []
    for cells in ws.iter_rows(min_row=2):
        rows.append({title: cell for title, cell in zip(header, cells)})
    return header, rows


class SheetsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.join(WORK, f"sheets-{os.getpid()}")
        shutil.rmtree(cls.dir, ignore_errors=True)
        os.makedirs(cls.dir)
        cls.fixture = os.path.join(cls.dir, "fixture.sqlite")
        with sqlite3.connect(cls.fixture) as db:
            for script in ("reports/schema.sql", "tests/app/fixture.sql"):
                with open(os.path.join(SOURCE, script), encoding="utf-8") as f:
                    db.executescript(f.read())
            db.executescript(EXTRA_ROWS)
        cls.demo = os.path.join(cls.dir, "demo.sqlite")
        run(["demo-db", cls.demo, "--bills", "1500", "--seed", "5", "--quiet"])
        with open(os.path.join(SOURCE, "reports/conferencia_duplicatas.json"), encoding="utf-8") as f:
            cls.definition = json.load(f)

    def print_to(self, db, name, params, fmt, extra=()):
        path = os.path.join(self.dir, name)
        run(["print", "--db", db, "--quiet"] + PERIOD + params + ["--format", fmt, "-o", path]
            + list(extra))
        return path

    def companies_of(self, db, direction):
        """The companies with bills in the period, in the report's order."""
        with sqlite3.connect(db) as con:
            return [str(c) for (c,) in con.execute(
                f"select distinct CODIGOEMPRESA from DUPLICATA{direction} where DATALCTOFIS "
                "between '2025-01-01' and '2025-06-30' order by 1")]

    def bills_of(self, db, direction):
        """(company, establishment) of each bill number as the report shows it."""
        out = {}
        with sqlite3.connect(db) as con:
            for company, estab, number, series in con.execute(
                    f"select CODIGOEMPRESA, CODIGOESTAB, NUMERODUPLICATA{direction}, "
                    f"SERIEDUPLICATA{direction} from DUPLICATA{direction}"):
                shown = number.strip() + ("/" + series if series else "")
                out.setdefault(shown, set()).add((str(company), str(estab)))
        return out

    # ---- the workbook ------------------------------------------------------------------

    def check_setup(self, ws, model, rows):
        header = [c.value for c in ws[1]]
        self.assertEqual(header, COLUMNS[model])
        self.assertTrue(all(c.font.b for c in ws[1]), "header not bold")
        self.assertEqual(ws.freeze_panes, "A2")
        last = openpyxl.utils.get_column_letter(len(header))
        self.assertEqual(ws.auto_filter.ref, f"A1:{last}{len(rows) + 1}")
        self.assertEqual(ws.print_title_rows, "$1:$1")
        self.assertEqual(ws.page_setup.orientation, "landscape")
        self.assertEqual(int(ws.page_setup.paperSize), 9)  # A4
        self.assertTrue(ws.sheet_properties.pageSetUpPr.fitToPage)
        self.assertIn(ws.page_setup.fitToWidth, (None, 1, "1"))
        self.assertEqual(int(ws.page_setup.fitToHeight), 0)
        for index, title in enumerate(header, start=1):
            letter = openpyxl.utils.get_column_letter(index)
            longest = len(title)
            for row in rows:
                value = row[title].value
                if value is None:
                    continue
                if title in AMOUNTS:
                    shown = f"{value:,.2f}"
                elif title in DATES:
                    shown = "dd/mm/yyyy"
                else:
                    shown = str(value)
                longest = max(longest, len(shown))
            width = ws.column_dimensions[letter].width
            self.assertGreaterEqual(width, min(longest, 58) + 1, f"column {title} too narrow")
            self.assertLessEqual(width, max(longest, 6) + 8, f"column {title} too wide")

    def check_cells(self, model, rows):
        for number, row in enumerate(rows, start=2):
            kind = row["Linha"].value
            self.assertIn(kind, KINDS, f"row {number}")
            self.assertEqual(row["Linha"].font.b, kind.startswith("Total"), f"row {number} bold")
            self.assertIsInstance(row["Empresa"].value, int, f"row {number}: no company")
            estab = row["Estabelecimento"].value
            if kind in ("Pessoa", "Total do período"):
                self.assertEqual(estab, "Todos", f"row {number}: the establishments it sums")
            else:
                self.assertIsInstance(estab, int, f"row {number}: no establishment")
            for title, cell in row.items():
                if cell.value is None:
                    continue
                where = f"row {number}, {title}"
                if title in AMOUNTS:
                    self.assertIsInstance(cell.value, (int, float), where)
                    self.assertNotIsInstance(cell.value, bool, where)
                    self.assertEqual(cell.number_format, "#,##0.00", where)
                    if cell.value == 0:
                        self.assertEqual(math.copysign(1.0, cell.value), 1.0, where + ": -0")
                elif title in DATES:
                    self.assertIsInstance(cell.value, datetime.datetime, where)
                    self.assertEqual(cell.number_format, "dd/mm/yyyy", where)
                elif title in INTEGERS:
                    self.assertIsInstance(cell.value, int, where)
                elif title in CODES:
                    self.assertIsInstance(cell.value, (int, str), where)
                    if isinstance(cell.value, int):
                        self.assertEqual(cell.number_format, "0", where)
                else:
                    self.assertIsInstance(cell.value, str, where)
            if model == 1 and kind == "Parcela":
                due = row["Vencimento"].value
                self.assertEqual(row["Dias em atraso"].value, max(0, (PERIOD_END - due).days),
                                 f"row {number}")
                self.assertIsNone(row["Duplicata"].value, f"row {number}")
            elif model == 1:
                self.assertIsNone(row["Dias em atraso"].value, f"row {number}")

    def check_against_trace(self, rows, trace):
        self.assertEqual(len(rows), len(trace), "one row per line of data printed")
        for number, (row, (section, values)) in enumerate(zip(rows, trace), start=2):
            for item, title in zip(AMOUNT_ITEMS[section], AMOUNTS):
                printed = cents_of_text(values[item])
                self.assertEqual(cents_of_cell(row[title].value), printed,
                                 f"row {number}, {title}: the trace printed {values[item]}")

    def check_companies(self, model, rows, bills):
        """For each company, its detail rows add up to its period total. Returns the figures."""
        detail = {1: "Total da duplicata", 2: "Duplicata", 3: "Pessoa"}[model]
        figures = []
        sums = {}
        installments = {}
        for number, row in enumerate(rows, start=2):
            kind = row["Linha"].value
            company = str(row["Empresa"].value)
            if kind == detail:
                acc = sums.setdefault(company, [0, 0, 0, 0])
                for i, title in enumerate(AMOUNTS):
                    acc[i] += cents_of_cell(row[title].value)
            if kind == "Parcela":
                acc = installments.setdefault(company, [0, 0])
                acc[0] += cents_of_cell(row["Pago"].value)
                acc[1] += cents_of_cell(row["Desconto"].value)
            if kind == "Duplicata":
                self.assertIn((company, str(row["Estabelecimento"].value)),
                              bills[row["Duplicata"].value], f"row {number}: wrong place")
            if kind == "Total do período":
                total = [cents_of_cell(row[t].value) for t in AMOUNTS]
                got = sums.pop(company, [0, 0, 0, 0])
                self.assertEqual(got, total, f"row {number}: company {company}")
                if model == 1:
                    self.assertEqual(installments.pop(company, [0, 0]), total[1:3],
                                     f"row {number}: installments of company {company}")
                figures.append((company, total))
        self.assertEqual(sums, {}, "detail rows after the last period total")
        return figures

    def test_workbook_of_every_model_and_direction(self):
        figures = []
        for db, label in ((self.fixture, "fixture"), (self.demo, "demo")):
            bills = {"Sai": self.bills_of(db, "Sai"), "Ent": self.bills_of(db, "Ent")}
            for model in (1, 2, 3):
                for direction in ("Sai", "Ent"):
                    for zero in ("0", "1"):
                        name = f"{label}-m{model}-{direction}-z{zero}"
                        with self.subTest(name):
                            params = ["-p", f"pTipo={direction}", "-p", f"pModelo={model}",
                                      "-p", f"pListarSaldoZero={zero}"]
                            book = self.print_to(db, name + ".xlsx", params, "xlsx")
                            trace = self.print_to(db, name + ".jsonl", params, "trace")
                            wb = openpyxl.load_workbook(book)
                            self.assertEqual(wb.sheetnames, ["Relatório", "Parâmetros"])
                            ws = wb["Relatório"]
                            _, rows = sheet_rows(ws)
                            self.assertGreater(len(rows), 0)
                            self.check_setup(ws, model, rows)
                            self.check_cells(model, rows)
                            self.check_against_trace(rows, trace_lines(trace))
                            totals = self.check_companies(model, rows, bills[direction])
                            companies = [company for company, _ in totals]
                            expected = self.companies_of(db, direction)
                            if model == 3:  # a company without open rows has no line at all
                                expected = [c for c in expected if c in companies]
                            self.assertEqual(companies, expected, "one period total per company")
                            figures += [(name, company, total) for company, total in totals]
        with open(os.path.join(self.dir, "reconciliation.txt"), "w", encoding="utf-8") as f:
            for name, company, total in figures:
                f.write(f"{name} empresa {company}: " +
                        " ".join(f"{t}={Decimal(v) / 100}" for t, v in zip(AMOUNTS, total)) + "\n")

    def test_amounts_below_a_cent_are_a_positive_zero(self):
        book = self.print_to(self.fixture, "zero.xlsx", ["-p", "pListarSaldoZero=1"], "xlsx")
        rows = sheet_rows(openpyxl.load_workbook(book)["Relatório"])[1]
        paid = lines_of_bill(rows, "01005/Z", "Parcela")
        self.assertEqual(len(paid), 1)
        self.assertEqual(paid[0]["Pago"].value, 0)
        settled = lines_of_bill(rows, "1006", "Parcela")
        self.assertEqual([r["Saldo"].value for r in settled], [0.2, 0])
        for row in paid + settled:
            for title in AMOUNTS:
                self.assertEqual(math.copysign(1, row[title].value), 1.0, title)
        with zipfile.ZipFile(book) as z:
            xml = z.read("xl/worksheets/sheet1.xml").decode()
        self.assertNotIn("<v>-0</v>", xml)
        self.assertNotRegex(xml, r"<v>-0(\.0*)?(E[-+]?\d+)?</v>")
        path = self.print_to(self.fixture, "zero.csv", ["-p", "pListarSaldoZero=1"], "csv")
        with open(path, encoding="utf-8-sig", newline="") as f:
            text = f.read()
        self.assertIn("\r\nParcela;1;2;;;;;;01;20/06/2025;10;250,00;0,00;0,00;250,00;Aberto\r\n",
                      text)
        self.assertNotIn("-0,00", text)

    # ---- the CSV -----------------------------------------------------------------------

    def test_csv_holds_the_workbooks_rows_in_either_form(self):
        for model in (1, 2, 3):
            with self.subTest(model=model):
                params = ["-p", f"pModelo={model}"]
                book = self.print_to(self.demo, f"csv-m{model}.xlsx", params, "xlsx")
                header, rows = sheet_rows(openpyxl.load_workbook(book)["Relatório"])
                for plain in (False, True):
                    extra = ["--csv-plain"] if plain else []
                    path = self.print_to(self.demo, f"csv-m{model}-{plain}.csv", params, "csv",
                                         extra)
                    with open(path, "rb") as f:
                        raw = f.read()
                    self.assertEqual(raw.startswith(b"\xef\xbb\xbf"), not plain, "byte-order mark")
                    self.assertTrue(raw.endswith(b"\r\n"))
                    text = raw.decode("utf-8-sig")
                    lines = list(csv.reader(io.StringIO(text, newline=""),
                                            delimiter="," if plain else ";"))
                    self.assertEqual(lines[0], header)
                    self.assertEqual(len(lines) - 1, len(rows))
                    for number, (line, row) in enumerate(zip(lines[1:], rows), start=2):
                        expected = []
                        for title in header:
                            value = row[title].value
                            if value is None:
                                expected.append("")
                            elif title in AMOUNTS:
                                shown = f"{Decimal(cents_of_cell(value)) / 100:.2f}"
                                expected.append(shown if plain else shown.replace(".", ","))
                            elif title in DATES:
                                expected.append(value.strftime("%Y-%m-%d" if plain else "%d/%m/%Y"))
                            else:
                                expected.append(str(value))
                        self.assertEqual(line, expected, f"line {number}")

    def test_a_hostile_name_round_trips(self):
        with sqlite3.connect(self.fixture) as con:
            stored = con.execute("select NOMEPESSOA from PESSOA where CODIGOPESSOA = 14").fetchone()[0]
        self.assertEqual(stored, HOSTILE_NAME)
        for model, column in ((1, "Nome"), (2, "Nome"), (3, "Nome")):
            params = ["-p", f"pModelo={model}"]
            book = self.print_to(self.fixture, f"name-m{model}.xlsx", params, "xlsx")
            header, rows = sheet_rows(openpyxl.load_workbook(book)["Relatório"])
            self.assertIn(HOSTILE_NAME, [r[column].value for r in rows], f"model {model}")
            for plain in (False, True):
                with self.subTest(model=model, plain=plain):
                    path = self.print_to(self.fixture, f"name-m{model}-{plain}.csv", params, "csv",
                                         ["--csv-plain"] if plain else [])
                    with open(path, encoding="utf-8-sig", newline="") as f:
                        lines = list(csv.reader(f, delimiter="," if plain else ";"))
                    self.assertEqual(len(lines), len(rows) + 1)
                    names = [line[header.index(column)] for line in lines[1:]]
                    self.assertIn(HOSTILE_NAME, names)

    # ---- what the files say about the run -------------------------------------------------

    def test_parameters_sheet_describes_the_run_and_its_command_prints_it_again(self):
        params = ["-p", "pModelo=2", "-p", "pCodigoEmpresa=1;2", "-p", "oStep_1=1"]
        book = self.print_to(self.fixture, "params.xlsx", params, "xlsx")
        wb = openpyxl.load_workbook(book)
        rows = [r for r in wb["Parâmetros"].iter_rows(values_only=True)]
        self.assertEqual(rows[0], ("Parâmetro", "Descrição", "Valor", "Significado"))
        by_name = {r[0]: r for r in rows[1:] if r[0]}
        for p in self.definition["params"]:
            self.assertIn(p["name"], by_name)
            self.assertEqual(by_name[p["name"]][1], p["caption"])
        self.assertEqual(by_name["pModelo"][2:], ("2", "Sintético"))
        self.assertEqual(by_name["pTipo"][2:], ("Sai", "Saídas: duplicatas a receber"))
        self.assertEqual(by_name["pCodigoEmpresa"][2], "1;2")
        self.assertEqual(by_name["pDataFinal"][2], "30/06/2025")
        self.assertIsNone(by_name["pCodigoPessoa"][2])
        facts = {(r[0], r[1]): r[2] for r in rows if r[0]}
        self.assertEqual(facts[("Período", "Início do período")], datetime.datetime(2025, 1, 1))
        self.assertEqual(facts[("Período", "Fim do período")], datetime.datetime(2025, 6, 30))
        self.assertEqual(facts[("Emissão", "Data e hora da execução")],
                         datetime.datetime(2025, 7, 1, 9, 30))
        info = run(["info"]).stdout
        self.assertIn(facts[("Módulo", "Classe do relatório")], info)
        self.assertIn(facts[("Versão", "Versão do módulo")], info)
        self.assertEqual(facts[("Banco de dados", "Banco de dados lido")], self.fixture)
        self.assertEqual(facts[("Localidade", "Localidade da execução")], "pt_BR")
        report = sheet_rows(wb["Relatório"])[1]
        self.assertEqual(facts[("Linhas", "Linhas do relatório")], len(report))

        props = wb.properties
        self.assertIn("Conferência de Duplicatas a Receber", props.title)
        self.assertIn("pModelo=2", props.subject)
        self.assertIn("pCodigoEmpresa=1;2", props.subject)
        self.assertIn(facts[("Versão", "Versão do módulo")], props.creator)

        command = shlex.split(facts[("Comando", "Comando zkhost print equivalente")])
        self.assertEqual(command[:2], ["zkhost", "print"])
        self.assertEqual(command[command.index("-o") + 1], book)
        again = os.path.join(self.dir, "params-again.xlsx")
        command[command.index("-o") + 1] = again
        run(command[1:] + ["--quiet"])
        self.assertEqual(
            [[c.value for c in r] for r in openpyxl.load_workbook(again)["Relatório"].iter_rows()],
            [[c.value for c in r] for r in wb["Relatório"].iter_rows()])

    if WITH_PDF:  # a build without the PDF renderer has no PDF to look into
        def test_pdf_information_names_the_parameters_and_the_version(self):
            pdf = self.print_to(self.fixture, "info.pdf", ["-p", "pModelo=3"], "pdf")
            info = subprocess.run(["/usr/bin/pdfinfo", pdf], capture_output=True, text=True,
                                  check=True).stdout
            version = re.search(r"version +(.*)", run(["info"]).stdout).group(1)
            self.assertRegex(info, r"Subject: +pTipo=Sai; pModelo=3; .*pDataFinal=30/06/2025")
            self.assertRegex(info, r"Creator: +zkhost .*TzkFisORConferenciaDuplic " + re.escape(version))
            self.assertRegex(info, r"Title: +Conferência de Duplicatas a Receber")

    def test_a_failed_run_leaves_no_file(self):
        broken = os.path.join(self.dir, "no-fiscal-entries.sqlite")
        shutil.copy(self.fixture, broken)
        with sqlite3.connect(broken) as con:
            con.execute("drop table LCTOFISSAI")  # the first bill's fiscal document fails
        tmp = os.path.join(self.dir, "tmp")
        os.makedirs(tmp, exist_ok=True)
        for fmt in ("xlsx", "csv"):
            with self.subTest(fmt):
                out = os.path.join(self.dir, "failed." + fmt)
                done = subprocess.run(
                    [ZKHOST, "print", "--db", broken, "--quiet"] + PERIOD
                    + ["-p", "pModelo=2", "--format", fmt, "-o", out],
                    env=dict(ENV, **{name: tmp for name in TEMP_VARIABLES}),
                    capture_output=True, text=True)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn("LCTOFISSAI", done.stderr)
                self.assertFalse(os.path.exists(out), "a half-written file was left")
                self.assertEqual(os.listdir(tmp), [], "temporary files were left")

    def test_csv_plain_is_only_for_csv(self):
        for fmt in ("text", "xlsx"):
            with self.subTest(fmt):
                done = run(["print", "--db", self.fixture, "--quiet"] + PERIOD
                           + ["--format", fmt, "--csv-plain", "-o", os.devnull], check=False)
                self.assertEqual(done.returncode, 2)
                self.assertIn("--csv-plain: only with --format csv", done.stderr)

    # ---- the workbook under a C library locale with a decimal comma ----------------------

    def test_numbers_keep_their_point_under_a_decimal_comma_locale(self):
        book = os.path.join(self.dir, "probe.xlsx")
        done = subprocess.run([PROBE, COMMA_LOCALE, book, "4"], capture_output=True, text=True,
                              env=ENV)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("decimal point ,", done.stdout)  # the C library's printf writes commas
        wb = openpyxl.load_workbook(book)
        self.assertEqual(wb.sheetnames, ["Relatório", "Relatório 2", "Parâmetros"])
        values = []
        for name, count in (("Relatório", 4), ("Relatório 2", 2)):
            ws = wb[name]
            self.assertEqual([c.value for c in ws[1]], ["Linha", "Valor", "Vencimento",
                                                        "Dias em atraso"])
            self.assertEqual(ws.max_row, count + 1, name)
            self.assertEqual(ws.freeze_panes, "A2")
            self.assertEqual(ws.auto_filter.ref, f"A1:D{count + 1}")
            self.assertEqual(ws.print_title_rows, "$1:$1")
            self.assertGreater(ws.column_dimensions["B"].width, 18)
            values += [r[1].value for r in ws.iter_rows(min_row=2)]
        self.assertEqual(values, [1234.56, -0.05, 0, 999999999999.99, 0.01, 834.56])
        with zipfile.ZipFile(book) as z:
            for name in ("xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",
                         "xl/worksheets/sheet3.xml", "xl/styles.xml"):
                xml = z.read(name).decode()
                self.assertNotRegex(xml, r'(<v>|="|=\')-?\d+,\d', name)
            sheet1 = z.read("xl/worksheets/sheet1.xml").decode()
        self.assertIn("<v>1234.56</v>", sheet1)
        self.assertRegex(sheet1, r'<pageMargins left="0\.7"')
        self.assertRegex(sheet1, r'<col [^>]*width="\d+(\.\d+)?"')


if __name__ == "__main__":
    unittest.main(verbosity=2)
