// Dataset benchmark: the operations the printouts run per row and per bill, at two sizes, so
// that their ratio shows how each scales. Memory of the load is measured twice: the resident
// set of the process (current and peak, the peak reset before the load), which includes
// everything the dataset maps, and the bytes operator new hands out.
//
//   bench/dataset_bench --benchmark_filter=. [--benchmark_format=console]
//
// Each case runs at 100,000 and 1,000,000 rows; rows come four to a bill (installments), so
// the range cycles run once per bill: 250,000 cycles at 1,000,000 rows.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <tuple>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/dataset/ClientDataSet.h"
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

// How the installment rows arrive. Grouped: as the installment statement's GROUP BY
// (company, establishment, bill number, installment) delivers them from the default engine,
// the rows of a bill together. Scattered: the four installments of a bill a quarter of the
// dataset apart, as a hash aggregate may deliver them; the worst case for memory locality.
enum class TArrival { kGrouped, kScattered };

// The bill of the i-th row and its installment number (0..3).
void RowOf(int i, int rows, TArrival arrival, const std::vector<int64_t>& grouped, int64_t& bill,
           int& part) {
  const int bills = rows / 4;
  if (arrival == TArrival::kScattered) {
    part = i / bills;
    bill = (static_cast<int64_t>(i % bills) * 7919) % bills;
  } else {
    part = i % 4;
    bill = grouped[static_cast<size_t>(i / 4)];
  }
}

// Bills in the order company, establishment, number.
std::vector<int64_t> GroupedBills(int bills) {
  std::vector<int64_t> order(static_cast<size_t>(bills));
  for (int64_t b = 0; b < bills; ++b) order[static_cast<size_t>(b)] = b;
  std::sort(order.begin(), order.end(), [](int64_t a, int64_t b) {
    return std::make_tuple(a % 3, a % 2, a) < std::make_tuple(b % 3, b % 2, b);
  });
  return order;
}

// Four installments per bill, 13 columns.
void LoadInstallments(TClientDataSet& ds, int rows, TArrival arrival = TArrival::kGrouped) {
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
  const std::vector<int64_t> grouped = GroupedBills(bills);
  for (int i = 0; i < rows; ++i) {
    int64_t bill;
    int part;
    RowOf(i, rows, arrival, grouped, bill, part);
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

// Resident bytes of the process now, and at most since the last ResetPeakResident.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}
size_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_Load(benchmark::State& state) {
  SetUserLocale("pt_BR");
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    size_t before = gLiveBytes.load();
    gPeakBytes.store(before);
    ResetPeakResident();
    const double rssBefore = static_cast<double>(ResidentBytes());
    TClientDataSet ds;
    DefineInstallments(ds);
    LoadInstallments(ds, rows);
    const double n = static_cast<double>(rows);
    state.counters["heap_B_per_row"] = static_cast<double>(gLiveBytes.load() - before) / n;
    state.counters["heap_peak_B_per_row"] = static_cast<double>(gPeakBytes.load() - before) / n;
    state.counters["rss_B_per_row"] = (static_cast<double>(ResidentBytes()) - rssBefore) / n;
    state.counters["rss_peak_B_per_row"] = (static_cast<double>(PeakResidentBytes()) - rssBefore) / n;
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
    ds->First();  // the order is built by its first use
    state.PauseTiming();
    state.counters["index_bytes_per_row"] =
        (static_cast<double>(gLiveBytes.load()) - static_cast<double>(before)) / static_cast<double>(rows);
    state.counters["index_peak_bytes_per_row"] =
        static_cast<double>(gPeakBytes.load() - before) / static_cast<double>(rows);
    ds.reset();
    state.ResumeTiming();
  }
}

// Per bill: SetRange on the five leading fields, walk the range, delete every row of it. The
// bills are visited by key, an order unrelated to the index's.
void RangeWalkDelete(benchmark::State& state, TArrival arrival) {
  SetUserLocale("pt_BR");
  const int rows = static_cast<int>(state.range(0));
  const int bills = rows / 4;
  for (auto _ : state) {
    state.PauseTiming();
    int64_t deleted = 0;
    auto ds = std::make_unique<TClientDataSet>();
    DefineInstallments(*ds);
    LoadInstallments(*ds, rows, arrival);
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
void BM_RangeWalkDelete(benchmark::State& state) { RangeWalkDelete(state, TArrival::kGrouped); }
void BM_RangeWalkDeleteScattered(benchmark::State& state) {
  RangeWalkDelete(state, TArrival::kScattered);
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

// Each case runs five times; on a shared machine the minimum is the figure least disturbed
// by other load, so it is reported beside the mean.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

#define ZK_DATASET_BENCH(fn)                                                               \
  BENCHMARK(fn)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1) \
      ->Repetitions(5)->ComputeStatistics("min", Min)->ReportAggregatesOnly(true)

ZK_DATASET_BENCH(BM_Load);
ZK_DATASET_BENCH(BM_SetIndex7);
ZK_DATASET_BENCH(BM_RangeWalkDelete);
ZK_DATASET_BENCH(BM_RangeWalkDeleteScattered);
ZK_DATASET_BENCH(BM_Fold);

}  // namespace
}  // namespace zk

BENCHMARK_MAIN();
