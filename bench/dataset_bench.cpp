// Dataset benchmark: the operations the printouts run per row and per bill, at two sizes, so
// that their ratio shows how each scales. Memory is measured by counting the bytes that
// operator new hands out (current and peak), which covers every container of the dataset.
//
//   bench/dataset_bench --benchmark_filter=. [--benchmark_format=console]
//
// Each case runs at 100,000 and 1,000,000 rows; rows come four to a bill (installments), so
// the range cycles run once per bill: 250,000 cycles at 1,000,000 rows.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/ClientDataSet.h"
#include "platform/Locale.h"

namespace {

std::atomic<size_t> gLiveBytes{0};
std::atomic<size_t> gPeakBytes{0};

void CountAlloc(void* p) {
  if (p == nullptr) return;
  size_t now = gLiveBytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t peak = gPeakBytes.load();
  while (now > peak && !gPeakBytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  CountAlloc(p);
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  gLiveBytes.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
#pragma GCC diagnostic pop
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace zk {
namespace {

constexpr const char* kIndex7 =
    "CODIGOEMPRESA;CODIGOESTAB;CODIGOPESSOA;CHAVEDUPLICATA;NUMERODUPLICATA;DATAVENCIMENTO;"
    "NUMEROPARCELA";

void DefineInstallments(TClientDataSet& ds) {
  TFieldDefs& d = ds.FieldDefs();
  d.Add("CODIGOEMPRESA", TFieldType::ftInteger);
  d.Add("CODIGOESTAB", TFieldType::ftInteger);
  d.Add("CODIGOPESSOA", TFieldType::ftInteger);
  d.Add("CHAVEDUPLICATA", TFieldType::ftInteger);
  d.Add("NUMERODUPLICATA", TFieldType::ftString, 25);
  d.Add("NUMEROPARCELA", TFieldType::ftString, 3);
  d.Add("DATAVENCIMENTO", TFieldType::ftDate);
  d.Add("VALORPARCELA", TFieldType::ftFixed, 14, 2);
  d.Add("SITUACAO", TFieldType::ftInteger);
  d.Add("DATAPGTO", TFieldType::ftDate);
  d.Add("VALORDESCONTO", TFieldType::ftFixed, 14, 2);
  d.Add("VALORPAGO", TFieldType::ftFixed, 14, 2);
  d.Add("NOMEPESSOA", TFieldType::ftString, 60);
  ds.CreateDataSet();
}

// Bill numbers are right-justified in 25 characters, as the database stores them.
std::string BillNumber(int64_t n) {
  std::string digits = std::to_string(n);
  return std::string(25 - digits.size(), ' ') + digits;
}

// Rows in a scattered order (bills interleaved), four installments per bill.
void LoadInstallments(TClientDataSet& ds, int rows) {
  static const char* kNames[] = {"Álvaro Souza", "Bruno Lima", "Carla Dias", "Débora Nunes",
                                 "Édson Alves"};
  const int bills = rows / 4;
  const TDateTime base = EncodeDate(2026, 1, 1);
  TField& emp = ds.Fields(0);
  TField& estab = ds.Fields(1);
  TField& pessoa = ds.Fields(2);
  TField& chave = ds.Fields(3);
  TField& numero = ds.Fields(4);
  TField& parcela = ds.Fields(5);
  TField& venc = ds.Fields(6);
  TField& valor = ds.Fields(7);
  TField& situacao = ds.Fields(8);
  TField& pgto = ds.Fields(9);
  TField& desconto = ds.Fields(10);
  TField& pago = ds.Fields(11);
  TField& nome = ds.Fields(12);
  for (int i = 0; i < rows; ++i) {
    int part = i / bills;  // installment 0..3; bills cycle through in a scrambled order
    int64_t bill = (static_cast<int64_t>(i % bills) * 7919) % bills;
    ds.Append();
    emp.SetAsInteger(1 + bill % 3);
    estab.SetAsInteger(1 + bill % 2);
    pessoa.SetAsInteger(1000 + bill % 997);
    chave.SetAsInteger(bill);
    numero.SetAsString(BillNumber(100000 + bill));
    parcela.SetAsString(std::to_string(part + 1));
    venc.SetAsDateTime(TDateTime{base.Value + static_cast<double>(part * 30)});
    valor.SetAsFloat(100.0 + static_cast<double>(bill % 1000) / 100.0);
    situacao.SetAsInteger(part == 0 ? 3 : 1);
    if (part < 2) {
      pgto.SetAsDateTime(TDateTime{base.Value + static_cast<double>(part * 30 + 5)});
      desconto.SetAsFloat(1.5);
      pago.SetAsFloat(50.25);
    }
    nome.SetAsString(kNames[bill % 5]);
    ds.Post();
  }
}

void BM_Load(benchmark::State& state) {
  SetUserLocale("pt_BR");
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    size_t before = gLiveBytes.load();
    gPeakBytes.store(before);
    TClientDataSet ds;
    DefineInstallments(ds);
    LoadInstallments(ds, rows);
    state.counters["bytes_per_row"] =
        static_cast<double>(gLiveBytes.load() - before) / static_cast<double>(rows);
    state.counters["peak_bytes_per_row"] =
        static_cast<double>(gPeakBytes.load() - before) / static_cast<double>(rows);
    benchmark::DoNotOptimize(ds.RecordCount());
  }
}

void BM_SetIndex7(benchmark::State& state) {
  SetUserLocale("pt_BR");
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto ds = std::make_unique<TClientDataSet>();
    DefineInstallments(*ds);
    LoadInstallments(*ds, rows);
    size_t before = gLiveBytes.load();
    gPeakBytes.store(before);
    state.ResumeTiming();
    ds->SetIndexFieldNames(kIndex7);
    state.PauseTiming();
    state.counters["index_bytes_per_row"] =
        (static_cast<double>(gLiveBytes.load()) - static_cast<double>(before)) / static_cast<double>(rows);
    state.counters["index_peak_bytes_per_row"] =
        static_cast<double>(gPeakBytes.load() - before) / static_cast<double>(rows);
    ds.reset();
    state.ResumeTiming();
  }
}

// Per bill: SetRange on the five leading fields, walk the range, delete every row of it.
void BM_RangeWalkDelete(benchmark::State& state) {
  SetUserLocale("pt_BR");
  const int rows = static_cast<int>(state.range(0));
  const int bills = rows / 4;
  for (auto _ : state) {
    state.PauseTiming();
    int64_t deleted = 0;
    auto ds = std::make_unique<TClientDataSet>();
    DefineInstallments(*ds);
    LoadInstallments(*ds, rows);
    ds->SetIndexFieldNames(kIndex7);
    state.ResumeTiming();
    double sum = 0;
    for (int64_t bill = 0; bill < bills; ++bill) {
      std::vector<Variant> key = {1 + bill % 3, 1 + bill % 2, 1000 + bill % 997, bill,
                                  BillNumber(100000 + bill)};
      ds->SetRange(key, key);
      for (; !ds->Eof(); ds->Next()) sum += ds->Fields(7).AsFloat();
      ds->First();
      while (!ds->Eof()) {
        ds->Delete();
        ++deleted;
      }
    }
    benchmark::DoNotOptimize(sum);
    state.PauseTiming();
    if (deleted != rows) state.SkipWithError("lost rows");
    ds.reset();
    state.ResumeTiming();
  }
  state.counters["cycles"] = bills;
}

// The fold: per row of the source, keyed lookup in the indexed work dataset (three text key
// values), then Append with every field copied by position, or Edit adding the amounts.
void BM_Fold(benchmark::State& state) {
  SetUserLocale("pt_BR");
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto src = std::make_unique<TClientDataSet>();
    DefineInstallments(*src);
    LoadInstallments(*src, rows);
    auto work = std::make_unique<TClientDataSet>();
    work->FieldDefs().Assign(src->FieldDefs());
    work->CreateDataSet();
    work->SetIndexFieldNames("CHAVEDUPLICATA;CODIGOPESSOA;NUMERODUPLICATA");
    TField& chave = src->FieldByName("CHAVEDUPLICATA");
    TField& pessoa = src->FieldByName("CODIGOPESSOA");
    TField& numero = src->FieldByName("NUMERODUPLICATA");
    TField& pago = src->FieldByName("VALORPAGO");
    TField& workPago = work->FieldByName("VALORPAGO");
    state.ResumeTiming();
    for (src->First(); !src->Eof(); src->Next()) {
      if (!work->FindKey({chave.AsString(), pessoa.AsString(), numero.AsString()})) {
        work->Append();
        for (int i = 0; i < src->FieldCount(); ++i) work->Fields(i).SetAsVariant(src->Fields(i).AsVariant());
        work->Post();
      } else {
        work->Edit();
        workPago.SetAsFloat(workPago.AsFloat() + pago.AsFloat());
        work->Post();
      }
    }
    src->SetData(work->GetData());
    state.PauseTiming();
    if (src->RecordCount() != rows / 4) state.SkipWithError("wrong fold");
    src.reset();
    work.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_Load)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SetIndex7)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RangeWalkDelete)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Fold)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace zk

BENCHMARK_MAIN();
